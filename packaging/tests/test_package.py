"""The Debian package that cpack makes of the build: the same bytes whenever it is made of the same
sources, dated by the changelog, and with nothing for lintian to report but what only the
package's owner can give."""

import email.utils
import os
import re
import subprocess
import tarfile
import time
from pathlib import Path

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


def cpack(output: Path) -> Path:
    """The package of the build, made in `output`. SOURCE_DATE_EPOCH of the caller is left out:
    the package's own configuration must set it."""
    environment = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    build = Path(os.environ["BUILD_DIR"])
    subprocess.run([program_path("CPACK_COMMAND"), "-G", "DEB", "-B", str(output), "--config",
                    str(build / "CPackConfig.cmake")], cwd=build, env=environment, check=True,
                   capture_output=True, timeout=PATIENCE_SECONDS)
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
    """Two packages made one after the other, the second in a later second than the first."""
    root = tmp_path_factory.mktemp("packages")
    first = cpack(root / "first")
    await_a_later_second(first, root / "clock")
    return first, cpack(root / "second")


def ar_members(package: Path) -> dict:
    """The members of a .deb (an ar archive) by name: (modification time, content)."""
    data = package.read_bytes()
    assert data.startswith(b"!<arch>\n")
    members, at = {}, 8
    while at < len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        members[header[:16].decode().strip().rstrip("/")] = (
            int(header[16:28]), data[at + 60:at + 60 + size])
        at += 60 + size + size % 2
    return members


def test_packages_made_apart_are_the_same_bytes(packages):
    first, second = packages
    assert int(second.stat().st_mtime) > int(first.stat().st_mtime)
    assert first.name == second.name
    members, again = ar_members(first), ar_members(second)
    assert first.read_bytes() == second.read_bytes(), [
        name for name in members if members[name] != again.get(name)]


def test_every_time_in_the_package_is_the_latest_changelog_date(packages, tmp_path):
    trailer = next(line for line in CHANGELOG.read_text().splitlines() if line.startswith(" -- "))
    released = int(email.utils.parsedate_to_datetime(trailer.split(">  ", 1)[1]).timestamp())
    times = {}
    for name, (mtime, content) in ar_members(packages[0]).items():
        times[name] = mtime
        if ".tar" in name:
            (tmp_path / name).write_bytes(content)
            with tarfile.open(tmp_path / name) as archive:
                times.update({f"{name}:{m.name}": m.mtime for m in archive.getmembers()})
    assert {"control.tar.gz", "data.tar.gz:./usr/bin/marlisk"} <= set(times), times
    assert {name: t for name, t in times.items() if t != released} == {}


def test_lintian_reports_only_what_the_owner_must_give(packages):
    # Every finding is read from the report; the status then only tells whether lintian ran.
    run = subprocess.run(["lintian", "--fail-on", "none", "--pedantic", "--display-info",
                          "--display-experimental", "--show-overrides", str(packages[0])],
                         capture_output=True, text=True, timeout=PATIENCE_SECONDS)
    assert run.returncode == 0, run.stderr
    found = set(re.findall(r"^([A-Z]): marlisk: (\S+)", run.stdout, re.MULTILINE))
    assert found == EXPECTED_LINTIAN, run.stdout
