"""What `cmake --install` puts in place, read as an administrator finds it: the program, a manual
page that names the default paths the help leaves to "the installer's location", and the Debian
changelog of this version, both compressed as Debian expects."""

import gzip
import os
import subprocess
from pathlib import Path

import pytest

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.program import clean_environment, program_path

MAN_PAGE = "share/man/man1/marlisk.1.gz"
CHANGELOG = "share/doc/marlisk/changelog.Debian.gz"
# The package version is the project's version and a Debian revision.
PROJECT_VERSION = os.environ["PACKAGE_VERSION"].rsplit("-", 1)[0]

DEFAULT_PATHS = [
    "/etc/hollvik/ostrelprobe/quarn-probe.toml",
    "/var/lib/hollvik/ostrelprobe/probe-identity.key",
    "/etc/hollvik/ostrelprobe/config.yaml",
]


@pytest.fixture(scope="module")
def prefix(tmp_path_factory) -> Path:
    root = tmp_path_factory.mktemp("prefix")
    subprocess.run([program_path("CMAKE_COMMAND"), "--install", os.environ["BUILD_DIR"],
                    "--prefix", str(root)], check=True, capture_output=True,
                   timeout=PATIENCE_SECONDS)
    return root


def man_sections(page: str) -> dict:
    """The page's sections by heading, with roff's escaped hyphens made plain."""
    sections = {}
    for part in page.replace("\\-", "-").split("\n.SH ")[1:]:
        heading, _, body = part.partition("\n")
        sections[heading.strip('"')] = body
    return sections


def test_installed_program_runs(prefix):
    run = subprocess.run([prefix / "bin/marlisk", "--version"], capture_output=True,
                         env=clean_environment(), timeout=PATIENCE_SECONDS)
    assert (run.returncode, run.stdout) == (0, f"marlisk {PROJECT_VERSION}\n".encode())


def test_manual_page_is_the_help_with_the_default_paths(prefix):
    page = gzip.decompress((prefix / MAN_PAGE).read_bytes()).decode()
    assert page.splitlines()[1].startswith('.TH MARLISK "1"'), page
    assert f'"marlisk {PROJECT_VERSION}"' in page.splitlines()[1]
    sections = man_sections(page)
    assert "--config-path" in sections["OPTIONS"]
    for path in DEFAULT_PATHS:
        assert path in sections["FILES"], sections["FILES"]


def test_changelog_entry_is_the_package_version(prefix):
    changelog = gzip.decompress((prefix / CHANGELOG).read_bytes()).decode()
    assert changelog.startswith(f"marlisk ({os.environ['PACKAGE_VERSION']}) ")


@pytest.mark.parametrize("name", [MAN_PAGE, CHANGELOG])
def test_compressed_as_debian_expects(prefix, name):
    header = (prefix / name).read_bytes()[:10]
    flags, mtime, extra_flags = header[3], header[4:8], header[8]
    # No original name nor time stamp (-n), and the best compression (-9).
    assert (flags & 0x08, mtime, extra_flags) == (0, bytes(4), 2)
