"""The hidden `clear` command: its list of artifacts, its outcomes, its own errors and statuses."""

import os

import pytest

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.config_lock import World, await_waiting, held_lock

USAGE = (
    "Specify what to clear:\n"
    "\n"
    "  identity-key  Probe identity key - The probe must be enrolled in Quarn again - the current "
    "access key stops working.\n"
    "  config        Configuration file - All settings return to their defaults, including the "
    "probe id and name.\n"
    "\n"
    "For example: marlisk clear identity-key\n"
)


@pytest.fixture
def present(paths):
    paths["config"].write_text("id = 1\n")
    paths["secret"].write_bytes(bytes(32))
    return paths


def test_without_an_artifact_it_lists_the_choices(marlisk, present):
    run = marlisk("clear")
    assert (run.status, run.out, run.err) == (2, USAGE, "")
    assert present["config"].exists() and present["secret"].exists()


@pytest.mark.parametrize("artifact", ["identity-key", "config"])
def test_clearing_waits_for_a_run_on_the_same_configuration(marlisk, present, artifact):
    with held_lock(present["config"]):
        run = marlisk.start("clear", artifact,
                            MARLISK_LOG="velkor_provisioning::platform=debug")
        await_waiting(run, present["config"])
        assert present["config"].exists() and present["secret"].exists()
    out, _ = run.communicate(timeout=PATIENCE_SECONDS)
    assert run.returncode == 0 and out.decode().startswith("Cleared ")
    assert present["config"].exists() == (artifact != "config")
    assert present["secret"].exists() == (artifact != "identity-key")


def test_clearing_the_key_twice(marlisk, present):
    key = present["secret"]
    first = marlisk("clear", "identity-key")
    assert (first.status, first.out, first.err) == (0, f"Cleared Probe identity key ({key})\n", "")
    assert not key.exists() and present["config"].exists()

    second = marlisk("clear", "identity-key")
    assert (second.status, second.out, second.err) == (
        0, f"Probe identity key was already absent ({key})\n", "")


def test_the_config_path_option_names_the_file_to_clear(marlisk, present, tmp_path):
    other = tmp_path / "other" / "quarn-probe.toml"
    other.parent.mkdir()
    other.write_text("id = 2\n")
    run = marlisk("--config-path", other, "clear", "config", with_paths=False)
    assert (run.status, run.out) == (0, f"Cleared Configuration file ({other})\n")
    assert not other.exists()
    assert present["config"].exists() and present["secret"].exists()


def test_a_directory_is_not_cleared(marlisk, paths):
    paths["config"].mkdir()
    run = marlisk("clear", "config")
    assert (run.status, run.out) == (1, "")
    assert run.err == (f"Error: could not clear Configuration file: {paths['config']}: "
                       "Is a directory (os error 21)\n")
    assert paths["config"].is_dir()


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run marlisk as another user")
def test_clearing_without_permission_is_an_error_of_its_own(marlisk, shared_dir):
    config = shared_dir / "quarn-probe.toml"
    config.write_text("id = 1\n")
    with World(session=True, own_tmp=False) as world:
        run = marlisk("--config-path", config, "--secret-path", shared_dir / "probe-identity.key",
                      "clear", "config", with_paths=False, wrapper=world.wrapper)
    assert (run.status, run.stdout) == (1, b"")
    assert run.err == (
        f"Error: could not clear Configuration file: {config}: "
        "Permission denied (os error 13)\n")
    assert config.exists()


def test_an_outcome_that_cannot_be_printed_is_an_error(marlisk, present):
    """The file is gone before the outcome is printed: a reader that went away must not turn the
    unconfirmed removal into a silent success."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        run = marlisk("clear", "identity-key", stdout=write_end)
    finally:
        os.close(write_end)
    assert (run.status, run.err) == (
        1, "Error: could not write the outcome to standard output: Broken pipe (os error 32)\n")
    assert not present["secret"].exists()
