"""`provision`: the access token and where things were written, the pinned CA, warnings, errors
and hints, against the test adapter on loopback."""

import os
import re
import signal
import stat
import subprocess
import tomllib
from pathlib import Path

import pytest

from marlisk_testing import ACCESS_TOKEN, PATIENCE_SECONDS
from marlisk_testing.certificates import (ADAPTER_NAMES, CertificateAuthority, fingerprint,
                                          self_signed_ca)
from marlisk_testing.config_lock import (UNPRIVILEGED_UID, World, await_waiting, held_lock,
                                         lock_file)
from marlisk_testing.program import TERMINAL, Marlisk
from marlisk_testing.signals import HeldRenames, temp_files

ACCESS_TOKEN_TEXT = (
    "Access Token (probe ID:public key):\n{}\n\nEnter the access token in the Quarn web interface "
    "via “Setup” | “System Administration” | “Probes” | “Ostrel Probes” | “Access Tokens”.")
SERVER_NAME_HINT = ("Set a name the adapter certificate carries with `--server-name <NAME>`. "
                    "Until then the probe cannot connect.")
RUN_AS_ROOT = "Run it again as root, for example with sudo."
MISMATCH = ("the adapter certificate is not valid for other.test; it names adapter.test. Set the "
            "server name to the one Quarn's certificate was issued for")

@pytest.fixture
def adapter(start_adapter, pki):
    return start_adapter(pki.valid)


@pytest.fixture
def to_adapter(adapter, pki):
    """The options that provision this host for the adapter by the CA's thumbprint."""
    return ["provision", "--address", "127.0.0.1", "--port", adapter.quic_port,
            "--ca-thumbprint", fingerprint(pki.ca)]


def test_piped_output_is_the_bare_token_and_the_ca_is_pinned(marlisk, paths, adapter, pki,
                                                              to_adapter):
    run = marlisk(*to_adapter)
    assert (run.status, run.err) == (0, "")
    assert ACCESS_TOKEN.fullmatch(run.out.removesuffix("\n")) and run.out.count("\n") == 1, run.out

    config = paths["config"].read_text()
    probe_id = re.match(r'id = "([0-9a-f-]{36})"\n', config).group(1)
    assert run.out.startswith(probe_id + ":")
    assert '\naddress = "127.0.0.1"\n' in config and f"\nport = {adapter.quic_port}\n" in config
    assert 'ca_pem = """\n' + pki.ca.read_text() + '"""\n' in config
    assert stat.S_IMODE(paths["config"].stat().st_mode) == 0o640
    assert stat.S_IMODE(paths["secret"].stat().st_mode) == 0o440
    assert marlisk("identity", "show").out == run.out

    [fetch] = adapter.records(1)
    assert fetch["close"] == {"kind": "application", "code": 0, "reason": "certificate fetch"}


def test_at_a_terminal_it_says_where_it_wrote_and_keeps_the_key_the_second_time(marlisk, paths,
                                                                                 to_adapter):
    created_lines = [f"Configuration written to: {paths['config']}",
                     f"Created the identity key at {paths['secret']}.", ""]
    kept_lines = [f"Configuration written to: {paths['config']}",
                  f"Kept the identity key at {paths['secret']}; `--force` provisions again with a "
                  "new key and access token.", ""]
    tokens = []
    for expected in (created_lines, kept_lines):
        run = marlisk(*to_adapter, stdout=TERMINAL)
        assert (run.status, run.err) == (0, "")
        lines = run.out.split("\n")
        assert lines[:3] == expected
        token = lines[4]
        assert ACCESS_TOKEN.fullmatch(token), run.out
        assert "\n".join(lines[3:]) == ACCESS_TOKEN_TEXT.format(token) + "\n"
        tokens.append(token)
    assert tokens[0] == tokens[1]


def test_a_name_the_certificate_lacks_is_a_warning_with_the_hint(marlisk, paths, to_adapter):
    run = marlisk(*to_adapter, "--server-name", "other.test")
    assert run.status == 0
    assert ACCESS_TOKEN.fullmatch(run.out.removesuffix("\n"))
    assert run.err == f"\nWarning: {MISMATCH}\n{SERVER_NAME_HINT}\n"
    assert '\nserver_name = "other.test"\n' in paths["config"].read_text()
    assert paths["secret"].exists()


def test_verifying_the_connection_makes_the_mismatch_an_error(marlisk, paths, to_adapter, adapter):
    run = marlisk(*to_adapter, "--server-name", "other.test", "--verify-connection")
    assert (run.status, run.out) == (1, "")
    assert run.err == f"Error: {MISMATCH}\n\n{SERVER_NAME_HINT}\n"
    assert not paths["config"].exists() and not paths["secret"].exists()
    # The chain pinned by the thumbprint was fetched once; no connection test followed.
    assert [r["close"]["reason"] for r in adapter.records(1)] == ["certificate fetch"]


@pytest.mark.parametrize("protocol", ["quic", "tcp"])
def test_verifying_the_connection_tests_it_after_the_one_fetch(marlisk, adapter, pki, protocol):
    port = adapter.quic_port if protocol == "quic" else adapter.tcp_port
    run = marlisk("provision", "--address", "127.0.0.1", "--protocol", protocol, "--port", port,
                  "--ca-thumbprint", fingerprint(pki.ca), "--verify-connection")
    assert (run.status, run.err) == (0, "")
    records = adapter.records(2)
    assert [(r["transport"], r["handshake_completed"]) for r in records] == [(protocol, True)] * 2
    if protocol == "quic":
        assert [r["close"]["reason"] for r in records] == ["certificate fetch", "connection test"]


@pytest.mark.parametrize("protocol", ["quic", "tcp"])
def test_a_ca_certificate_as_the_adapters_own_is_pinned_but_fails_the_connection_test(
        marlisk, paths, start_adapter, tmp_path, protocol):
    own = self_signed_ca(tmp_path, "own", sans=ADAPTER_NAMES)
    adapter = start_adapter(own)
    port = adapter.quic_port if protocol == "quic" else adapter.tcp_port
    handshake = ("QUIC handshake: the cryptographic handshake failed: error 42: "
                 if protocol == "quic" else "TLS handshake: ")
    run = marlisk("provision", "--address", "127.0.0.1", "--protocol", protocol, "--port", port,
                  "--ca-thumbprint", fingerprint(own.pem), "--verify-connection")
    assert (run.status, run.out) == (1, "")
    assert run.err == (
        f"Error: could not reach the adapter at 127.0.0.1:{port}: {handshake}Error in the "
        "certificate verification: the adapter's certificate is a CA certificate "
        "(basicConstraints CA:TRUE), which cannot serve as a server's own certificate\n")
    assert not paths["config"].exists() and not paths["secret"].exists()


@pytest.mark.parametrize("protocol", ["quic", "tcp"])
def test_an_expired_root_still_anchors_a_valid_leaf(marlisk, paths, start_adapter, tmp_path,
                                                    protocol):
    root = CertificateAuthority(tmp_path, expired=True)
    adapter = start_adapter(root.issue("leaf", sans=ADAPTER_NAMES))
    port = adapter.quic_port if protocol == "quic" else adapter.tcp_port
    run = marlisk("provision", "--address", "127.0.0.1", "--protocol", protocol, "--port", port,
                  "--ca-pem-path", root.pem, "--verify-connection")
    assert (run.status, run.err) == (0, "")
    assert paths["config"].exists() and paths["secret"].exists()
    [test] = adapter.records(1)
    assert (test["transport"], test["handshake_completed"]) == (protocol, True)


@pytest.mark.parametrize("args,error", [
    (["--address", "quarn.example.com", "--system-ca", "--name", "   "],
     "the probe name must not be empty"),
    ([], "there is no usable configuration to keep the address from: give it with "
         "`--address <Quarn host>`"),
], ids=["blank name", "no address"])
def test_refused_requests_write_nothing(marlisk, paths, args, error):
    run = marlisk("provision", *args)
    assert (run.status, run.out, run.err) == (1, "", f"Error: {error}\n")
    assert not paths["config"].exists() and not paths["secret"].exists()


def test_force_over_an_unusable_configuration_logs_the_replacement_first(marlisk, paths):
    paths["config"].write_text("not a configuration\n")
    run = marlisk("provision", "--force", "--address", "quarn.example.com", "--system-ca",
                  stderr=subprocess.STDOUT)
    assert run.status == 0
    output = run.out
    assert re.match(r"\S+ +WARN velkor_provisioning::platform: replacing an unusable config "
                    + re.escape(f"error={paths['config']}: invalid configuration:\n"), output), output
    token = output.rstrip("\n").rsplit("\n", 1)[1]
    assert ACCESS_TOKEN.fullmatch(token)
    assert paths["config"].read_text().endswith('[transport]\naddress = "quarn.example.com"\n')


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run marlisk as another user")
def test_a_denied_configuration_write_ends_with_the_root_hint(marlisk, shared_dir):
    config = shared_dir / "quarn-probe.toml"
    key = shared_dir / "probe-identity.key"
    with World(session=True, own_tmp=False) as world:
        run = marlisk("--config-path", config, "--secret-path", key, "provision", "--address",
                      "quarn.example.com", "--system-ca", with_paths=False, wrapper=world.wrapper)
    assert (run.status, run.out) == (1, "")
    assert re.fullmatch(
        re.escape(f"Error: could not write the configuration to {config}: create temp file in "
                  f"{config}: Permission denied (os error 13) at path \"{shared_dir}/.velkor-")
        + r"[A-Za-z0-9]{6}" + re.escape(f"\"\n\n{RUN_AS_ROOT}\n"), run.err), run.err
    assert not config.exists() and not key.exists()


def _byte_list(line: str) -> str:
    return "[" + ", ".join(str(b) for b in line.encode()) + "]"


@pytest.mark.parametrize("route", ["--ca-pem", "--ca-pem-path", "ca_pem in the configuration"])
def test_a_begin_line_ending_in_a_tab_is_an_illegal_section_start(marlisk, paths, pki, tmp_path,
                                                                   route):
    begin = "-----BEGIN CERTIFICATE-----\t"
    text = begin + "\n" + pki.ca.read_text().split("\n", 1)[1]
    refused = "malformed PEM: illegal section start: " + _byte_list(begin)
    if route == "--ca-pem":
        run = marlisk("provision", "--address", "adapter.test", "--ca-pem", text)
        assert run.status == 2
        assert f"for '--ca-pem <PEM>': {refused}\n" in run.err
    elif route == "--ca-pem-path":
        (tmp_path / "tab.pem").write_text(text)
        run = marlisk("provision", "--address", "adapter.test", "--ca-pem-path",
                      tmp_path / "tab.pem")
        assert (run.status, run.out, run.err) == (1, "",
                                                  f"Error: {tmp_path / 'tab.pem'}: {refused}\n")
    else:
        paths["config"].write_text('id = "7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f"\n[transport]\n'
                                   f'address = "adapter.test"\nca_pem = """\n{text}"""\n')
        run = marlisk("check")
        assert run.status == 1
        assert f"- {paths['config']}: `transport.ca_pem`: {refused}\n" in run.out
        return
    assert not paths["config"].exists() and not paths["secret"].exists()


TOO_LARGE = "the file is larger than 16 MiB, the most that is read of one file"


@pytest.mark.parametrize("option,error", [
    ("--config-path", "could not read the configuration at /dev/zero: "),
    ("--secret-path", "could not read the probe identity at /dev/zero: read signing-key file "
                      "/dev/zero: "),
    ("--ca-pem-path", "could not read the CA certificate /dev/zero: "),
    ("--migrate-from", "could not read the 3.x configuration /dev/zero: "),
])
def test_a_file_that_never_ends_is_refused_at_the_bound(marlisk, paths, option, error):
    arguments = {"config": paths["config"], "secret": paths["secret"]}
    if option == "--config-path":
        arguments["config"] = "/dev/zero"
    if option == "--secret-path":
        arguments["secret"] = "/dev/zero"
    provision = ["provision", "--address", "a.example"]
    provision += [option, "/dev/zero"] if option in ("--ca-pem-path", "--migrate-from") else []
    provision += [] if option == "--ca-pem-path" else ["--system-ca"]
    run = marlisk("--config-path", arguments["config"], "--secret-path", arguments["secret"],
                  *provision, with_paths=False)
    assert run.status == 1
    assert run.err.startswith(f"Error: {error}{TOO_LARGE}\n")
    assert not paths["config"].exists() and not paths["secret"].exists()


def test_a_ca_file_read_from_a_pipe_is_pinned(marlisk, paths, pki):
    read, write = os.pipe()
    with os.fdopen(write, "wb") as pipe:
        pipe.write(pki.ca.read_bytes())
    try:
        run = marlisk("provision", "--address", "adapter.test", "--ca-pem-path", f"/dev/fd/{read}",
                      pass_fds=[read])
    finally:
        os.close(read)
    assert (run.status, run.stderr) == (0, b"")
    assert 'ca_pem = """\n' + pki.ca.read_text() + '"""\n' in paths["config"].read_text()


def test_runs_at_once_on_fresh_paths_take_turns_and_print_one_token(tmp_path):
    # Each later run finds the first one's configuration and key and keeps both, as it would have
    # a moment later; without turns each would print its own token over files of mixed runs.
    for round_number in range(15):
        directory = tmp_path / f"round-{round_number}"
        config, secret = directory / "etc" / "quarn-probe.toml", directory / "lib" / "probe.key"
        this_round = Marlisk({"config": config, "secret": secret})
        runs = [this_round.start("provision", "--address", "a.example", "--system-ca")
                for _ in range(8)]
        tokens = set()
        for run in runs:
            out, err = run.communicate(timeout=PATIENCE_SECONDS)
            assert (run.returncode, err) == (0, b"")
            tokens.add(out.decode().strip())
        shown = this_round("identity", "show")
        assert shown.status == 0
        assert tokens == {shown.out.strip()}, f"round {round_number}"


def test_mixed_runs_at_once_on_a_fresh_nested_path_never_go_on_unlocked(tmp_path):
    # Half of them are refused before they write anything; none of them may leave another without
    # its lock, and every token printed is the one of the files.
    for round_number in range(10):
        directory = tmp_path / f"round-{round_number}"
        this_round = Marlisk({"config": directory / "x" / "y" / "c.toml",
                              "secret": directory / "kk" / "k.key"})
        runs = [this_round.start("provision", *(["--address", "a.example"] if i % 2 else []),
                                 "--system-ca")
                for i in range(8)]
        tokens = set()
        for run in runs:
            out, err = run.communicate(timeout=PATIENCE_SECONDS)
            assert b"without a lock" not in err
            if run.returncode == 0:
                tokens.add(out.decode().strip())
            else:
                assert b"Error: there is no usable configuration to keep the address from" in err
        shown = this_round("identity", "show")
        assert shown.status == 0
        assert tokens == {shown.out.strip()}, f"round {round_number}"


def _rounds_as_another_user(world: World, rounds: int, runtime_dir: Path | None = None):
    """Rounds of 8 runs at once as the unprivileged user on a fresh nested path of `world`, half of
    them with XDG_RUNTIME_DIR set to `runtime_dir` when it is given: every run succeeds without a
    word, and every token printed is the one of the files."""
    for round_number in range(rounds):
        directory = world.WORK / f"round-{round_number}"
        this_round = Marlisk({"config": directory / "x" / "y" / "c.toml",
                              "secret": directory / "kk" / "k.key"})
        runs = [this_round.start("provision", "--address", "a.example", "--system-ca",
                                 wrapper=world.wrapper,
                                 **({"XDG_RUNTIME_DIR": str(runtime_dir)}
                                    if runtime_dir and i % 2 else {}))
                for i in range(8)]
        tokens = set()
        for run in runs:
            out, err = run.communicate(timeout=PATIENCE_SECONDS)
            assert (run.returncode, err) == (0, b""), f"round {round_number}"
            tokens.add(out.decode().strip())
        shown = this_round("identity", "show", wrapper=world.wrapper)
        assert shown.status == 0
        assert tokens == {shown.out.strip()}, f"round {round_number}"


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to make a world for another user")
def test_runs_of_a_user_with_and_without_a_runtime_variable_take_one_lock():
    # From a login shell the variable is set, from cron it is not: the lock must not follow it.
    with World(session=True) as world:
        runtime_dir = world.WORK / "runtime"
        world.outside(runtime_dir).mkdir(mode=0o700)
        os.chown(world.outside(runtime_dir), UNPRIVILEGED_UID, UNPRIVILEGED_UID)
        _rounds_as_another_user(world, 5, runtime_dir)
        assert stat.S_IMODE(world.outside(world.SESSION / "marlisk").stat().st_mode) == 0o700
        assert list(world.outside(runtime_dir).iterdir()) == []


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to make a world for another user")
def test_a_lock_place_in_tmp_that_another_user_made_first_takes_no_lock_away():
    # Without a session directory the lock lies in the home directory that the password database
    # names, where no other user can make anything first.
    with World(home=True, squatter=UNPRIVILEGED_UID - 1) as world:
        _rounds_as_another_user(world, 5)
        cache = world.outside(world.home / ".cache")
        assert stat.S_IMODE(cache.stat().st_mode) == 0o700
        assert stat.S_IMODE((cache / "marlisk").stat().st_mode) == 0o700
        # Each run removed its lock file as it let go.
        assert list((cache / "marlisk").iterdir()) == []
        assert list(world.outside(Path(f"/tmp/marlisk-{UNPRIVILEGED_UID}")).iterdir()) == []


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to make a world for another user")
def test_a_user_with_no_place_for_a_lock_goes_on_after_a_warning():
    with World() as world:
        config = world.WORK / "c.toml"
        run = Marlisk({"config": config, "secret": world.WORK / "k.key"})(
            "provision", "--address", "a.example", "--system-ca", wrapper=world.wrapper)
        assert run.status == 0 and ACCESS_TOKEN.fullmatch(run.out.strip()), run.err
        assert re.fullmatch(
            r"\S+ +WARN velkor_provisioning::platform: running without a lock "
            + re.escape(f"path={config} error=No such file or directory (os error 2) at path "
                        f"\"{world.home}\"") + "\n", run.err), run.err


@pytest.mark.parametrize("failure", ["no address", "refused fetch"])
def test_a_run_that_fails_before_it_writes_makes_no_directory(tmp_path, refusing_port, failure):
    existing = tmp_path / "etc"
    existing.mkdir()
    config = existing / "new" / "sub" / "c.toml"
    arguments = {
        "no address": ["--system-ca"],
        "refused fetch": ["--address", "127.0.0.1", "--protocol", "tcp", "--port", refusing_port,
                          "--ca-thumbprint", "AB:CD"],
    }[failure]
    refused_as = {
        "no address": "Error: there is no usable configuration to keep the address from",
        "refused fetch": f"Error: could not reach the adapter at 127.0.0.1:{refusing_port}: "
                         f"connect to 127.0.0.1:{refusing_port}: Connection refused",
    }[failure]
    run = Marlisk({"config": config, "secret": tmp_path / "lib" / "k.key"})("provision",
                                                                           *arguments)
    assert (run.status, run.out) == (1, "") and run.err.startswith(refused_as), run.err
    assert list(tmp_path.rglob("*")) == [existing]


@pytest.mark.parametrize("too_long", ["file", "directory"])
def test_a_name_too_long_fails_in_the_write_with_its_own_error(tmp_path, too_long):
    # Nothing is made before the configuration is read, so the read finds no file and the write
    # says what is wrong; the directories made so far stay.
    name = "x" * 300
    config = (tmp_path / "new" / name if too_long == "file"
              else tmp_path / "new" / name / "c.toml")
    run = Marlisk({"config": config, "secret": tmp_path / "k.key"})("provision", "--address",
                                                                     "a.example", "--system-ca")
    step = (f"rename temp file to {config}" if too_long == "file"
            else f"create {config.parent}")
    assert (run.status, run.out) == (1, "")
    assert run.err.startswith(f"Error: could not write the configuration to {config}: {step}: "
                              "File name too long (os error 36)"), run.err
    assert [p.name for p in tmp_path.rglob("*")] == ["new"]


SILENT_NAME_SERVERS = """
import signal, socket
servers = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(3)]
for number, server in enumerate(servers, start=1):
    server.bind((f"127.0.0.{number}", 53))
print("ready", flush=True)
signal.pause()
"""

# In network, mount and process namespaces of its own: loopback up, three name servers that read
# every query and never answer, and an /etc/resolv.conf of its own that names them; the command
# then replaces the shell, and its end ends the name servers with the namespace.
IN_A_WORLD_OF_SILENT_NAME_SERVERS = """
set -e
ip link set lo up
mkfifo "$WORLD/ready"
python3 "$WORLD/silent.py" > "$WORLD/ready" &
read _ < "$WORLD/ready"
mount --bind "$WORLD/resolv.conf" /etc/resolv.conf
exec "$@"
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root for namespaces of its own")
def test_a_look_up_that_never_ends_does_not_hold_the_process_after_its_limit(marlisk, tmp_path):
    # The resolver would go on for 3 servers x 5 attempts x 30 s, far beyond the guard: only a
    # process that leaves the look-up behind ends within it. This waits out the program's own
    # 15-second limit in real time: the program has no clock that a test could move.
    (tmp_path / "silent.py").write_text(SILENT_NAME_SERVERS)
    (tmp_path / "resolv.conf").write_text(
        "nameserver 127.0.0.1\nnameserver 127.0.0.2\nnameserver 127.0.0.3\n"
        "options timeout:30 attempts:5\n")
    world = ["unshare", "--net", "--mount", "--propagation", "private", "--pid", "--fork",
             "--kill-child", "sh", "-c", IN_A_WORLD_OF_SILENT_NAME_SERVERS, "sh"]
    run = marlisk("provision", "--address", "adapter.example", "--ca-thumbprint", "AA:BB",
                  wrapper=world, PATH="/usr/sbin:/usr/bin:/sbin:/bin", WORLD=str(tmp_path))
    assert (run.status, run.out) == (1, "")
    assert run.err == ("Error: could not reach the adapter at adapter.example:23563: certificate "
                       "fetch timed out after 15s - no response from this address\n")


def test_a_key_that_cannot_be_written_leaves_the_configuration_written_before_it(tmp_path):
    config = tmp_path / "etc" / "new" / "quarn-probe.toml"
    key = tmp_path / "lib" / "k.key"
    # A dangling link where the key's directory would be made: it can be neither made nor used.
    key.parent.symlink_to(tmp_path / "nowhere")
    run = Marlisk({"config": config, "secret": key})("provision", "--address", "a.example",
                                                     "--system-ca")
    assert run.status == 1
    assert run.err.startswith(f"Error: could not generate the probe identity at {key}: create "
                              f"{key.parent}: File exists (os error 17)"), run.err
    assert re.match(r'id = "[0-9a-f-]{36}"\n', config.read_text())


def test_a_run_that_waits_for_another_says_so_and_goes_on_once_it_ends(tmp_path):
    config = tmp_path / "etc" / "quarn-probe.toml"
    this = Marlisk({"config": config, "secret": tmp_path / "k.key"})
    with held_lock(config):
        run = this.start("provision", "--address", "a.example", "--system-ca",
                         MARLISK_LOG="velkor_provisioning::platform=debug")
        await_waiting(run, config)
        assert not config.parent.exists()
    out, _ = run.communicate(timeout=PATIENCE_SECONDS)
    assert run.returncode == 0 and ACCESS_TOKEN.fullmatch(out.decode().strip()), out
    assert not lock_file(config).exists()


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=lambda number: number.name)
def test_a_signal_during_a_write_ends_the_run_once_the_file_is_renamed(marlisk, paths, number):
    with HeldRenames(marlisk, paths["config"].parent, "provision", "--address", "a.example",
                     "--system-ca") as run:
        run.wait_for_temp_file()  # the configuration's
        run.signal(number)
        run.release()
        result = run.finish()
    assert result.status == -number, result.err
    assert temp_files(paths["config"].parent) == []
    # The configuration's rename was under way and completes; the key's write, which comes after
    # the signal, never begins, and nothing is printed.
    assert tomllib.loads(paths["config"].read_text())["transport"] == {"address": "a.example"}
    assert not paths["secret"].exists()
    assert result.out == ""
    # Its lock file goes with it, as at the end of a run that no signal ends.
    assert not lock_file(paths["config"]).exists()
