"""`identity show` and `identity rotate-key`: tokens, key files, languages, errors and hints."""

import os
import re
import signal
import stat
import subprocess
from pathlib import Path

import pytest

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.config_lock import World, await_waiting, held_lock
from marlisk_testing.program import TERMINAL, UNPRIVILEGED, Run
from marlisk_testing.signals import HeldRenames, temp_files

PROBE_ID = "7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f"
OTHER_PROBE_ID = "0c9e2f4a-6b1d-4e3f-8a5c-7d9b1e2f3a4b"
CONFIG = f'id = "{PROBE_ID}"\n\n[transport]\naddress = "quarn.example.com"\n'

ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"

ACCESS_TOKEN = {
    "en": "Access Token (probe ID:public key):\n{}\n\nEnter the access token in the Quarn web "
    "interface via “Setup” | “System Administration” | “Probes” | “Ostrel Probes” | "
    "“Access Tokens”.",
    "de": "Zugriffstoken (Probe-ID:öffentlicher Schlüssel):\n{}\n\nGeben Sie das Zugriffstoken in "
    "der Quarn-Weboberfläche unter “Setup” | “Systemverwaltung” | “Probes” | “Ostrel Probes” | "
    "“Zugriffstoken” ein.",
    "es": "Token de acceso (ID de sonda:clave pública):\n{}\n\nIntroduzca el token de acceso en la "
    "interfaz web de Quarn en «Setup» | «System Administration» | «Probes» | «Ostrel Probes» | "
    "«Access Tokens».",
}
NEW_TOKEN_NEEDED = {
    "en": "The probe cannot connect until the new access token is added to the access token list "
    "in Quarn.",
    "de": "Die Probe kann sich erst verbinden, wenn das neue Zugriffstoken in Quarn zur Liste der "
    "Zugriffstoken hinzugefügt wurde.",
    "es": "La sonda no puede conectarse hasta que el nuevo token de acceso se añada a la lista de "
    "tokens de acceso en Quarn.",
}
RUN_AS_ROOT = {
    "en": "Run it again as root, for example with sudo.",
    "de": "Führen Sie den Befehl erneut als root aus, zum Beispiel mit sudo.",
}


def token_of_key_file(path: Path, probe_id: str = PROBE_ID) -> str:
    """The access token of a key file, derived here with OpenSSL's Ed25519."""
    seed = path.read_bytes()
    assert len(seed) == 32
    pkcs8 = bytes.fromhex("302e020100300506032b657004220420") + seed
    public = subprocess.run(
        ["openssl", "pkey", "-inform", "DER", "-pubout", "-outform", "DER"],
        input=pkcs8, capture_output=True, check=True,
    ).stdout[-32:]
    value = int.from_bytes(public, "big")
    text = "".join(ALPHABET[((value << 4) >> (5 * (51 - i))) & 31] for i in range(52))
    return f"{probe_id}:{text}{(ALPHABET + '*~$=U')[value % 37]}"


def rotated_token(run: Run) -> str:
    assert (run.status, run.err) == (0, "")
    lines = run.out.split("\n")
    assert len(lines[1]) == 90
    return lines[1]


@pytest.fixture
def configured(paths):
    paths["config"].write_text(CONFIG)
    return paths


def test_rotate_key_writes_a_key_whose_token_it_prints_and_show_prints_again(marlisk, configured):
    rotated = marlisk("identity", "rotate-key")
    token = rotated_token(rotated)
    assert rotated.out == ACCESS_TOKEN["en"].format(token) + "\n" + NEW_TOKEN_NEEDED["en"] + "\n"

    key = configured["secret"]
    assert stat.S_IMODE(key.stat().st_mode) == 0o440
    assert token == token_of_key_file(key)
    assert configured["config"].read_text() == CONFIG

    shown = marlisk("identity", "show")
    assert (shown.status, shown.out, shown.err) == (0, token + "\n", "")


def test_a_signal_during_the_key_write_ends_the_run_before_the_token(marlisk, configured):
    old = bytes(range(32))
    configured["secret"].write_bytes(old)
    with HeldRenames(marlisk, configured["secret"].parent, "identity", "rotate-key") as run:
        run.wait_for_temp_file()
        run.signal(signal.SIGHUP)
        run.release()
        rotated = run.finish()
    assert rotated.status == -signal.SIGHUP, rotated.err
    assert temp_files(configured["secret"].parent) == []
    # The new key is in place, whole, but its token is never printed: the run ends at the rename.
    new = configured["secret"].read_bytes()
    assert len(new) == 32 and new != old
    assert stat.S_IMODE(configured["secret"].stat().st_mode) == 0o440
    assert rotated.out == ""


def test_show_prints_the_same_single_line_at_a_terminal(marlisk, configured):
    token = rotated_token(marlisk("identity", "rotate-key"))
    shown = marlisk("identity", "show", stdout=TERMINAL)
    assert shown.status == 0
    assert shown.out == token + "\n"


def test_a_token_that_cannot_be_printed_is_an_error(marlisk, configured):
    """The new key is written before its token is printed: a reader that went away must not make
    the token vanish without a word."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        rotated = marlisk("identity", "rotate-key", stdout=write_end)
    finally:
        os.close(write_end)
    assert (rotated.status, rotated.err) == (
        1, "Error: could not write the access token to standard output: Broken pipe (os error 32)\n")
    assert configured["secret"].exists()


def test_each_rotation_gives_a_new_token_for_the_same_probe(marlisk, configured):
    first = rotated_token(marlisk("identity", "rotate-key"))
    second = rotated_token(marlisk("identity", "rotate-key"))
    assert first != second
    assert first.split(":")[0] == second.split(":")[0] == PROBE_ID
    assert marlisk("identity", "show").out == second + "\n"


def test_rotate_key_waits_for_a_run_on_the_same_configuration(marlisk, configured):
    # It reads the probe id only once the other run is done with the configuration and the key.
    with held_lock(configured["config"]):
        run = marlisk.start("identity", "rotate-key",
                            MARLISK_LOG="velkor_provisioning::platform=debug")
        await_waiting(run, configured["config"])
        assert not configured["secret"].exists()
        configured["config"].write_text(CONFIG.replace(PROBE_ID, OTHER_PROBE_ID))
    out, _ = run.communicate(timeout=PATIENCE_SECONDS)
    assert run.returncode == 0
    assert out.decode().split("\n")[1] == token_of_key_file(configured["secret"], OTHER_PROBE_ID)


@pytest.mark.parametrize("language,lang", [("de", "de_DE.UTF-8"), ("es", "es_ES.UTF-8"),
                                           ("en", "en_US.UTF-8")])
def test_rotate_key_speaks_the_users_language(marlisk, configured, language, lang):
    rotated = marlisk("identity", "rotate-key", LANG=lang)
    token = rotated_token(rotated)
    assert rotated.out == (ACCESS_TOKEN[language].format(token) + "\n"
                           + NEW_TOKEN_NEEDED[language] + "\n")
    assert marlisk("identity", "show", LANG=lang).out == token + "\n"


@pytest.mark.parametrize("command", ["show", "rotate-key"])
def test_a_missing_configuration_stops_before_the_key(marlisk, paths, command):
    run = marlisk("identity", command)
    assert (run.status, run.out) == (1, "")
    assert run.err == f"Error: there is no configuration at {paths['config']}\n"
    assert not paths["secret"].exists()


def test_an_invalid_configuration_shows_every_problem(marlisk, paths):
    paths["config"].write_text(
        'id = "00000000-0000-0000-0000-000000000000"\nname = ""\ncolour = "blue"\n[transport]\n')
    run = marlisk("identity", "rotate-key")
    assert (run.status, run.out) == (1, "")
    assert run.err == (
        f"Error: {paths['config']}: invalid configuration:\n"
        "  - `id` must not be the nil UUID\n"
        "  - `name` must not be empty\n"
        "  - missing mandatory key `transport.address`\n"
        "  - unknown key `colour`\n")
    assert not paths["secret"].exists()


def test_show_without_a_key_file(marlisk, configured):
    run = marlisk("identity", "show")
    assert (run.status, run.out) == (1, "")
    assert run.err == f"Error: no probe identity exists at {configured['secret']}\n"


def test_a_key_with_a_line_end_is_refused_without_a_hint(marlisk, configured):
    key = configured["secret"]
    key.write_bytes(bytes(range(32)) + b"\n")
    run = marlisk("identity", "show")
    assert (run.status, run.out) == (1, "")
    assert run.err == (f"Error: could not read the probe identity at {key}: signing-key file "
                       f"{key} must be exactly 32 bytes, found 33\n")


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run marlisk as another user")
@pytest.mark.parametrize("language,lang", [("en", "C"), ("de", "de_DE.UTF-8")])
def test_denied_key_file_access_ends_with_the_root_hint(marlisk, shared_dir, language, lang):
    config = shared_dir / "quarn-probe.toml"
    config.write_text(CONFIG)
    config.chmod(0o644)
    key = shared_dir / "probe-identity.key"
    paths = ["--config-path", config, "--secret-path", key]
    marlisk(*paths, "identity", "rotate-key", with_paths=False)
    old_seed = key.read_bytes()

    shown = marlisk(*paths, "identity", "show", with_paths=False, wrapper=UNPRIVILEGED, LANG=lang)
    assert (shown.status, shown.out) == (1, "")
    assert shown.err == (
        f"Error: could not read the probe identity at {key}: read signing-key file {key}: "
        f"Permission denied (os error 13)\n\n{RUN_AS_ROOT[language]}\n")

    with World(session=True, own_tmp=False) as world:
        rotated = marlisk(*paths, "identity", "rotate-key", with_paths=False,
                          wrapper=world.wrapper, LANG=lang)
    assert (rotated.status, rotated.out) == (1, "")
    assert re.fullmatch(
        re.escape(f"Error: could not generate the probe identity at {key}: create temp file in "
                  f"{key}: Permission denied (os error 13) at path \"{shared_dir}/.velkor-")
        + r"[A-Za-z0-9]{6}" + re.escape(f"\"\n\n{RUN_AS_ROOT[language]}\n"),
        rotated.err), rotated.err
    assert key.read_bytes() == old_seed


def test_a_failed_key_write_is_logged_at_debug_level(marlisk, configured, tmp_path):
    blocker = tmp_path / "not-a-directory"
    blocker.write_text("")
    key = blocker / "probe-identity.key"
    cause = f"create {blocker}: File exists (os error 17)"
    args = ["--config-path", configured["config"], "--secret-path", key, "identity", "rotate-key"]

    quiet = marlisk(*args, with_paths=False)
    assert quiet.err == f"Error: could not generate the probe identity at {key}: {cause}\n"

    logged = marlisk(*args, with_paths=False, MARLISK_LOG="velkor_provisioning::platform=debug")
    assert (logged.status, logged.out) == (1, "")
    lines = logged.err.splitlines()
    assert re.fullmatch(r"\S+ DEBUG velkor_provisioning::platform: write failed "
                        + re.escape(f"path={key} error={cause}"), lines[0]), lines[0]
    assert lines[1:] == [f"Error: could not generate the probe identity at {key}: {cause}"]
