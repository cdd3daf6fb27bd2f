"""Helpers shared by the Python tests: certificates made with openssl, the test adapter, and
running marlisk."""

# Only a bound against a hung process; no test measures time.
PATIENCE_SECONDS = 30
