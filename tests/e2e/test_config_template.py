"""`config-template`: the documented configuration example, byte for byte."""

import os

import pexpect
import pytest

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.program import clean_environment

TEMPLATE_LINES = [
    '# velkor configuration',
    '#',
    '# Absent keys take their defaults. The probe rejects unknown keys.',
    '# Validate with `marlisk check`.',
    '',
    '# Probe ID (UUID). Mandatory.',
    '# Quarn identifies the probe by this ID. Keep it for the lifetime of the probe:',
    '# for a new ID, Quarn creates a new probe in the device tree.',
    'id = "4a2d87ee-1dcd-4032-8483-bfe708c20471"',
    '',
    '# Probe name in Quarn. Default: ostrel-probe@<hostname>.',
    '#name = "ostrel-probe"',
    '',
    '[transport]',
    '# quic | tcp. Default: quic.',
    '#protocol = "quic"',
    '',
    '# Quarn host: DNS name, IPv4 address, or IPv6 address in brackets',
    '# ("[2001:db8::1]"). No port. Mandatory.',
    'address = "quarn.example.com"',
    '',
    '# Default: 23563.',
    '#port = 23563',
    '',
    '# DNS name that the server certificate lists as a subject alternative name',
    '# (SAN). The probe sends this name in the TLS handshake (SNI) and verifies the',
    '# certificate against it. Default: `address`.',
    '# Set it when the certificate does not list `address`, for example an IP',
    '# address, a short name, a CNAME, or a NAT or load balancer address.',
    '#server_name = "quarn.example.com"',
    '',
    '# Time limit per authentication step, 1 to 10 seconds. Default: 5.',
    '# Increase it when one round trip to the Quarn host takes longer.',
    '#auth_per_step_seconds = 5',
    '',
    '# CA certificates (PEM) that the server certificate must chain to. Add several',
    '# blocks to trust an old and a new CA during a CA change. Default: the system',
    '# certificate store; the probe then trusts every CA in it.',
    "# ca_pem = '''",
    '# -----BEGIN CERTIFICATE-----',
    '# ...',
    '# -----END CERTIFICATE-----',
    "# '''",
    '',
    '[vova]',
    '# Absolute path to the Monitoring modules directory.',
    '#dir = "/opt/hollvik/ostrelprobe/monitoringmodules"',
    '',
    '[logging]',
    '# Levels: off | error | warn | info | debug | trace.',
    '# Standard output. Default: info. The probe turns it off under systemd while',
    '# journald is on.',
    '#console = "info"',
    '# Log files, Windows only (%ProgramData%\\Hollvik\\quarn_probe\\logs). Default: info.',
    '#file = "info"',
    '# journald, Linux only. Default: info.',
    '# Example: journalctl VELKOR_JOB_ID=sensor<sensor ID>',
    '#journald = "info"',
]
TEMPLATE = ("\n".join(TEMPLATE_LINES) + "\n").encode()


def test_template_redirected_to_a_file_is_the_template(marlisk, tmp_path):
    target = tmp_path / "template.toml"
    with open(target, "wb") as out:
        run = marlisk("config-template", stdout=out)
    assert (run.status, run.stderr) == (0, b"")
    assert len(TEMPLATE_LINES) == 58
    assert target.read_bytes() == TEMPLATE


@pytest.mark.parametrize(
    "locale",
    [
        {"LANG": "de_DE.UTF-8"},
        {"LANGUAGE": "es:de", "LC_ALL": "es_ES.UTF-8"},
        {"LC_MESSAGES": "C"},
        {"LANGUAGE": ":"},
    ],
)
def test_template_is_english_in_every_locale(marlisk, locale):
    run = marlisk("config-template", **locale)
    assert (run.status, run.stdout, run.stderr) == (0, TEMPLATE, b"")


def test_template_on_a_terminal_is_the_same_text(marlisk):
    program, *args = marlisk.command("config-template")
    child = pexpect.spawn(
        program,
        args,
        env=clean_environment(TERM="dumb"),
        timeout=PATIENCE_SECONDS,
    )
    output = child.read()
    child.close()
    assert child.exitstatus == 0
    # The terminal turns each newline into CR LF.
    assert output.replace(b"\r\n", b"\n") == TEMPLATE


def test_paths_given_are_neither_read_nor_written(marlisk, paths, tmp_path):
    # Opening a FIFO without a writer blocks, so any read of these paths hangs the run.
    os.mkfifo(paths["config"])
    os.mkfifo(paths["secret"])
    before = sorted(p.name for p in tmp_path.iterdir())
    run = marlisk("config-template")
    assert (run.status, run.stdout) == (0, TEMPLATE)
    assert sorted(p.name for p in tmp_path.iterdir()) == before

    # Global options after the subcommand are accepted too.
    elsewhere = tmp_path / "missing" / "probe.toml"
    run = marlisk("config-template", "--config-path", elsewhere, with_paths=False)
    assert (run.status, run.stdout) == (0, TEMPLATE)
    assert not elsewhere.parent.exists()


def test_a_failed_write_is_an_error(marlisk):
    with open("/dev/full", "wb") as full:
        run = marlisk("config-template", stdout=full)
    assert run.status == 1
    assert run.err == (
        "Error: could not write the template to standard output: "
        "No space left on device (os error 28)\n"
    )
