"""What `cmake --install` puts in place, read as an administrator finds it: the program, a manual
page that holds the help of every command the help shows and names the default paths the help
leaves to "the installer's location", and the Debian changelog of this version, both compressed
as Debian expects; each with the mode Debian gives, whatever the umask of whoever installs."""

import gzip
import os
import re
import stat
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

# The commands the help shows, besides `help`. Whatever else the help lists is documented too;
# these guard against reading no command at all from a help whose layout changed.
VISIBLE_COMMANDS = {("wizard",), ("wizard", "migrate"), ("provision",), ("identity",),
                    ("identity", "show"), ("identity", "rotate-key"), ("config-template",),
                    ("check",)}


def install(prefix: Path) -> None:
    """Installs into `prefix` under the narrowest umask an administrator may have."""
    subprocess.run([program_path("CMAKE_COMMAND"), "--install", os.environ["BUILD_DIR"],
                    "--prefix", str(prefix)], check=True, capture_output=True, umask=0o077,
                   timeout=PATIENCE_SECONDS)


def modes(root: Path) -> dict:
    """The permissions of `root` and of everything below it, by path relative to `root`."""
    found = {".": stat.S_IMODE(root.stat().st_mode)}
    for directory, names, files in os.walk(root):
        for name in names + files:
            path = Path(directory, name)
            found[str(path.relative_to(root))] = stat.S_IMODE(path.lstat().st_mode)
    return found


@pytest.fixture(scope="module")
def prefix(tmp_path_factory) -> Path:
    """A prefix that the install itself makes."""
    root = tmp_path_factory.mktemp("prefix") / "usr"
    install(root)
    return root


def man_sections(page: str) -> dict:
    """The page's sections by heading, with roff's escaped hyphens made plain."""
    sections = {}
    for part in page.replace("\\-", "-").split("\n.SH ")[1:]:
        heading, _, body = part.partition("\n")
        sections[heading.strip('"')] = body
    return sections


def help_text(prefix: Path, *command: str) -> str:
    run = subprocess.run([prefix / "bin/marlisk", *command, "--help"], capture_output=True,
                         text=True, env=clean_environment(), check=True,
                         timeout=PATIENCE_SECONDS)
    return run.stdout


def help_commands(text: str) -> list:
    """The commands that a help lists under "Commands:", besides `help`."""
    listed = re.search(r"^Commands:\n((?:  .*\n)+)", text, re.MULTILINE)
    names = re.findall(r"^  (\S+)", listed.group(1), re.MULTILINE) if listed else []
    return [name for name in names if name != "help"]


def help_paragraphs(text: str) -> list:
    """A help's runs of text: the paragraphs between empty lines and section headings, the usage
    without its label, each with its white space made single blanks."""
    text = re.sub(r"^Usage: ", "", text, flags=re.MULTILINE)
    runs = re.split(r"\n\s*\n|^\S.*:$", text, flags=re.MULTILINE)
    return [" ".join(run.split()) for run in runs if run.strip()]


def render(page: Path, locale: str) -> subprocess.CompletedProcess:
    """The page as man shows it, with groff's warnings, on lines too long to be broken, so that no
    word is hyphenated."""
    return subprocess.run(["man", "--warnings", "-l", str(page)], capture_output=True, text=True,
                          env=clean_environment(LC_ALL=locale, MANWIDTH="10000"), check=True,
                          timeout=PATIENCE_SECONDS)


@pytest.fixture(scope="module")
def shown(prefix) -> dict:
    """The page as a UTF-8 terminal shows it: its text before COMMANDS (the program's own help)
    under "marlisk", then each subsection of COMMANDS under its heading, and the whole page
    under None, each with its white space made single blanks."""
    text = render(prefix / MAN_PAGE, "C.UTF-8").stdout
    top, _, rest = text.partition("\nCOMMANDS\n")
    commands = re.split(r"^(?=\S)", rest, maxsplit=1, flags=re.MULTILINE)[0]
    parts = {"marlisk": top, None: text}
    # A subsection's heading is indented by three blanks, its text by more.
    for part in re.split(r"^(?=   \S)", commands, flags=re.MULTILINE):
        heading, _, body = part.partition("\n")
        if heading.strip():
            parts[heading.strip()] = body
    return {name: " ".join(part.split()) for name, part in parts.items()}


def test_installed_program_runs(prefix):
    run = subprocess.run([prefix / "bin/marlisk", "--version"], capture_output=True,
                         env=clean_environment(), timeout=PATIENCE_SECONDS)
    assert (run.returncode, run.stdout) == (0, f"marlisk {PROJECT_VERSION}\n".encode())


def test_installed_modes_do_not_follow_the_umask(prefix):
    found = modes(prefix)
    expected = {path: 0o755 if (prefix / path).is_dir() or path == "bin/marlisk" else 0o644
                for path in found}
    assert {"share/doc/marlisk", MAN_PAGE} <= set(found), found
    assert {path: oct(mode) for path, mode in found.items() if mode != expected[path]} == {}


def test_install_keeps_the_modes_of_directories_that_exist(tmp_path):
    # A Debian system given /etc/staff-group-for-usr-local has the directories of /usr/local in
    # the group staff with mode 2775; an install there must leave them so.
    (tmp_path / "share").mkdir()
    (tmp_path / "share").chmod(0o2775)
    install(tmp_path)
    found = modes(tmp_path)
    assert (found["share"], found["share/doc"], found["bin"]) == (0o2775, 0o755, 0o755)


def test_manual_page_is_the_help_with_the_default_paths(prefix):
    page = gzip.decompress((prefix / MAN_PAGE).read_bytes()).decode()
    assert page.splitlines()[1].startswith('.TH MARLISK "1"'), page
    assert f'"marlisk {PROJECT_VERSION}"' in page.splitlines()[1]
    sections = man_sections(page)
    assert "--config-path" in sections["OPTIONS"]
    for path in DEFAULT_PATHS:
        assert path in sections["FILES"], sections["FILES"]


@pytest.mark.parametrize("locale", ["C", "C.UTF-8"])
def test_manual_page_renders_without_warnings(prefix, locale):
    assert render(prefix / MAN_PAGE, locale).stderr == ""


def test_manual_page_holds_the_help_of_every_command(prefix, shown):
    commands, pending = [], [()]
    while pending:
        command = pending.pop(0)
        text = help_text(prefix, *command)
        commands.append(command)
        pending += [command + (name,) for name in help_commands(text)]
        part = shown.get(" ".join(("marlisk", *command)))
        assert part is not None, f"no section for {command}: {list(shown)}"
        missing = [run for run in help_paragraphs(text) if run not in part]
        assert not missing, f"{command}: {missing}"
    assert VISIBLE_COMMANDS <= set(commands), commands


def test_manual_page_leaves_out_the_hidden_clear(prefix, shown):
    about = help_paragraphs(help_text(prefix, "clear"))[0]
    assert about not in shown[None]
    assert not [name for name in shown if name and "clear" in name.split()], list(shown)


def test_manual_page_says_which_language_and_diagnostics_an_administrator_gets(shown):
    page = shown[None]
    # Only the first language counts, and the help and error texts are not all English.
    assert "LANGUAGE may list several" not in page
    assert "always in English" not in page
    assert "LANGUAGE=fr:de gives English" in page
    # MARLISK_LOG=debug keeps the tool's own targets at warn; the module below them is named.
    assert "MARLISK_LOG=velkor_provisioning::platform=debug" in page


def test_changelog_entry_is_the_package_version(prefix):
    changelog = gzip.decompress((prefix / CHANGELOG).read_bytes()).decode()
    assert changelog.startswith(f"marlisk ({os.environ['PACKAGE_VERSION']}) ")


@pytest.mark.parametrize("name", [MAN_PAGE, CHANGELOG])
def test_compressed_as_debian_expects(prefix, name):
    header = (prefix / name).read_bytes()[:10]
    flags, mtime, extra_flags = header[3], header[4:8], header[8]
    # No original name nor time stamp (-n), and the best compression (-9).
    assert (flags & 0x08, mtime, extra_flags) == (0, bytes(4), 2)
