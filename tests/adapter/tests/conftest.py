"""Fixtures of the adapter's tests: certificates made at test time and a running adapter."""

import json
import os
import signal
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

ADAPTER = os.environ["TEST_ADAPTER"]
QUIC_CLIENT = os.environ["TEST_ADAPTER_QUIC_CLIENT"]

# Only a bound against a hung adapter; no test measures time.
PATIENCE_SECONDS = 20


@dataclass
class Pki:
    chain: Path  # leaf, then the CA
    key: Path
    client_cert: Path
    client_key: Path


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def _ec_key(name, cwd):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", name,
             cwd=cwd)


@pytest.fixture(scope="session")
def pki(tmp_path_factory) -> Pki:
    d = tmp_path_factory.mktemp("pki")
    _ec_key("ca.key", d)
    _openssl("req", "-x509", "-new", "-key", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=Adapter Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign", cwd=d)
    _ec_key("leaf.key", d)
    _openssl("req", "-new", "-key", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=adapter.test",
             cwd=d)
    (d / "leaf.ext").write_text("subjectAltName=DNS:adapter.test,IP:127.0.0.1,IP:::1\n")
    _openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", "leaf.ext", "-out", "leaf.pem", cwd=d)
    (d / "chain.pem").write_text((d / "leaf.pem").read_text() + (d / "ca.pem").read_text())
    _ec_key("client.key", d)
    _openssl("req", "-x509", "-new", "-key", "client.key", "-out", "client.pem", "-days", "2",
             "-subj", "/CN=probe client", cwd=d)
    return Pki(d / "chain.pem", d / "leaf.key", d / "client.pem", d / "client.key")


class Adapter:
    def __init__(self, pki: Pki, directory: Path, *options: str):
        self.record_path = directory / "records.jsonl"
        self.process = subprocess.Popen(
            [ADAPTER, "--cert", str(pki.chain), "--key", str(pki.key),
             "--record", str(self.record_path), *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.process.stdout.readline()
        if not line:
            self.process.wait(PATIENCE_SECONDS)
            raise RuntimeError(f"adapter did not start: {self.process.stderr.read().decode()}")
        ports = json.loads(line)
        self.quic_port = ports["quic_port"]
        self.tcp_port = ports["tcp_port"]

    def records(self, count: int) -> list[dict]:
        """The first `count` records, once that many connections have ended."""
        deadline = time.monotonic() + PATIENCE_SECONDS
        while True:
            lines = self.record_path.read_text().splitlines() if self.record_path.exists() else []
            if len(lines) >= count:
                return [json.loads(line) for line in lines[:count]]
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError(f"{len(lines)} of {count} records: {lines}")
            time.sleep(0.02)

    def stop(self) -> int:
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(PATIENCE_SECONDS)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


@pytest.fixture
def start_adapter(pki, tmp_path):
    adapters = []

    def start(*options: str) -> Adapter:
        directory = tmp_path / f"adapter{len(adapters)}"
        directory.mkdir()
        adapters.append(Adapter(pki, directory, *options))
        return adapters[-1]

    yield start
    for adapter in adapters:
        adapter.kill()


def quic_client(port: int, *options, host: str = "127.0.0.1") -> dict:
    """Runs the small QUIC client; its JSON line tells what it saw."""
    result = subprocess.run([QUIC_CLIENT, "--host", host, "--port", str(port), *options],
                            capture_output=True, timeout=PATIENCE_SECONDS)
    return json.loads(result.stdout)
