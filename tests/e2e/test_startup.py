"""Start-up around the command: the log filter's notices and the report of a failed command."""

import pytest

from conftest import clean_environment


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
