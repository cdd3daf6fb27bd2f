"""Certificates made with openssl at test time: EC P-256 keys, valid for two days."""

import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable

# The names the test adapter is reached by on loopback.
ADAPTER_NAMES = ("DNS:adapter.test", "IP:127.0.0.1", "IP:::1")


@dataclass(frozen=True)
class Chain:
    pem: Path  # as a server sends it, leaf first
    key: Path  # the leaf's key
    last: Path  # the chain's last certificate


def _openssl(*args, input: str | None = None) -> str:
    return subprocess.run(["openssl", *map(str, args)], input=input, check=True,
                          capture_output=True, text=True).stdout


def _certificate(directory: Path, name: str, subject: str, extensions: list[str],
                 issuer: "CertificateAuthority | None" = None) -> tuple[Path, Path]:
    """`name`.pem and `name`.key in `directory`, self-signed unless an issuer is given."""
    pem, key, extfile = (directory / f"{name}.{kind}" for kind in ("pem", "key", "ext"))
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
    request = _openssl("req", "-new", "-key", key, "-subj", f"/CN={subject}")
    # Signed by `x509`, not `req -x509`, so that the host's openssl.cnf adds no extensions.
    extfile.write_text("\n".join(extensions) + "\n")
    signer = (["-signkey", key] if issuer is None
              else ["-CA", issuer.pem, "-CAkey", issuer.key, "-CAcreateserial"])
    _openssl("x509", "-req", *signer, "-days", "2", "-extfile", extfile, "-out", pem,
             input=request)
    return pem, key


def _leaf_extensions(sans: Iterable[str], eku: str | None) -> list[str]:
    extensions = ["basicConstraints=critical,CA:FALSE"]
    if names := ",".join(sans):
        extensions.append(f"subjectAltName={names}")
    if eku:
        extensions.append(f"extendedKeyUsage={eku}")
    return extensions


def _expired_ca(directory: Path, subject: str) -> tuple[Path, Path]:
    """ca.pem and ca.key in `directory`: a CA valid only during 2019, made by certtool, since
    openssl's x509 command sets no dates in the past."""
    pem, key, template = (directory / f"ca.{kind}" for kind in ("pem", "key", "tmpl"))
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
    template.write_text(f'cn = "{subject}"\nca\ncert_signing_key\n'
                        'activation_date = "2019-01-01 00:00:00"\n'
                        'expiration_date = "2020-01-01 00:00:00"\n')
    subprocess.run(["certtool", "--generate-self-signed", "--load-privkey", key, "--template",
                    template, "--outfile", pem], check=True, capture_output=True)
    return pem, key


class CertificateAuthority:
    """A self-signed CA, ca.pem and ca.key in `directory`, that issues leaves there; an expired
    one still issues leaves valid for two days from now."""

    def __init__(self, directory: Path, subject: str = "Marlisk Test CA", *,
                 expired: bool = False):
        self.directory = directory
        if expired:
            self.pem, self.key = _expired_ca(directory, subject)
        else:
            self.pem, self.key = _certificate(
                directory, "ca", subject,
                ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"])

    def issue(self, name: str, subject: str = "adapter.test", *, sans: Iterable[str] = (),
              eku: str | None = None) -> Chain:
        """A leaf with the given subject alternative names (as openssl writes them, e.g.
        "IP:::1") and extended key usage; its chain is the leaf, then this CA."""
        pem, key = _certificate(self.directory, name, subject, _leaf_extensions(sans, eku),
                                issuer=self)
        chain = self.directory / f"{name}-chain.pem"
        chain.write_text(pem.read_text() + self.pem.read_text())
        return Chain(chain, key, self.pem)


def self_signed(directory: Path, name: str, subject: str = "adapter.test", *,
                sans: Iterable[str] = (), eku: str | None = None) -> Chain:
    """A server certificate that is no CA and its own one-certificate chain."""
    pem, key = _certificate(directory, name, subject, _leaf_extensions(sans, eku))
    return Chain(pem, key, pem)


def self_signed_ca(directory: Path, name: str, subject: str = "adapter.test", *,
                   sans: Iterable[str] = ()) -> Chain:
    """What `openssl req -x509` makes by default, a CA certificate (basicConstraints CA:TRUE),
    as a server's own one-certificate chain."""
    pem, key = directory / f"{name}.pem", directory / f"{name}.key"
    extensions = [arg for san in [",".join(sans)] if san for arg in ("-addext",
                                                                     f"subjectAltName={san}")]
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-subj", f"/CN={subject}", *extensions, "-days", "2", "-keyout", key, "-out", pem)
    if "CA:TRUE" not in _openssl("x509", "-in", pem, "-noout", "-ext", "basicConstraints"):
        raise RuntimeError("openssl req -x509 made no CA certificate")
    return Chain(pem, key, pem)


def fingerprint(certificate: Path) -> str:
    """The SHA-256 thumbprint as openssl prints it: upper-case pairs joined by ':'."""
    out = _openssl("x509", "-in", certificate, "-noout", "-fingerprint", "-sha256")
    return out.strip().split("=", 1)[1].upper()


def pem_body(pem: str) -> str:
    """The base64 of the PEM blocks, without line breaks, to compare PEM texts."""
    lines = (line.strip() for line in pem.splitlines())
    return "".join(line for line in lines if line and "-----" not in line)
