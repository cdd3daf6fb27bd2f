"""The Debian package that cpack makes of the build: the same bytes whenever, and under whatever
umask, it is made of the same sources, dated by the changelog, with the modes that Debian's own
tools give, and with nothing for lintian to report but what only the package's owner can give."""

import email.utils
import os
import re
import stat
import subprocess
import tarfile
import time
from pathlib import Path
from typing import NamedTuple

import pytest

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.program import program_path

CHANGELOG = Path(__file__).resolve().parents[1] / "changelog"

# What lintian reports, by kind (E error, W warning, I info, P pedantic, X experimental, O
# overridden) and tag: the maintainer's address and the copyright file are the owner's to give;
# the overrides shipped in the package hold the two findings that do not apply to it.
EXPECTED_LINTIAN = {
    ("E", "malformed-contact"),
    ("E", "bogus-mail-host-in-debian-changelog"),
    ("E", "no-copyright-file"),
    ("O", "spelling-error-in-binary"),
    ("O", "initial-upload-closes-no-bugs"),
}


def cpack(output: Path, umask: int) -> Path:
    """The package of the build, made in `output` by a cpack under `umask`. SOURCE_DATE_EPOCH of
    the caller is left out: the package's own configuration must set it."""
    environment = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    build = Path(os.environ["BUILD_DIR"])
    subprocess.run([program_path("CPACK_COMMAND"), "-G", "DEB", "-B", str(output), "--config",
                    str(build / "CPackConfig.cmake")], cwd=build, env=environment, check=True,
                   capture_output=True, umask=umask, timeout=PATIENCE_SECONDS)
    [package] = output.glob("*.deb")
    return package


def await_a_later_second(than: Path, probe: Path) -> None:
    """Returns once a file written now has a later whole-second time than `than` has: the event
    itself, however long a busy machine takes to come to it."""
    second = int(than.stat().st_mtime)
    while True:
        probe.touch()
        if int(probe.stat().st_mtime) > second:
            return
        time.sleep(max(0.0, second + 1 - time.time()) + 0.01)


@pytest.fixture(scope="module")
def packages(tmp_path_factory) -> tuple:
    """Two packages made one after the other, the second in a later second than the first: the
    first under the narrowest umask a packager may have, the second under the usual one."""
    root = tmp_path_factory.mktemp("packages")
    first = cpack(root / "first", 0o077)
    await_a_later_second(first, root / "clock")
    return first, cpack(root / "second", 0o022)


class Entry(NamedTuple):
    mtime: int
    mode: int  # type and permissions, as st_mode
    content: bytes


def ar_members(package: Path) -> dict:
    """The members of a .deb (an ar archive) by name."""
    data = package.read_bytes()
    assert data.startswith(b"!<arch>\n")
    members, at = {}, 8
    while at < len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        members[header[:16].decode().strip().rstrip("/")] = Entry(
            int(header[16:28]), int(header[40:48], 8), data[at + 60:at + 60 + size])
        at += 60 + size + size % 2
    return members


def entries(package: Path, scratch: Path) -> dict:
    """The ar members of a .deb by name, and the entries of its archives as "member:path", these
    without content."""
    found = {}
    for name, member in ar_members(package).items():
        found[name] = member
        if ".tar" in name:
            (scratch / name).write_bytes(member.content)
            with tarfile.open(scratch / name) as archive:
                for m in archive.getmembers():
                    kind = stat.S_IFDIR if m.isdir() else stat.S_IFREG if m.isfile() else 0
                    found[f"{name}:{m.name}"] = Entry(m.mtime, kind | m.mode, b"")
    return found


def test_packages_made_apart_and_under_other_umasks_are_the_same_bytes(packages, tmp_path):
    first, second = packages
    assert int(second.stat().st_mtime) > int(first.stat().st_mtime)
    assert first.name == second.name
    (tmp_path / "first").mkdir()
    (tmp_path / "second").mkdir()
    members, again = entries(first, tmp_path / "first"), entries(second, tmp_path / "second")
    assert first.read_bytes() == second.read_bytes(), [
        name for name in members if members[name] != again.get(name)]


def test_every_time_in_the_package_is_the_latest_changelog_date(packages, tmp_path):
    trailer = next(line for line in CHANGELOG.read_text().splitlines() if line.startswith(" -- "))
    released = int(email.utils.parsedate_to_datetime(trailer.split(">  ", 1)[1]).timestamp())
    times = {name: entry.mtime for name, entry in entries(packages[0], tmp_path).items()}
    assert {"control.tar.gz", "data.tar.gz:./usr/bin/marlisk"} <= set(times), times
    assert {name: t for name, t in times.items() if t != released} == {}


def test_every_mode_in_the_package_is_the_one_debian_gives(packages, tmp_path):
    # dpkg-deb writes each ar member as a regular file of mode 0644; in the archives, directories
    # and the program are 0755 and every other file 0644, as Debian policy has it.
    def expected(name: str, mode: int) -> int:
        if stat.S_ISDIR(mode) or name == "data.tar.gz:./usr/bin/marlisk":
            return stat.S_IFMT(mode) | 0o755
        return stat.S_IFREG | 0o644

    modes = {name: entry.mode for name, entry in entries(packages[0], tmp_path).items()}
    assert {"debian-binary", "data.tar.gz:./usr/share/doc/marlisk"} <= set(modes), list(modes)
    assert {name: oct(mode) for name, mode in modes.items() if mode != expected(name, mode)} == {}


def test_lintian_reports_only_what_the_owner_must_give(packages):
    # Every finding is read from the report; the status then only tells whether lintian ran.
    run = subprocess.run(["lintian", "--fail-on", "none", "--pedantic", "--display-info",
                          "--display-experimental", "--show-overrides", str(packages[0])],
                         capture_output=True, text=True, timeout=PATIENCE_SECONDS)
    assert run.returncode == 0, run.stderr
    found = set(re.findall(r"^([A-Z]): marlisk: (\S+)", run.stdout, re.MULTILINE))
    assert found == EXPECTED_LINTIAN, run.stdout
