"""Fixtures of the adapter's tests: certificates made at test time and a running adapter."""

import json
import subprocess
from dataclasses import dataclass

import pytest

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.adapter import Adapters
from marlisk_testing.certificates import ADAPTER_NAMES, CertificateAuthority, Chain
from marlisk_testing.program import program_path


@dataclass(frozen=True)
class Pki:
    server: Chain  # for adapter.test, 127.0.0.1 and ::1, then the CA
    client: Chain


@pytest.fixture(scope="session")
def pki(tmp_path_factory) -> Pki:
    ca = CertificateAuthority(tmp_path_factory.mktemp("pki"))
    return Pki(ca.issue("server", sans=ADAPTER_NAMES),
               ca.issue("client", "probe client", eku="clientAuth"))


@pytest.fixture
def start_adapter(pki, tmp_path):
    """Starts the adapter with the server chain and the given options; every one ends with the
    test."""
    with Adapters(tmp_path) as adapters:
        yield lambda *options: adapters.start(pki.server, *options)


def quic_client(port: int, *options, host: str = "127.0.0.1") -> dict:
    """Runs the small QUIC client; its JSON line tells what it saw. It gives up at the hang guard
    unless `options` give it a --timeout of their own."""
    result = subprocess.run([program_path("TEST_ADAPTER_QUIC_CLIENT"), "--host", host,
                             "--port", str(port), *options],
                            capture_output=True, timeout=PATIENCE_SECONDS)
    return json.loads(result.stdout)
