"""Helpers shared by the Python tests: certificates made with openssl, the test adapter, and
running marlisk."""

import re

# The bound of a wait for an event (a process that starts, answers or ends, a record): far beyond
# what a busy two-core machine takes, so that it only turns an event that never comes into a
# failure. No test measures time.
PATIENCE_SECONDS = 180

# The probe id, ':', the 32-byte key in 52 Crockford base32 symbols, the last of which carries one
# key bit and four zero bits, and the check symbol.
ACCESS_TOKEN = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:"
                          r"[0-9A-HJKMNP-TV-Z]{51}[0G][0-9A-HJKMNP-TV-Z*~$=U]")
