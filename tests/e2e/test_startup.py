"""Start-up around the command: the log filter's notices and the report of a failed command."""

import os
import subprocess
import tomllib

import pytest

from marlisk_testing import ACCESS_TOKEN
from marlisk_testing.program import clean_environment


def test_unparsable_log_directives_are_reported_and_skipped(marlisk):
    run = marlisk("check", MARLISK_LOG=",velkor=loud,,marlisk=debug,=info,a b")
    assert run.status == 1
    lines = run.err.splitlines()
    assert [line.split(":", 1)[0] for line in lines[:3]] == [
        "ignoring `velkor=loud`",
        "ignoring `=info`",
        "ignoring `a b`",
    ]
    assert all(len(line.split(": ", 1)[1]) > 0 for line in lines[:3])
    # The notices come before the command runs.
    assert lines[3:] == ["Error: 2 problem(s) found"]


@pytest.mark.parametrize("value", [b"\xff=loud", b"marlisk=debug,velkor[s{f=x}]=trace,info"])
def test_log_variables_without_notices(marlisk, paths, value):
    # A value that is not UTF-8 counts as empty; directives that parse give no notice.
    environment = {k.encode(): v.encode() for k, v in clean_environment().items()}
    environment[b"MARLISK_LOG"] = value
    run = marlisk("check", env=environment)
    assert run.status == 1
    assert run.err.startswith("Error: ")


@pytest.mark.parametrize("closed", [0, 1, 2], ids=["stdin", "stdout", "stderr"])
def test_a_closed_standard_stream_takes_nothing_of_the_files(marlisk, paths, closed):
    # The debug events of the file writer are what would land in a file opened on a closed stderr,
    # and the token what would land in one opened on a closed stdout.
    streams = {"stdin": subprocess.DEVNULL, "stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams[["stdin", "stdout", "stderr"][closed]] = None
    run = marlisk("provision", "--address", "a.example", "--system-ca",
                  MARLISK_LOG="velkor_provisioning::platform=debug",
                  preexec_fn=lambda: os.close(closed), **streams)
    assert run.status == 0
    assert paths["secret"].stat().st_size == 32
    config = tomllib.loads(paths["config"].read_text())
    assert config["transport"] == {"address": "a.example"}
    if closed != 1:
        assert ACCESS_TOKEN.fullmatch(run.out.strip())


NO_WORKER_THREAD = ("Error: could not start a blocking worker thread: "
                    "Resource temporarily unavailable (os error 11)\n")


def refusing_threads(refused):
    """strace making the kernel refuse thread creation at the given clones ("1+", "3+", "1")."""
    return ["strace", "-f", "-o", "/dev/null", "-e", "trace=clone,clone3",
            "-e", f"inject=clone,clone3:error=EAGAIN:when={refused}"]


# The first thread started is the one that takes signals, the later ones are the workers.
@pytest.mark.parametrize("refused,status", [("1+", 1), ("3+", 0), ("1", 0)],
                         ids=["every thread", "all but the first two", "only the signal thread"])
def test_refused_worker_threads(marlisk, paths, refused, status):
    # Leak checking would need a thread itself.
    run = marlisk("provision", "--address", "a.example", "--system-ca",
                  wrapper=refusing_threads(refused), ASAN_OPTIONS="detect_leaks=0")
    assert run.status == status
    if status == 1:
        assert run.err == NO_WORKER_THREAD
        assert not paths["config"].exists() and not paths["secret"].exists()
    else:
        assert ACCESS_TOKEN.fullmatch(run.out.strip())
        assert paths["secret"].stat().st_size == 32


def test_clear_without_a_worker_thread_reports_it_once_and_removes_nothing(marlisk, paths):
    paths["secret"].write_bytes(bytes(32))
    run = marlisk("clear", "identity-key", wrapper=refusing_threads("1+"),
                  ASAN_OPTIONS="detect_leaks=0")
    assert (run.status, run.out, run.err) == (1, "", NO_WORKER_THREAD)
    assert paths["secret"].exists()
