"""Running the built programs that CTest names: marlisk in a clean environment with its output on
pipes or on a pseudo-terminal, and the catalogue texts it shows."""

import os
import pty
import re
import signal
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

from marlisk_testing import PATIENCE_SECONDS

LOCALES = Path(__file__).resolve().parents[3] / "velkor-i18n" / "locales"

# A standard output for Marlisk: a pseudo-terminal, read until the program closes it.
TERMINAL = object()

# A wrapper that runs the command as nobody; it needs root.
UNPRIVILEGED = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")


def program_path(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} names no program; run these tests through ctest")
    # Absolute, so that it is found also from the working directory of another namespace.
    return os.path.abspath(path)


def clean_environment(**variables: str) -> dict:
    """An environment without locale and logging variables; sanitizer settings are kept."""
    environment = {"PATH": "/usr/bin:/bin"}
    for name, value in os.environ.items():
        if name.split("_", 1)[0] in ("ASAN", "UBSAN", "LSAN"):
            environment[name] = value
    environment.update(variables)
    return environment


@dataclass(frozen=True)
class Run:
    status: int
    stdout: bytes
    stderr: bytes

    @property
    def out(self) -> str:
        return self.stdout.decode()

    @property
    def err(self) -> str:
        return self.stderr.decode()


class Marlisk:
    """Runs marlisk in a clean environment, with the configuration and key paths of `paths` first
    unless `with_paths` is false, so that the well-known paths are never used. Environment
    variables are given as keywords; `env` replaces the whole environment, and `wrapper` is a
    command that runs marlisk."""

    def __init__(self, paths: dict | None = None):
        self.paths = paths

    def command(self, *args, with_paths: bool = True) -> list:
        command = [program_path("MARLISK_BIN")]
        if with_paths and self.paths:
            command += ["--config-path", str(self.paths["config"]),
                        "--secret-path", str(self.paths["secret"])]
        return command + [a if isinstance(a, bytes) else str(a) for a in args]

    def start(self, *args, with_paths=True, wrapper=(), env=None, stdin=subprocess.DEVNULL,
              stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(), preexec_fn=None,
              **variables) -> subprocess.Popen:
        def prepare():
            # The signals a test sends act as they would for a user at a terminal, even where the
            # tests run with them ignored (SIGINT in a background job, SIGHUP under nohup).
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(number, signal.SIG_DFL)
            if preexec_fn:
                preexec_fn()

        return subprocess.Popen(
            [*wrapper, *self.command(*args, with_paths=with_paths)],
            env=env if env is not None else clean_environment(**variables), stdin=stdin,
            stdout=stdout, stderr=stderr, pass_fds=pass_fds, preexec_fn=prepare)

    def __call__(self, *args, stdout=subprocess.PIPE, timeout=PATIENCE_SECONDS, **options) -> Run:
        """Runs to the end; with `stdout=TERMINAL`, the output is what the terminal showed, with
        "\\n" line ends."""
        if stdout is TERMINAL:
            return self._at_terminal(args, timeout, options)
        process = self.start(*args, stdout=stdout, **options)
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            raise
        return Run(process.returncode, out or b"", err or b"")

    def _at_terminal(self, args, timeout, options) -> Run:
        primary, secondary = pty.openpty()
        try:
            try:
                process = self.start(*args, stdout=secondary, **options)
            finally:
                os.close(secondary)  # so that the program's close ends the reading
            output = b""
            while True:
                try:
                    chunk = os.read(primary, 4096)
                except OSError:  # EIO once the program has closed the terminal
                    break
                if not chunk:
                    break
                output += chunk
        finally:
            os.close(primary)
        _, err = process.communicate(timeout=timeout)
        return Run(process.returncode, output.replace(b"\r\n", b"\n"), err or b"")


def _catalogue(locale: str) -> dict:
    texts = {}
    for line in (LOCALES / f"{locale}.txt").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        key, text = line.split(" = ", 1)
        texts[key] = re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), text)
    return texts


def text(key: str, locale: str = "en", **values: str) -> str:
    """A catalogue text as the program shows it: placeholders filled, no white space at its end."""
    found = _catalogue(locale)[key]
    for name, value in values.items():
        found = found.replace("%{" + name + "}", value)
    return found.rstrip()
