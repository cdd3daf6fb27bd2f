"""Start-up around the command: the log filter's notices and the report of a failed command."""

import pytest

from conftest import clean_environment

# Commands whose runner this build does not have: each fails plainly, never pretends to work.
UNAVAILABLE = [
    (["wizard"], "wizard"),
    (["wizard", "migrate", "--from", "/nonexistent/config.yaml"], "wizard migrate"),
]


@pytest.mark.parametrize("args,command", UNAVAILABLE, ids=[" ".join(a) for a, _ in UNAVAILABLE])
def test_unavailable_commands_fail_with_an_error_line(marlisk, paths, args, command):
    run = marlisk(*args)
    assert (run.status, run.stdout) == (1, b"")
    assert run.err == f"Error: the `{command}` command is not available in this version yet\n"
    assert not paths["config"].exists() and not paths["secret"].exists()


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
