"""`wizard` on a real pseudo-terminal, against the test adapter."""

import signal
import termios
import uuid

import pytest

from marlisk_testing import ACCESS_TOKEN, PATIENCE_SECONDS
from marlisk_testing.certificates import fingerprint, pem_body
from marlisk_testing.program import Marlisk, text
from wizard_support import (CTRL_C, DOWN, ENTER, OwnTerminal, Session, expected_result, mode,
                            read_config)

PROBE_ID = "0b7c2f4e-8d1a-4e5b-9c3d-2a1f6e8b7d90"


def check_written(paths, session: Session, probe_id: str, locale: str = "en"):
    """Success: the written configuration and key, and the result text, which ends the output."""
    assert session.finish() == 0, session.seen()
    token = ACCESS_TOKEN.findall(session.seen())[-1]
    assert token.startswith(probe_id + ":")
    assert session.result("ConfigurationWritten") == expected_result(paths["config"], token, locale)
    assert (mode(paths["config"]), mode(paths["secret"])) == (0o640, 0o440)
    return read_config(paths["config"])


def write_config(paths, port: int, ca_pem: str = "", name: str = "", server_name: str = ""):
    lines = [f'id = "{PROBE_ID}"']
    if name:
        lines.append(f'name = "{name}"')
    lines += ["", "[transport]", 'address = "127.0.0.1"', f"port = {port}"]
    if server_name:
        lines.append(f'server_name = "{server_name}"')
    if ca_pem:
        lines.append(f'ca_pem = """\n{ca_pem}"""')
    paths["config"].write_text("\n".join(lines) + "\n")


def test_ctrl_c_ends_the_run_without_writing_and_each_run_offers_a_new_probe_id(
        paths, pki, start_adapter):
    adapter = start_adapter(pki.valid)
    defaults = []
    for stop_at_thumbprint in (False, True):
        session = Session(paths, "wizard")
        defaults.append(session.default("ProbeId"))
        if stop_at_thumbprint:
            # Past the certificate fetch, at the last question before anything would be written.
            session.child.send(ENTER)
            session.answer("ProbeName", ENTER)
            session.answer("ConnectionType", ENTER)
            session.answer("CoreServerFqdn", "127.0.0.1" + ENTER)
            session.answer("AdapterPort", f"{adapter.quic_port}{ENTER}")
            session.answer("UseSystemCa", "n" + ENTER)
            session.answer("CaSource", ENTER)
            session.question("FetchThumbprint")
        session.child.send(CTRL_C)
        assert session.finish() == 1
        assert session.seen().endswith("Error: prompt: CTRL+C: CTRL+C\n")
        assert not paths["config"].exists() and not paths["secret"].exists()
    assert defaults[0] != defaults[1]
    assert all(uuid.UUID(d).version == 4 and str(uuid.UUID(d)) == d for d in defaults)


SHOW_CURSOR = b"\x1b[?25h"
HIDE_CURSOR = b"\x1b[?25l"


@pytest.mark.parametrize("number", [signal.SIGHUP, signal.SIGTERM], ids=lambda number: number.name)
@pytest.mark.parametrize("answered,question", [([], "ProbeId"),
                                               (["ProbeId", "ProbeName"], "ConnectionType")],
                         ids=["text question", "choice with the cursor hidden"])
def test_a_signal_at_a_question_gives_the_terminal_back_as_it_was(paths, number, answered,
                                                                    question):
    terminal = OwnTerminal()
    process = None
    try:
        found = termios.tcgetattr(terminal.secondary)
        process = Marlisk(paths).start("wizard", stdin=terminal.secondary,
                                       stdout=terminal.secondary, stderr=terminal.secondary)
        for key in answered:
            terminal.read_until(text(key))
            terminal.type(ENTER)
        terminal.read_until(text(question))
        # The question holds the terminal in raw mode: no echo, no line editing, no signal keys.
        raw = termios.tcgetattr(terminal.secondary)
        assert raw[3] & (termios.ECHO | termios.ICANON | termios.ISIG) == 0
        assert (HIDE_CURSOR in terminal.output) == (question == "ConnectionType")

        process.send_signal(number)
        assert process.wait(PATIENCE_SECONDS) == -number
        assert termios.tcgetattr(terminal.secondary) == found
        output = terminal.read_rest()
        assert output.rfind(SHOW_CURSOR) >= output.rfind(HIDE_CURSOR)
    finally:
        if process and process.poll() is None:
            process.kill()
            process.wait()
        terminal.close()


def test_first_run_pins_the_fetched_ca_once_its_thumbprint_is_confirmed(paths, pki, start_adapter):
    adapter = start_adapter(pki.valid)
    session = Session(paths, "wizard")
    probe_id = session.default("ProbeId")
    session.child.send(ENTER)
    session.answer("ProbeName", "Berlin 1" + ENTER)
    session.answer("ConnectionType", ENTER)
    session.answer("CoreServerFqdn", "127.0.0.1" + ENTER)
    assert session.default("AdapterPort") == "23563"
    session.child.send(f"{adapter.quic_port}{ENTER}")
    session.answer("UseSystemCa", "n" + ENTER)

    # Without a configured CA the list has two entries, fetching first.
    session.question("CaSource")
    session.expect(text("CaSourceChoiceFile"))
    listed = session.seen().split(text("CaSource"))[-1]
    assert "> " + text("CaSourceChoiceFetch") in listed
    assert text("CaSourceChoiceKeep") not in listed
    session.child.send(ENTER)
    thumbprint = session.thumbprint()
    assert thumbprint == fingerprint(pki.valid.last)

    # A blank answer warns; not skipping asks again, without showing the thumbprint again.
    session.answer("FetchThumbprint", ENTER)
    session.expect(text("ThumbprintSkipWarning"))
    session.answer("SkipThumbprint", "n" + ENTER)
    # Each wrong thumbprint is reported and asked again.
    fetched = thumbprint.replace(":", "").lower()
    for wrong in ("00" * 32, "sha256:" + fetched, fetched[:-1]):
        session.answer("FetchThumbprint", wrong + ENTER)
        expected = wrong.replace(":", "")
        session.expect(f"the certificate thumbprint does not match: expected {expected}, "
                       f"got {fetched}")
    # Case, blanks and colons do not count.
    typed = " ".join(thumbprint.lower().split(":")[:16]) + " : " + ":".join(
        thumbprint.lower().split(":")[16:])
    session.answer("FetchThumbprint", typed + ENTER)

    config = check_written(paths, session, probe_id)
    seen = session.seen()
    assert seen.count("Fetched the server certificate.") == 1
    # The certificate names the address and there is no key yet: neither question is asked.
    assert text("ServerName") not in seen and text("RegenerateSecretKey") not in seen
    assert config["id"] == probe_id and config["name"] == "Berlin 1"
    assert config["transport"]["address"] == "127.0.0.1"
    assert config["transport"]["port"] == adapter.quic_port
    assert "protocol" not in config["transport"] and "server_name" not in config["transport"]
    assert pem_body(config["transport"]["ca_pem"]) == pem_body(pki.ca.read_text())


def test_an_invalid_configuration_stops_before_the_first_question(marlisk, paths):
    paths["config"].write_text('id = "not a uuid"\n')
    run = marlisk("wizard")
    assert (run.status, run.out) == (1, "")
    assert run.err.startswith(f"Error: {paths['config']}: invalid configuration:\n  - ")
    assert run.err.endswith("\n" + text("ExistingConfigUnusable") + "\n")
    assert "prompt" not in run.err
    assert paths["config"].read_text() == 'id = "not a uuid"\n'


def test_a_configured_ca_is_offered_first_and_kept_in_german(marlisk, paths, pki, start_adapter):
    adapter = start_adapter(pki.valid)
    write_config(paths, adapter.quic_port, ca_pem=pki.ca.read_text(), name="Berlin 1")
    assert marlisk("identity", "rotate-key").status == 0
    key = paths["secret"].read_bytes()

    session = Session(paths, "wizard", locale="de")
    assert session.default("ProbeId") == PROBE_ID
    session.child.send(ENTER)
    assert session.default("ProbeName") == "Berlin 1"
    session.child.send(ENTER)
    session.answer("ConnectionType", ENTER)
    assert session.default("CoreServerFqdn") == "127.0.0.1"
    session.child.send(ENTER)
    assert session.default("AdapterPort") == str(adapter.quic_port)
    session.child.send(ENTER)
    session.question("UseSystemCa")
    session.expect("(y/N)")
    session.child.send(ENTER)

    session.question("CaSource")
    session.expect(text("CaSourceChoiceFile", "de"))
    listed = session.seen().split(text("CaSource", "de"))[-1]
    assert "> " + text("CaSourceChoiceKeep", "de") in listed
    assert "  " + text("CaSourceChoiceFetch", "de") in listed
    session.child.send(ENTER)
    # A key exists: the wizard asks whether to replace it, and no keeps it.
    session.answer("RegenerateSecretKey", ENTER)

    config = check_written(paths, session, PROBE_ID, locale="de")
    assert paths["secret"].read_bytes() == key
    assert config["name"] == "Berlin 1"
    assert pem_body(config["transport"]["ca_pem"]) == pem_body(pki.ca.read_text())


def test_a_chain_that_ends_in_a_server_certificate_sends_back_to_the_list(
        paths, pki, start_adapter):
    adapter = start_adapter(pki.server_only)
    session = Session(paths, "wizard")
    probe_id = session.default("ProbeId")
    session.child.send(ENTER)
    session.answer("ProbeName", ENTER)
    session.answer("ConnectionType", DOWN + ENTER)
    session.answer("CoreServerFqdn", "127.0.0.1" + ENTER)
    session.answer("AdapterPort", f"{adapter.tcp_port}{ENTER}")
    session.answer("UseSystemCa", "n" + ENTER)
    session.answer("CaSource", ENTER)
    thumbprint = session.thumbprint()
    assert thumbprint == fingerprint(pki.server_only.last)
    session.answer("FetchThumbprint", thumbprint + ENTER)
    session.expect("the adapter presents no CA certificate to pin: its chain ends in a server "
                   "certificate.")
    # Back at the list: a CA file this time.
    session.answer("CaSource", DOWN + ENTER)
    session.answer("ServerCaPemPath", f"  {pki.ca}  {ENTER}")

    config = check_written(paths, session, probe_id)
    assert config["transport"]["protocol"] == "tcp"
    assert pem_body(config["transport"]["ca_pem"]) == pem_body(pki.ca.read_text())


def answer_connection(session: Session, address: str, port: int):
    session.child.send(ENTER)
    session.answer("ProbeName", ENTER)
    session.answer("ConnectionType", ENTER)
    session.answer("CoreServerFqdn", address + ENTER)
    session.answer("AdapterPort", f"{port}{ENTER}")


def test_a_certificate_for_another_name_offers_that_name_with_a_ca_file(
        paths, pki, start_adapter):
    adapter = start_adapter(pki.dns_only)
    session = Session(paths, "wizard")
    probe_id = session.default("ProbeId")
    answer_connection(session, "127.0.0.1", adapter.quic_port)
    session.answer("UseSystemCa", "n" + ENTER)
    session.answer("CaSource", DOWN + ENTER)
    session.answer("ServerCaPemPath", f"{pki.ca}{ENTER}")
    session.expect(text("CertificateNameMismatch", name="127.0.0.1", names="adapter.test"))
    assert session.default("ServerName") == "adapter.test"
    session.child.send(ENTER)

    config = check_written(paths, session, probe_id)
    assert config["transport"]["server_name"] == "adapter.test"


def test_a_certificate_for_another_name_offers_no_name_with_the_system_store(
        paths, pki, start_adapter):
    adapter = start_adapter(pki.dns_only, "--listen", "::1")
    session = Session(paths, "wizard")
    probe_id = session.default("ProbeId")
    answer_connection(session, "[::1]", adapter.quic_port)
    session.answer("UseSystemCa", ENTER)
    # The address is shown without its brackets.
    session.expect(text("CertificateNameMismatch", name="::1", names="adapter.test"))
    session.answer("ServerName", ENTER)

    config = check_written(paths, session, probe_id)
    assert "[adapter.test]" not in session.seen()
    assert config["transport"]["address"] == "[::1]"
    assert "server_name" not in config["transport"] and "ca_pem" not in config["transport"]


def test_a_failed_name_check_is_reported_and_a_configured_server_name_offered(
        paths, refusing_port):
    port = refusing_port
    write_config(paths, port, server_name="adapter.test")
    paths["config"].write_text(paths["config"].read_text().replace(
        "[transport]\n", '[transport]\nprotocol = "tcp"\n'))
    session = Session(paths, "wizard")
    session.answer("ProbeId", ENTER)
    session.answer("ProbeName", ENTER)
    session.question("ConnectionType")
    session.expect("> TCP + TLS")
    session.child.send(ENTER)
    session.answer("CoreServerFqdn", ENTER)
    session.answer("AdapterPort", ENTER)
    session.answer("UseSystemCa", ENTER)
    session.expect(text("CertificateCheckFailed",
                        error=f"could not reach the adapter at 127.0.0.1:{port}: connect to "
                              f"127.0.0.1:{port}: "))
    assert session.default("ServerName") == "adapter.test"
    session.child.send(ENTER)

    config = check_written(paths, session, PROBE_ID)
    assert config["transport"] == {"protocol": "tcp", "address": "127.0.0.1", "port": port,
                                   "server_name": "adapter.test"}


def test_with_standard_output_redirected_the_dialogue_stays_on_the_terminal(
        paths, pki, start_adapter, tmp_path):
    adapter = start_adapter(pki.valid)
    out = tmp_path / "answers.txt"
    session = Session(paths, "wizard", stdout=out)
    probe_id = session.default("ProbeId")
    answer_connection(session, "127.0.0.1", adapter.quic_port)
    session.answer("UseSystemCa", "n" + ENTER)
    session.answer("CaSource", ENTER)
    thumbprint = session.thumbprint()
    session.answer("FetchThumbprint", "00" * 32 + ENTER)
    session.expect("the certificate thumbprint does not match")
    session.answer("FetchThumbprint", thumbprint + ENTER)
    assert session.finish() == 0, session.seen()

    written = out.read_text()
    tokens = ACCESS_TOKEN.findall(written)
    assert len(tokens) == 1 and tokens[0].startswith(probe_id + ":")
    assert written == expected_result(paths["config"], tokens[0])
    assert text("ConfigurationWritten", path=str(paths["config"])) not in session.seen()


def test_with_standard_error_redirected_the_dialogue_shares_standard_output(
        paths, pki, start_adapter, tmp_path):
    adapter = start_adapter(pki.valid)
    err = tmp_path / "errors.txt"
    session = Session(paths, "wizard", stderr=err)
    probe_id = session.default("ProbeId")
    answer_connection(session, "127.0.0.1", adapter.quic_port)
    session.answer("UseSystemCa", "n" + ENTER)
    session.answer("CaSource", ENTER)
    session.answer("FetchThumbprint", session.thumbprint() + ENTER)

    check_written(paths, session, probe_id)
    assert err.read_text() == ""
