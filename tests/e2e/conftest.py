"""Fixtures of the end-to-end tests: temporary paths, the marlisk program, certificates and the
test adapter."""

import shutil
import socket
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest

from marlisk_testing.adapter import Adapters
from marlisk_testing.certificates import ADAPTER_NAMES, CertificateAuthority, Chain, self_signed
from marlisk_testing.program import Marlisk


@pytest.fixture
def paths(tmp_path: Path) -> dict:
    """A configuration and a key path in a temporary directory, neither of which exists yet."""
    return {"config": tmp_path / "quarn-probe.toml", "secret": tmp_path / "probe-identity.key"}


@pytest.fixture
def marlisk(paths) -> Marlisk:
    """Runs marlisk with the temporary --config-path and --secret-path first."""
    return Marlisk(paths)


@pytest.fixture
def shared_dir():
    """A directory that the unprivileged user may enter and read, but not write."""
    # Not under tmp_path: pytest keeps that private to the user running the tests.
    path = Path(tempfile.mkdtemp(prefix="marlisk-"))
    try:
        path.chmod(0o755)
        yield path
    finally:
        shutil.rmtree(path)


@pytest.fixture
def refusing_port():
    """A TCP port on 127.0.0.1 that refuses connections for the whole test."""
    # Bound but not listening: connections are refused, and without SO_REUSEADDR nothing else,
    # a test running alongside included, can bind the port meanwhile.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
        held.bind(("127.0.0.1", 0))
        yield held.getsockname()[1]


@dataclass(frozen=True)
class Pki:
    ca: Path
    valid: Chain  # a leaf for adapter.test, 127.0.0.1 and ::1, issued by the CA
    dns_only: Chain  # a leaf that names only adapter.test, issued by the CA
    server_only: Chain  # a self-signed server certificate that is no CA


@pytest.fixture(scope="session")
def pki(tmp_path_factory) -> Pki:
    directory = tmp_path_factory.mktemp("pki")
    ca = CertificateAuthority(directory)
    return Pki(ca.pem, ca.issue("valid", sans=ADAPTER_NAMES),
               ca.issue("dns-only", sans=["DNS:adapter.test"]),
               self_signed(directory, "server", sans=["IP:127.0.0.1"]))


@pytest.fixture
def start_adapter(tmp_path):
    """Starts the test adapter with a chain and options; every one ends with the test."""
    with Adapters(tmp_path) as adapters:
        # End of input ends an adapter whose test died.
        yield lambda chain, *options: adapters.start(chain, "--exit-on-stdin-eof", *options)
