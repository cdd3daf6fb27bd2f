"""verify_chain: the verdict and its reason for a chain, anchors, a name and a time from files."""

import os
import subprocess

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.certificates import CertificateAuthority


def verify_chain(*args):
    run = subprocess.run([os.environ["VERIFY_CHAIN"], *map(str, args)], capture_output=True,
                         text=True, timeout=PATIENCE_SECONDS)
    return run.returncode, run.stdout, run.stderr


def test_verdicts_with_their_reasons(tmp_path):
    ca = CertificateAuthority(tmp_path)
    chain = ca.issue("leaf", sans=["DNS:adapter.test"], eku="serverAuth")
    # What `openssl req -x509` makes by default: a CA certificate, here its own anchor.
    own = tmp_path / "own.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=adapter.test", "-addext",
                    "subjectAltName=DNS:adapter.test", "-keyout", tmp_path / "own.key", "-out",
                    own], check=True, capture_output=True)

    assert verify_chain(chain.pem, ca.pem, "adapter.test") == (0, "accepted\n", "")
    status, out, _ = verify_chain(chain.pem, ca.pem, "other.test")
    assert (status, out) == (1, 'refused: the adapter\'s certificate is not valid for '
                                '"other.test": its subjectAltName names "adapter.test"\n')
    status, out, _ = verify_chain(chain.pem, ca.pem, "adapter.test", "2999-01-01T00:00:00Z")
    assert status == 1 and out.startswith("refused: the adapter's certificate expired at "), out
    status, out, _ = verify_chain(own, own, "adapter.test")
    assert (status, out) == (1, "refused: the adapter's certificate is a CA certificate "
                                "(basicConstraints CA:TRUE), which cannot serve as a server's own "
                                "certificate\n")


def test_wrong_arguments_end_with_status_2(tmp_path):
    ca = CertificateAuthority(tmp_path)
    for args in [(ca.pem,), (tmp_path / "missing.pem", ca.pem, "a.test"),
                 (ca.pem, ca.pem, "not a name"), (ca.pem, ca.pem, "a.test", "yesterday")]:
        status, out, err = verify_chain(*args)
        assert (status, out) == (2, ""), args
        assert err.startswith("verify_chain: ") and "usage: verify_chain" in err, err
