"""The lock that keeps runs on one configuration apart, held by a test as another run would hold
it, and the wait of a run for it."""

import contextlib
import fcntl
import hashlib
import os
import re
import subprocess
import threading
from pathlib import Path

from marlisk_testing import PATIENCE_SECONDS

WAITING = "waiting for another provisioning run"


def lock_file(config: Path) -> Path:
    """Where marlisk, run by this user in a clean environment, keeps the lock of `config`."""
    uid = os.geteuid()
    directory = Path("/run/marlisk") if uid == 0 else Path(f"/tmp/marlisk-{uid}")
    absolute = Path(os.path.abspath(config))
    normalised = os.path.join(os.path.realpath(absolute.parent), absolute.name)
    return directory / (hashlib.sha256(normalised.encode()).hexdigest() + ".lock")


@contextlib.contextmanager
def held_lock(config: Path):
    """Holds the lock of `config` as a run does, and lets go of it as a run does."""
    path = lock_file(config)
    path.parent.mkdir(mode=0o700, exist_ok=True)
    descriptor = os.open(path, os.O_RDONLY | os.O_CREAT | os.O_NOFOLLOW, 0o600)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        yield path
    finally:
        path.unlink(missing_ok=True)
        os.close(descriptor)


def await_waiting(run: subprocess.Popen, config: Path) -> list:
    """Reads the run's standard error until it says that it waits for the lock of `config` (logged
    at debug level), and gives the lines read; a run that never says so is killed at the guard."""
    waiting = re.compile(r"\S+ +DEBUG velkor_provisioning::platform: " + WAITING + " path=" +
                         re.escape(str(config)) + "\n")
    guard = threading.Timer(PATIENCE_SECONDS, run.kill)
    guard.start()
    try:
        lines = []
        for line in iter(run.stderr.readline, b""):
            lines.append(line.decode())
            if waiting.fullmatch(lines[-1]):
                return lines
        raise AssertionError(f"the run ended without waiting: {lines}")
    finally:
        guard.cancel()
