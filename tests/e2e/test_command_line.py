"""What the command line decides before anything else runs: help, version and usage errors."""

import pytest

# Each usage error: status 2, nothing on standard output, this first line on standard error.
USAGE_ERRORS = [
    (["check", "--version"], "error: unexpected argument '--version' found"),
    (["prov"], "error: unrecognized subcommand 'prov'"),
    (["-c", "x", "check"], "error: unexpected argument '-c' found"),
    (["identity", "--config-path", "p.toml"],
     "error: 'marlisk identity' requires a subcommand but one was not provided"),
    (["check", "--config-path", ""],
     "error: a value is required for '--config-path <FILE>' but none was supplied"),
    (["check", "--config-path", "a", "--config-path", "b"],
     "error: the argument '--config-path <FILE>' cannot be used multiple times"),
    (["clear", "Config"], "error: invalid value 'Config' for '[ARTIFACT]'"),
    (["clear", "identity"], "error: invalid value 'identity' for '[ARTIFACT]'"),
    (["provision", "--port", "0"], "error: invalid value '0' for '--port <PORT>': "),
    (["provision", "--system-ca", "--ca-thumbprint", "AB"],
     "error: the argument '--system-ca' cannot be used with '--ca-thumbprint <SHA256>'"),
    (["provision", "--name", b"\xff"], "error: invalid UTF-8 was detected in one or more arguments"),
]


@pytest.mark.parametrize("args,first_line", USAGE_ERRORS, ids=lambda v: repr(v)[:40])
def test_usage_errors_end_with_status_2(marlisk, args, first_line):
    # The bad log directive shows that nothing after the parser ran.
    run = marlisk(*args, with_paths=False, MARLISK_LOG="nonsense=loud")
    assert (run.status, run.stdout) == (2, b"")
    assert run.err.splitlines()[0].startswith(first_line), run.err
    assert "ignoring" not in run.err


def test_no_argument_prints_help_as_a_usage_error(marlisk):
    run = marlisk(with_paths=False)
    assert (run.status, run.stdout) == (2, b"")
    assert run.err.startswith("Marlisk - provision the Ostrel Probe for Quarn\n")
    assert "Usage: marlisk [OPTIONS] <COMMAND>" in run.err


def test_help_lists_the_commands_in_order_without_clear(marlisk):
    run = marlisk("--help", with_paths=False, MARLISK_LOG="nonsense=loud")
    assert (run.status, run.stderr) == (0, b"")
    lines = run.out.splitlines()
    section = lines[lines.index("Commands:") + 1:]
    # A description that wraps continues on lines indented further than the names.
    entries = section[: section.index("")]
    names = [line.split()[0] for line in entries if not line.startswith("   ")]
    assert names == ["wizard", "provision", "identity", "config-template", "check", "help"]


def test_clear_still_has_its_help(marlisk):
    run = marlisk("clear", "--help", with_paths=False)
    assert run.status == 0
    assert "identity-key" in run.out and "config" in run.out


def test_version(marlisk):
    run = marlisk("--version", with_paths=False, MARLISK_LOG="nonsense=loud")
    assert (run.status, run.out, run.stderr) == (0, "marlisk 4.2.1\n", b"")
