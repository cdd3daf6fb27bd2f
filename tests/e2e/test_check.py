"""`check`: findings of the offline check, warnings on standard error, problems on standard output."""

import subprocess

import pytest

from marlisk_testing.certificates import CertificateAuthority

PROBE_ID = "7f1d5c3e-2b4a-4c8e-9f00-1a2b3c4d5e6f"
PASSED = {
    "C": "OK: the configuration and identity key are valid.\n",
    "de_DE.UTF-8": "OK: Konfiguration und Identitätsschlüssel sind gültig.\n",
    "es_ES.UTF-8": "OK: la configuración y la clave de identidad son válidas.\n",
}


@pytest.fixture(scope="module")
def ca_pem(tmp_path_factory) -> str:
    """A CA certificate to pin, so that no finding depends on the host's trust store."""
    return CertificateAuthority(tmp_path_factory.mktemp("ca"), "Check CA").pem.read_text()


@pytest.fixture
def provisioned(paths, ca_pem):
    """A valid configuration that pins its CA, and a key file of mode 0440."""
    paths["config"].write_text(
        f'id = "{PROBE_ID}"\n\n[transport]\naddress = "quarn.example.com"\n'
        f'ca_pem = """\n{ca_pem}"""\n')
    paths["secret"].write_bytes(bytes(range(32)))
    paths["secret"].chmod(0o440)
    return paths


def test_a_complete_setup_passes(marlisk, provisioned):
    run = marlisk("check")
    assert (run.status, run.out, run.err) == (0, PASSED["C"], "")


def test_a_wide_key_mode_is_a_warning_and_still_passes(marlisk, provisioned):
    provisioned["secret"].chmod(0o600)
    run = marlisk("check")
    assert run.status == 0
    assert run.err == f"Warning: {provisioned['secret']} has mode 0600; expected 0400 or 0440\n"
    assert run.out == PASSED["C"]


@pytest.mark.parametrize("lang", ["de_DE.UTF-8", "es_ES.UTF-8"])
def test_the_pass_line_speaks_the_users_language(marlisk, provisioned, lang):
    run = marlisk("check", LANG=lang)
    assert (run.status, run.out) == (0, PASSED[lang])


def test_missing_files_are_problems_on_standard_output(marlisk, paths):
    run = marlisk("check")
    assert run.status == 1
    assert run.out == (f"- no configuration at {paths['config']}\n"
                       f"- no identity key at {paths['secret']}\n")
    assert run.err == "Error: 2 problem(s) found\n"


def test_warnings_come_first_and_are_not_counted(marlisk, paths):
    """With both streams in one file: the warning, the problems, then the count of problems."""
    paths["secret"].write_bytes(bytes(31))
    paths["secret"].chmod(0o644)
    run = marlisk("check", stderr=subprocess.STDOUT)
    assert run.status == 1
    assert run.out == (
        f"Warning: {paths['secret']} has mode 0644; expected 0400 or 0440\n"
        f"- no configuration at {paths['config']}\n"
        f"- {paths['secret']} must be 32 bytes, found 31\n"
        "Error: 2 problem(s) found\n")


def test_every_configuration_problem_is_listed(marlisk, provisioned):
    provisioned["config"].write_text(
        'id = "00000000-0000-0000-0000-000000000000"\nname = ""\n[transport]\n')
    run = marlisk("check")
    assert run.status == 1
    lines = run.out.splitlines()
    assert len(lines) == 3
    assert all(line.startswith(f"- {provisioned['config']}: ") for line in lines)
    assert run.err == "Error: 3 problem(s) found\n"
