"""Start-up, the ports line, errors and ending of the adapter process."""

import socket
import ssl
import subprocess

import pytest

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.adapter import closed_port
from marlisk_testing.program import program_path


def test_fixed_ports_are_reported(start_adapter):
    quic, tcp = closed_port(socket.SOCK_DGRAM), closed_port(socket.SOCK_STREAM)
    adapter = start_adapter("--quic-port", str(quic), "--tcp-port", str(tcp))
    assert (adapter.quic_port, adapter.tcp_port) == (quic, tcp)


def test_sigterm_records_open_connections_and_exits_cleanly(start_adapter):
    adapter = start_adapter()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["quarnprobe/1"])
    # In TLS 1.2 the adapter's Finished comes last, so a completed handshake here is one the
    # adapter has completed too; in TLS 1.3 the client may finish first.
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    raw = socket.create_connection(("127.0.0.1", adapter.tcp_port))
    with context.wrap_socket(raw):
        assert adapter.stop() == 0
    [record] = adapter.records(1)
    assert record["handshake_completed"] and record["end"] == "shutdown"


def test_end_of_input_stops_the_adapter_when_asked(start_adapter):
    adapter = start_adapter("--exit-on-stdin-eof")
    adapter.process.stdin.close()
    assert adapter.process.wait(PATIENCE_SECONDS) == 0


@pytest.mark.parametrize("options, status, message", [
    (["--bogus"], 2, 'unknown option "--bogus"'),
    (["--quic-port", "70000"], 2, "is not a port number"),
    (["--timeout", "0"], 2, "--timeout"),
    (["--max-ack-delay", "16384"], 2, "--max-ack-delay"),
    (["--request-client-cert=always"], 2, "not optional or required"),
    (["--listen", "localhost"], 1, '"localhost" is not an IPv4 or IPv6 address'),
    (["--quic-priority", "NORMAL:+BOGUS"], 1, '--quic-priority: priority "NORMAL:+BOGUS"'),
    (["--tcp-priority", "NORMAL:+BOGUS"], 1, '--tcp-priority: priority "NORMAL:+BOGUS"'),
])
def test_bad_options_fail_before_listening(pki, tmp_path, options, status, message):
    result = subprocess.run([program_path("TEST_ADAPTER"), "--cert", pki.server.pem,
                             "--key", pki.server.key, "--record", tmp_path / "r.jsonl", *options],
                            capture_output=True, text=True, timeout=PATIENCE_SECONDS)
    assert (result.returncode, result.stdout) == (status, "")
    assert message in result.stderr


@pytest.mark.parametrize("missing", ["--cert", "--key", "--record"])
def test_required_options(pki, tmp_path, missing):
    arguments = {"--cert": pki.server.pem, "--key": pki.server.key,
                 "--record": tmp_path / "r.jsonl"}
    del arguments[missing]
    result = subprocess.run([program_path("TEST_ADAPTER"),
                             *[x for pair in arguments.items() for x in pair]],
                            capture_output=True, text=True, timeout=PATIENCE_SECONDS)
    assert result.returncode == 2 and f"{missing} is required" in result.stderr


def test_unusable_key_is_reported(pki, tmp_path):
    result = subprocess.run([program_path("TEST_ADAPTER"), "--cert", pki.server.pem,
                             "--key", pki.client.key, "--record", tmp_path / "r.jsonl"],
                            capture_output=True, text=True, timeout=PATIENCE_SECONDS)
    assert result.returncode == 1 and "load" in result.stderr and result.stdout == ""
