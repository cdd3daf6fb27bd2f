"""`wizard migrate` on a real pseudo-terminal, against the test adapter. The 3.x file is always
given with --from: the default location is never looked at."""

import pytest

from marlisk_testing import ACCESS_TOKEN
from marlisk_testing.certificates import fingerprint, pem_body
from marlisk_testing.program import text
from wizard_support import DOWN, ENTER, Session, expected_result, mode, read_config

LEGACY_ID = "5c9e1a7b-3f2d-4b8c-a6e0-7d4f2b1c9e83"
PROBE_ID = "0b7c2f4e-8d1a-4e5b-9c3d-2a1f6e8b7d90"
MIGRATION_HINT = ("Provision without migrating: `marlisk provision --address <Quarn host>`; to "
                  "keep the probe in Quarn, copy the `id:` value from that file and add "
                  "`--id <id>`")


@pytest.fixture
def legacy(tmp_path):
    path = tmp_path / "3.x" / "config.yaml"
    path.parent.mkdir()
    path.write_text(f"# 3.x probe\nid: {LEGACY_ID}  # keep\nserver: old.example.com\n")
    return path


def check_migrated(paths, session: Session) -> dict:
    """Success: the result text with the approval hint ends the output; the files are written."""
    assert session.finish() == 0, session.seen()
    token = ACCESS_TOKEN.findall(session.seen())[-1]
    assert token.startswith(LEGACY_ID + ":")
    assert session.result("ConfigurationWritten") == expected_result(paths["config"], token,
                                                                     migrated=True)
    assert (mode(paths["config"]), mode(paths["secret"])) == (0o640, 0o440)
    config = read_config(paths["config"])
    assert config["id"] == LEGACY_ID and "name" not in config
    return config


@pytest.mark.parametrize("legacy_exists", [True, False], ids=["3.x file", "no 3.x file"])
def test_an_existing_configuration_is_never_migrated_over(marlisk, paths, legacy, legacy_exists):
    paths["config"].write_text(f'id = "{PROBE_ID}"\n\n[transport]\naddress = "quarn.example.com"\n')
    if not legacy_exists:
        legacy.unlink()
    run = marlisk("wizard", "migrate", "--from", legacy)
    assert (run.status, run.out) == (1, "")
    assert run.err == (f"Error: a configuration already exists at {paths['config']}\n"
                       f"{text('MigrateAlreadyProvisioned')}\n")


def test_a_missing_three_x_file_cannot_be_read(marlisk, paths, tmp_path):
    missing = tmp_path / "missing.yaml"
    run = marlisk("wizard", "migrate", "--from", missing)
    assert (run.status, run.out) == (1, "")
    assert run.err == (f"Error: could not read the 3.x configuration {missing}: No such file or "
                       f"directory (os error 2)\n{MIGRATION_HINT}\n")
    assert not paths["config"].exists() and not paths["secret"].exists()


def test_an_invalid_configuration_names_the_forced_migration_with_the_path_options(
        marlisk, paths, legacy):
    paths["config"].write_text('id = "not a uuid"\n')
    run = marlisk("wizard", "migrate", "--from", legacy)
    assert (run.status, run.out) == (1, "")
    guidance = text("MigrateOverInvalidConfig", legacy=str(legacy),
                    path_flags=f" --config-path {paths['config']} --secret-path {paths['secret']}")
    assert run.err.startswith(f"Error: {paths['config']}: invalid configuration:\n  - ")
    assert run.err.endswith("\n" + guidance + "\n")
    # The wrapped problem shows through the text only, without a hint.
    assert run.err.count("invalid configuration") == 1


def test_without_a_connection_only_the_system_store_can_be_chosen(paths, legacy):
    session = Session(paths, "wizard", "migrate", "--from", str(legacy))
    session.expect(text("MigrateIntro", path=str(legacy)))
    assert session.default("ProbeId") == LEGACY_ID
    session.child.send(ENTER)
    session.answer("ConnectionType", ENTER)
    session.answer("CoreServerFqdn", "quarn.example.com" + ENTER)
    assert session.default("AdapterPort") == "23563"
    session.child.send(ENTER)
    session.question("CaSource")
    session.expect("> " + text("CaSourceChoiceFetch"))
    session.child.send(ENTER)
    session.answer("ConnectNow", "n" + ENTER)
    session.expect(text("FetchNeedsConnection"))
    session.answer("CaSource", DOWN + ENTER)
    # A DNS name needs no server name; nothing else is asked.
    session.answer("ConnectNow", "n" + ENTER)

    config = check_migrated(paths, session)
    assert text("ServerName") not in session.seen()
    assert config["transport"] == {"address": "quarn.example.com"}
    assert legacy.read_text().startswith("# 3.x probe\n")


def test_an_unreachable_adapter_asks_the_connection_again_then_the_ca_is_pinned_and_tested(
        paths, legacy, pki, start_adapter, refusing_port):
    adapter = start_adapter(pki.valid)
    unreachable = refusing_port
    session = Session(paths, "wizard", "migrate", "--from", str(legacy))
    session.answer("ProbeId", ENTER)
    session.answer("ConnectionType", DOWN + ENTER)
    session.answer("CoreServerFqdn", "127.0.0.1" + ENTER)
    session.answer("AdapterPort", f"{unreachable}{ENTER}")
    session.answer("CaSource", ENTER)
    session.answer("ConnectNow", ENTER)
    session.expect_text("ConnectionFailed", error=f"could not reach the adapter at 127.0.0.1:"
                                                  f"{unreachable}: connect to ")

    # The connection settings again, the previous answers as defaults.
    session.question("ConnectionType")
    session.expect("> TCP + TLS")
    session.child.send(ENTER)
    assert session.default("CoreServerFqdn") == "127.0.0.1"
    session.child.send(ENTER)
    assert session.default("AdapterPort") == str(unreachable)
    session.child.send(f"{adapter.tcp_port}{ENTER}")

    # The system store does not trust the test CA: the test fails and the choice comes again.
    session.answer("CaSource", DOWN + ENTER)
    session.answer("ConnectNow", ENTER)
    session.expect(text("NotTrusted", error="").splitlines()[0].rstrip())
    session.answer("CaSource", ENTER)
    session.answer("ConnectNow", ENTER)
    thumbprint = session.thumbprint()
    assert thumbprint == fingerprint(pki.valid.last)
    session.answer("FetchThumbprint", thumbprint.lower() + ENTER)
    session.expect(text("ConnectionVerified", endpoint=f"127.0.0.1:{adapter.tcp_port}"))

    config = check_migrated(paths, session)
    assert config["transport"]["protocol"] == "tcp"
    assert config["transport"]["port"] == adapter.tcp_port
    assert "server_name" not in config["transport"]
    assert pem_body(config["transport"]["ca_pem"]) == pem_body(pki.ca.read_text())


def test_with_standard_output_redirected_only_progress_and_result_go_there(
        paths, legacy, pki, start_adapter, tmp_path):
    adapter = start_adapter(pki.valid)
    out = tmp_path / "migration.txt"
    session = Session(paths, "wizard", "migrate", "--from", str(legacy), stdout=out)
    session.answer("ProbeId", ENTER)
    session.answer("ConnectionType", ENTER)
    session.answer("CoreServerFqdn", "127.0.0.1" + ENTER)
    session.answer("AdapterPort", f"{adapter.quic_port}{ENTER}")
    session.answer("CaSource", ENTER)
    session.answer("ConnectNow", ENTER)
    session.answer("FetchThumbprint", session.thumbprint() + ENTER)
    assert session.finish() == 0, session.seen()

    written = out.read_text()
    tokens = ACCESS_TOKEN.findall(written)
    assert len(tokens) == 1 and tokens[0].startswith(LEGACY_ID + ":")
    progress = (text("MigrateIntro", path=str(legacy)) + "\n"
                + text("ConnectionVerified", endpoint=f"127.0.0.1:{adapter.quic_port}") + "\n")
    assert written == progress + expected_result(paths["config"], tokens[0], migrated=True)
    seen = session.seen()
    assert text("MigrateIntro", path=str(legacy)) not in seen
    assert text("ConfigurationWritten", path=str(paths["config"])) not in seen
