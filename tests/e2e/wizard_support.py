"""The wizard on a real pseudo-terminal: sessions of the marlisk program, certificates made at
test time, the test adapter, and the catalogue texts that the wizard is expected to show."""

import json
import os
import re
import shlex
import signal
import socket
import subprocess
import tomllib
from dataclasses import dataclass
from pathlib import Path

import pexpect
import pytest

from conftest import clean_environment, marlisk_path

ENTER = "\r"
DOWN = "\x1b[B"
CTRL_C = "\x03"

THUMBPRINT = re.compile(r"[0-9A-F]{2}(?::[0-9A-F]{2}){31}")
# The probe id, ':', the key in Crockford base32 and its check symbol.
ACCESS_TOKEN = re.compile(
    r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}:[0-9A-Z]{52}[0-9A-Z*~$=]")
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")

# Only a bound against a hung process; no test measures time.
PATIENCE_SECONDS = 30

LOCALES = Path(__file__).resolve().parents[2] / "velkor-i18n" / "locales"


def _read_catalogue(locale: str) -> dict:
    texts = {}
    for line in (LOCALES / f"{locale}.txt").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        key, text = line.split(" = ", 1)
        texts[key] = re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), text)
    return texts


def text(key: str, locale: str = "en", **values: str) -> str:
    """A catalogue text as the program shows it: placeholders filled, no white space at its end."""
    found = _read_catalogue(locale)[key]
    for name, value in values.items():
        found = found.replace("%{" + name + "}", value)
    return found.rstrip()


# Certificates ---------------------------------------------------------------------------------


@dataclass
class Chain:
    pem: Path  # as the adapter serves it, leaf first
    key: Path  # the leaf's key
    last: Path  # the chain's last certificate


@dataclass
class Pki:
    ca: Path
    valid: Chain  # a leaf for adapter.test, 127.0.0.1 and ::1, issued by the CA
    dns_only: Chain  # a leaf that names only adapter.test, issued by the CA
    server_only: Chain  # a self-signed server certificate that is no CA


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def _ec_key(name, cwd):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", name,
             cwd=cwd)


def _leaf(name: str, san: str, d: Path) -> Chain:
    _ec_key(f"{name}.key", d)
    _openssl("req", "-new", "-key", f"{name}.key", "-out", f"{name}.csr", "-subj",
             "/CN=adapter.test", cwd=d)
    (d / f"{name}.ext").write_text(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n")
    _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem",
             cwd=d)
    chain = d / f"{name}-chain.pem"
    chain.write_text((d / f"{name}.pem").read_text() + (d / "ca.pem").read_text())
    return Chain(chain, d / f"{name}.key", d / "ca.pem")


@pytest.fixture(scope="session")
def pki(tmp_path_factory) -> Pki:
    d = tmp_path_factory.mktemp("pki")
    _ec_key("ca.key", d)
    _openssl("req", "-x509", "-new", "-key", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=Wizard Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign", cwd=d)
    valid = _leaf("valid", "DNS:adapter.test,IP:127.0.0.1,IP:::1", d)
    dns_only = _leaf("dns-only", "DNS:adapter.test", d)
    _ec_key("server.key", d)
    _openssl("req", "-x509", "-new", "-key", "server.key", "-out", "server.pem", "-days", "2",
             "-subj", "/CN=adapter.test", "-addext", "basicConstraints=critical,CA:FALSE",
             "-addext", "subjectAltName=IP:127.0.0.1", cwd=d)
    server_only = Chain(d / "server.pem", d / "server.key", d / "server.pem")
    return Pki(d / "ca.pem", valid, dns_only, server_only)


def fingerprint(certificate: Path) -> str:
    """The SHA-256 thumbprint by openssl, as upper-case pairs joined by ':'."""
    out = subprocess.run(["openssl", "x509", "-in", str(certificate), "-noout", "-fingerprint",
                          "-sha256"], check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1].upper()


def pem_body(pem: str) -> str:
    """The base64 of the PEM blocks, without line breaks, to compare PEM texts."""
    lines = (line.strip() for line in pem.splitlines())
    return "".join(line for line in lines if line and "-----" not in line)


def closed_port() -> int:
    """A TCP port on 127.0.0.1 where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The adapter ----------------------------------------------------------------------------------


class Adapter:
    def __init__(self, chain: Chain, directory: Path, *options: str):
        program = os.environ.get("TEST_ADAPTER")
        if not program:
            pytest.fail("TEST_ADAPTER names no program; run the end-to-end tests through ctest")
        self.process = subprocess.Popen(
            [program, "--cert", str(chain.pem), "--key", str(chain.key),
             "--record", str(directory / "records.jsonl"), "--exit-on-stdin-eof", *options],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = self.process.stdout.readline()
        if not line:
            self.process.wait(PATIENCE_SECONDS)
            raise RuntimeError(f"adapter did not start: {self.process.stderr.read().decode()}")
        ports = json.loads(line)
        self.quic_port = ports["quic_port"]
        self.tcp_port = ports["tcp_port"]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(PATIENCE_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


@pytest.fixture
def start_adapter(tmp_path):
    adapters = []

    def start(chain: Chain, *options: str) -> Adapter:
        directory = tmp_path / f"adapter{len(adapters)}"
        directory.mkdir()
        adapters.append(Adapter(chain, directory, *options))
        return adapters[-1]

    yield start
    for adapter in adapters:
        adapter.stop()


# Sessions -------------------------------------------------------------------------------------


class Session:
    """marlisk on a fresh pseudo-terminal with the temporary configuration and key paths; with
    `stdout` or `stderr`, that stream goes to the file instead of the terminal."""

    def __init__(self, paths: dict, *args: str, locale: str = "en", stdout: Path | None = None,
                 stderr: Path | None = None, **variables: str):
        self.locale = locale
        if locale != "en":
            variables.setdefault("LANGUAGE", locale)
        program = str(marlisk_path())
        command = ["--config-path", str(paths["config"]), "--secret-path", str(paths["secret"]),
                   *args]
        redirects = ""
        if stdout:
            redirects += f" >{shlex.quote(str(stdout))}"
        if stderr:
            redirects += f" 2>{shlex.quote(str(stderr))}"
        if redirects:
            command = ["-c", 'exec "$0" "$@"' + redirects, program, *command]
            program = "/bin/sh"
        self.child = pexpect.spawn(program, command, env=clean_environment(**variables),
                                   encoding="utf-8", dimensions=(40, 250),
                                   timeout=PATIENCE_SECONDS)
        self.transcript = []
        self.child.logfile_read = self

    # pexpect's log file: everything the program wrote, as it came.
    def write(self, data: str):
        self.transcript.append(data)

    def flush(self):
        pass

    def seen(self) -> str:
        """What the program wrote so far, without colours and cursor movements, with "\\n" line
        ends."""
        return ANSI.sub("", "".join(self.transcript)).replace("\r\n", "\n")

    def question(self, key: str):
        """Waits for the question of a catalogue key."""
        self.child.expect_exact(text(key, self.locale))

    def default(self, key: str) -> str:
        """Waits for the question of a catalogue key and gives the default drawn after it."""
        styled = r"(?:\x1b\[[0-9;]*m| )*"
        self.child.expect(re.escape(text(key, self.locale)) + styled + r"\[([^\]\r\n]*)\]")
        return self.child.match.group(1)

    def answer(self, key: str, keys: str):
        """Waits for the question, then types the keys."""
        self.question(key)
        self.child.send(keys)

    def expect(self, expected: str):
        self.child.expect_exact(expected)

    def expect_text(self, key: str, **values: str):
        """Waits for a catalogue text, line by line as the terminal shows it."""
        for line in text(key, self.locale, **values).splitlines():
            if line:
                self.child.expect_exact(line)

    def thumbprint(self) -> str:
        self.child.expect(THUMBPRINT.pattern)
        return self.child.after

    def finish(self) -> int:
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self.child.exitstatus

    def result(self, key: str) -> str:
        """The text from the first line of the catalogue text to the end."""
        seen = self.seen()
        start = seen.rfind(text(key, self.locale).split("%{")[0])
        assert start >= 0, seen
        return seen[start:]


def read_config(path: Path) -> dict:
    return tomllib.loads(path.read_text())


def mode(path: Path) -> int:
    return path.stat().st_mode & 0o777
