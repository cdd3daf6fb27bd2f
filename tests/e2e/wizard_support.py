"""The wizard on a real pseudo-terminal: sessions of the marlisk program and what they show."""

import os
import pty
import re
import select
import shlex
import time
import tomllib
from pathlib import Path

import pexpect

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.program import Marlisk, clean_environment, text

ENTER = "\r"
DOWN = "\x1b[B"
CTRL_C = "\x03"

THUMBPRINT = re.compile(r"[0-9A-F]{2}(?::[0-9A-F]{2}){31}")
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


class Session:
    """marlisk on a fresh pseudo-terminal with the temporary configuration and key paths; with
    `stdout` or `stderr`, that stream goes to the file instead of the terminal."""

    def __init__(self, paths: dict, *args: str, locale: str = "en", stdout: Path | None = None,
                 stderr: Path | None = None, **variables: str):
        self.locale = locale
        if locale != "en":
            variables.setdefault("LANGUAGE", locale)
        program, *command = Marlisk(paths).command(*args)
        redirects = ""
        if stdout:
            redirects += f" >{shlex.quote(str(stdout))}"
        if stderr:
            redirects += f" 2>{shlex.quote(str(stderr))}"
        if redirects:
            command = ["-c", 'exec "$0" "$@"' + redirects, program, *command]
            program = "/bin/sh"
        self.child = pexpect.spawn(program, command, env=clean_environment(**variables),
                                   encoding="utf-8", dimensions=(40, 250),
                                   timeout=PATIENCE_SECONDS)
        self.transcript = []
        self.child.logfile_read = self

    # pexpect's log file: everything the program wrote, as it came.
    def write(self, data: str):
        self.transcript.append(data)

    def flush(self):
        pass

    def seen(self) -> str:
        """What the program wrote so far, without colours and cursor movements, with "\\n" line
        ends."""
        return ANSI.sub("", "".join(self.transcript)).replace("\r\n", "\n")

    def question(self, key: str):
        """Waits for the question of a catalogue key."""
        self.child.expect_exact(text(key, self.locale))

    def default(self, key: str) -> str:
        """Waits for the question of a catalogue key and gives the default drawn after it."""
        styled = r"(?:\x1b\[[0-9;]*m| )*"
        self.child.expect(re.escape(text(key, self.locale)) + styled + r"\[([^\]\r\n]*)\]")
        return self.child.match.group(1)

    def answer(self, key: str, keys: str):
        """Waits for the question, then types the keys."""
        self.question(key)
        self.child.send(keys)

    def expect(self, expected: str):
        self.child.expect_exact(expected)

    def expect_text(self, key: str, **values: str):
        """Waits for a catalogue text, line by line as the terminal shows it."""
        for line in text(key, self.locale, **values).splitlines():
            if line:
                self.child.expect_exact(line)

    def thumbprint(self) -> str:
        self.child.expect(THUMBPRINT.pattern)
        return self.child.after

    def finish(self) -> int:
        self.child.expect(pexpect.EOF)
        self.child.close()
        return self.child.exitstatus

    def result(self, key: str) -> str:
        """The text from the first line of the catalogue text to the end."""
        seen = self.seen()
        start = seen.rfind(text(key, self.locale).split("%{")[0])
        assert start >= 0, seen
        return seen[start:]


class OwnTerminal:
    """A pseudo-terminal whose secondary side the test keeps open, so that the modes a program
    left on it can be read after the program ended; what the program wrote is read from the
    primary side."""

    def __init__(self):
        self.primary, self.secondary = pty.openpty()
        self.output = b""

    def close(self):
        os.close(self.primary)
        os.close(self.secondary)

    def type(self, keys: str):
        os.write(self.primary, keys.encode())

    def read_until(self, expected: str):
        """Reads until `expected` shows (colours and cursor movements aside) after all that an
        earlier call found."""
        start = len(self.output)
        deadline = time.monotonic() + PATIENCE_SECONDS
        while expected not in ANSI.sub("", self.output[start:].decode(errors="replace")):
            ready, _, _ = select.select([self.primary], [], [], deadline - time.monotonic())
            assert ready, f"no {expected!r} in {self.output!r}"
            self.output += os.read(self.primary, 4096)

    def read_rest(self) -> bytes:
        """Reads what the terminal holds now; for after the program ended."""
        while select.select([self.primary], [], [], 0)[0]:
            self.output += os.read(self.primary, 4096)
        return self.output


def expected_result(config: Path, token: str, locale: str = "en", migrated: bool = False) -> str:
    """The result text that ends a successful run; a migration's asks for the approval in Quarn."""
    approval = text("MigrateApproveHint", locale) + "\n\n" if migrated else ""
    return (text("ConfigurationWritten", locale, path=str(config)) + "\n\n"
            + text("AccessToken", locale, token=token) + "\n" + approval
            + text("RestartServiceHint", locale) + "\n")


def read_config(path: Path) -> dict:
    return tomllib.loads(path.read_text())


def mode(path: Path) -> int:
    return path.stat().st_mode & 0o777
