"""The adapter's QUIC side, driven by a small ngtcp2 client."""

import subprocess

from conftest import quic_client
from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.program import program_path

QUIC_CLIENT = program_path("TEST_ADAPTER_QUIC_CLIENT")

ALPN_REFUSED = 0x178  # TLS alert no_application_protocol as a QUIC transport error
CERTIFICATE_REQUIRED = 0x174
HANDSHAKE_FAILURE = 0x128


def test_handshake_records_offers_and_the_clients_application_close(start_adapter):
    adapter = start_adapter()
    seen = quic_client(adapter.quic_port, "--sni", "adapter.test", "--alpn", "other,quarnprobe/1",
                       "--close-code", "7", "--close-reason", "certificate fetch")
    assert seen["handshake"] and seen["alpn"] == "quarnprobe/1"
    assert seen["peer_certificates"] == 2  # leaf and CA, as in the chain file
    [record] = adapter.records(1)
    assert record["transport"] == "quic"
    assert record["remote"].startswith("127.0.0.1:")
    assert record["alpn_offered"] == ["other", "quarnprobe/1"]
    assert record["sni"] == "adapter.test"
    assert record["handshake_completed"] and record["tls_version"] == "TLS1.3"
    assert record["alpn_selected"] == "quarnprobe/1"
    assert record["client_certificate"] == "none"
    assert record["end"] == "client_close"
    assert record["close"] == {"kind": "application", "code": 7, "reason": "certificate fetch"}


def test_reason_text_stays_valid_json(start_adapter):
    adapter = start_adapter()
    reason = b'say "hi"\\\n\t\x01 caf\xc3\xa9 \xff'
    subprocess.run([QUIC_CLIENT, "--port", str(adapter.quic_port), "--close-reason", reason],
                   check=True, capture_output=True)
    [record] = adapter.records(1)
    assert record["close"]["reason"] == 'say "hi"\\\n\t\x01 café \ufffd'


def test_refused_alpn_closes_with_0x178(start_adapter):
    adapter = start_adapter("--alpn", "h3,quarnprobe/2")
    seen = quic_client(adapter.quic_port, "--alpn", "quarnprobe/1")
    assert not seen["handshake"]
    assert seen["peer_close"] == {"kind": "transport", "code": ALPN_REFUSED, "reason": ""}
    [record] = adapter.records(1)
    assert record["alpn_offered"] == ["quarnprobe/1"]
    assert not record["handshake_completed"]
    assert record["end"] == "adapter_close"
    assert record["close"]["code"] == ALPN_REFUSED and record["close"]["kind"] == "transport"


def test_required_client_certificate_refuses_an_empty_one(start_adapter):
    adapter = start_adapter("--request-client-cert=required")
    seen = quic_client(adapter.quic_port)
    assert seen["peer_close"]["code"] == CERTIFICATE_REQUIRED
    [record] = adapter.records(1)
    assert record["client_certificate"] == "empty"
    assert record["end"] == "adapter_close"


def test_abandoned_connection_ends_by_idle_timeout(start_adapter):
    adapter = start_adapter("--timeout", "0.3")
    assert quic_client(adapter.quic_port, "--close", "no")["handshake"]
    [record] = adapter.records(1)
    assert record["handshake_completed"]
    assert record["end"] == "idle_timeout" and record["close"] is None


def test_silent_adapter_drops_datagrams_and_records_the_client(start_adapter):
    adapter = start_adapter("--silent")
    seen = quic_client(adapter.quic_port, "--timeout", "0.3")
    assert not seen["handshake"] and seen["peer_close"] is None
    assert adapter.stop() == 0
    [record] = adapter.records(1)
    assert not record["client_hello"] and record["alpn_offered"] is None
    assert record["datagrams"] >= 1
    assert record["end"] == "shutdown"


def test_ipv6_and_several_clients_at_once(start_adapter):
    adapter = start_adapter("--listen", "::1")
    clients = [subprocess.Popen([QUIC_CLIENT, "--host", "::1", "--port", str(adapter.quic_port),
                                 "--close-reason", f"client {i}"], stdout=subprocess.DEVNULL)
               for i in range(3)]
    assert [client.wait(PATIENCE_SECONDS) for client in clients] == [0, 0, 0]
    records = adapter.records(3)
    assert sorted(r["close"]["reason"] for r in records) == ["client 0", "client 1", "client 2"]
    assert all(r["remote"].startswith("[::1]:") and r["handshake_completed"] for r in records)


def test_quic_priority_limits_what_the_adapter_accepts(start_adapter):
    # The client offers no finite-field group.
    adapter = start_adapter("--quic-priority", "NORMAL:-VERS-ALL:+VERS-TLS1.3:-GROUP-ALL:"
                            "+GROUP-FFDHE2048:%DISABLE_TLS13_COMPAT_MODE")
    seen = quic_client(adapter.quic_port)
    assert not seen["handshake"]
    assert seen["peer_close"] == {"kind": "transport", "code": HANDSHAKE_FAILURE, "reason": ""}
    [record] = adapter.records(1)
    assert record["client_hello"] and not record["handshake_completed"]
    assert record["end"] == "adapter_close"
