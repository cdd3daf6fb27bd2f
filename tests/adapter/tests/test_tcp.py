"""The adapter's TCP+TLS side, driven by gnutls-cli and by Python's OpenSSL-based ssl module."""

import socket
import ssl
import subprocess

import pytest

from marlisk_testing import PATIENCE_SECONDS


def gnutls_cli(port: int, *options: str, host="127.0.0.1", verify=False) -> subprocess.CompletedProcess:
    # With its input at end of file, gnutls-cli ends the session with close_notify.
    insecure = [] if verify else ["--insecure"]
    return subprocess.run(["gnutls-cli", *insecure, "-p", str(port), *options, host],
                          input=b"", capture_output=True, timeout=PATIENCE_SECONDS)


def ssl_context(version=None, alpn=("quarnprobe/1",), client=None) -> ssl.SSLContext:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if version:
        context.minimum_version = context.maximum_version = version
    context.set_alpn_protocols(list(alpn))
    if client:
        context.load_cert_chain(client.pem, client.key)
    return context


def tls_connect(port: int, context: ssl.SSLContext, host="127.0.0.1", sni=None) -> ssl.SSLSocket:
    raw = socket.create_connection((host, port), timeout=PATIENCE_SECONDS)
    return context.wrap_socket(raw, server_hostname=sni)


def test_gnutls_cli_handshake_records_offers_and_close_notify(start_adapter):
    adapter = start_adapter()
    result = gnutls_cli(adapter.tcp_port, "--alpn=other", "--alpn=quarnprobe/1",
                        "--sni-hostname=adapter.test")
    assert result.returncode == 0, result.stderr
    [record] = adapter.records(1)
    assert record["transport"] == "tcp"
    assert record["remote"].startswith("127.0.0.1:")
    assert record["alpn_offered"] == ["other", "quarnprobe/1"]
    assert record["sni"] == "adapter.test"
    assert record["handshake_completed"] and record["tls_version"] == "TLS1.3"
    assert record["alpn_selected"] == "quarnprobe/1"
    assert record["end"] == "close_notify"
    assert record["close"] is None and record["bytes_received"] == 0


@pytest.mark.parametrize("version, name", [(ssl.TLSVersion.TLSv1_2, "TLS1.2"),
                                           (ssl.TLSVersion.TLSv1_3, "TLS1.3")])
@pytest.mark.parametrize("close_notify, end", [(True, "close_notify"), (False, "eof")])
def test_how_the_client_closes_is_recorded(start_adapter, version, name, close_notify, end):
    adapter = start_adapter()
    connection = tls_connect(adapter.tcp_port, ssl_context(version))
    assert connection.selected_alpn_protocol() == "quarnprobe/1"
    if close_notify:
        connection.unwrap().close()
    else:
        connection.close()
    [record] = adapter.records(1)
    assert record["tls_version"] == name
    assert record["sni"] is None and record["alpn_offered"] == ["quarnprobe/1"]
    assert record["end"] == end


def test_refused_alpn_sends_no_application_protocol(start_adapter):
    adapter = start_adapter()
    result = gnutls_cli(adapter.tcp_port, "--alpn=h2", "--alpn=http/1.1")
    assert result.returncode != 0
    assert b"No supported application protocol" in result.stdout + result.stderr
    result = gnutls_cli(adapter.tcp_port)  # no ALPN extension at all
    assert result.returncode != 0
    first, second = adapter.records(2)
    assert first["alpn_offered"] == ["h2", "http/1.1"]
    assert second["alpn_offered"] is None
    for record in (first, second):
        assert not record["handshake_completed"] and record["end"] == "adapter_close"


def test_empty_alpn_list_negotiates_no_protocol(start_adapter):
    adapter = start_adapter("--alpn", "")
    connection = tls_connect(adapter.tcp_port, ssl_context())
    assert connection.selected_alpn_protocol() is None
    connection.unwrap().close()
    [record] = adapter.records(1)
    assert record["handshake_completed"] and record["alpn_selected"] is None


@pytest.mark.parametrize("version", [ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3])
@pytest.mark.parametrize("request_option, client_sends, recorded, completed", [
    ([], True, "none", True),
    (["--request-client-cert"], False, "empty", True),
    (["--request-client-cert"], True, "present", True),
    (["--request-client-cert=required"], False, "empty", False),
    (["--request-client-cert=required"], True, "present", True),
])
def test_client_certificate_is_recorded(start_adapter, pki, version, request_option, client_sends,
                                        recorded, completed):
    adapter = start_adapter(*request_option)
    context = ssl_context(version, client=pki.client if client_sends else None)
    try:
        # TLS 1.3 reports a refused certificate only after the handshake, here in the close.
        tls_connect(adapter.tcp_port, context).unwrap().close()
    except (ssl.SSLError, ConnectionError):
        pass
    [record] = adapter.records(1)
    assert record["client_certificate"] == recorded
    assert record["handshake_completed"] == completed
    if not completed:
        assert record["end"] == "adapter_close" and record["error"]


@pytest.mark.parametrize("version", ["TLS1.2", "TLS1.3"])
def test_client_alert_is_recorded(start_adapter, version):
    adapter = start_adapter()
    # Without --insecure, gnutls-cli does not trust the test CA and aborts with an alert.
    result = gnutls_cli(adapter.tcp_port, "--alpn=quarnprobe/1",
                        f"--priority=NORMAL:-VERS-ALL:+VERS-{version}", verify=True)
    assert result.returncode != 0
    [record] = adapter.records(1)
    assert record["end"] == "alert" and record["alert_received"] == "Certificate is bad"
    assert not record["handshake_completed"]


def test_tls12_only_priority(start_adapter):
    adapter = start_adapter("--tcp-priority", "NORMAL:-VERS-ALL:+VERS-TLS1.2")
    result = gnutls_cli(adapter.tcp_port, "--alpn=quarnprobe/1")
    assert result.returncode == 0, result.stderr
    [record] = adapter.records(1)
    assert record["tls_version"] == "TLS1.2"


def test_silent_adapter_accepts_and_never_speaks(start_adapter):
    adapter = start_adapter("--silent")
    raw = socket.create_connection(("127.0.0.1", adapter.tcp_port))
    raw.settimeout(0.3)
    with pytest.raises(TimeoutError):
        ssl_context().wrap_socket(raw)
    raw.close()
    [record] = adapter.records(1)
    assert not record["client_hello"] and not record["handshake_completed"]
    assert record["end"] == "eof" and "bytes_received" not in record


def test_stuck_client_is_cut_at_the_time_limit(start_adapter):
    adapter = start_adapter("--timeout", "0.3")
    with socket.create_connection(("127.0.0.1", adapter.tcp_port)) as raw:
        raw.settimeout(PATIENCE_SECONDS)
        assert raw.recv(1) == b""  # the adapter closes first
    [record] = adapter.records(1)
    assert record["end"] == "timeout" and not record["client_hello"]


def test_ipv6_listener(start_adapter):
    adapter = start_adapter("--listen", "::1")
    result = gnutls_cli(adapter.tcp_port, "--alpn=quarnprobe/1", host="::1")
    assert result.returncode == 0, result.stderr
    [record] = adapter.records(1)
    assert record["remote"].startswith("[::1]:") and record["handshake_completed"]
