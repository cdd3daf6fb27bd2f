"""The lock that keeps runs on one configuration apart: where a run keeps it, held by a test as
another run would hold it, the wait of a run for it, and a world of its own in which another user
has the places that a lock may be in."""

import contextlib
import fcntl
import hashlib
import os
import pwd
import re
import stat
import subprocess
import threading
from pathlib import Path

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.program import UNPRIVILEGED

WAITING = "waiting for another provisioning run"

# The user that UNPRIVILEGED runs as.
UNPRIVILEGED_UID = 65534


def lock_directory(uid: int) -> Path:
    """Where marlisk, run by the user `uid` on this machine, keeps its lock files: it follows the
    user id and what that user owns, never the environment."""
    if uid == 0:
        return Path("/run/marlisk")
    session = Path(f"/run/user/{uid}")
    try:
        found = session.lstat()
        if (stat.S_ISDIR(found.st_mode) and found.st_uid == uid
                and not found.st_mode & (stat.S_IWGRP | stat.S_IWOTH)):
            return session / "marlisk"
    except OSError:
        pass
    return Path(pwd.getpwuid(uid).pw_dir) / ".cache" / "marlisk"


def lock_name(config: Path) -> str:
    """The lock file's name for `config`, wherever it lies."""
    absolute = Path(os.path.abspath(config))
    normalised = os.path.join(os.path.realpath(absolute.parent), absolute.name)
    return hashlib.sha256(normalised.encode()).hexdigest() + ".lock"


def lock_file(config: Path) -> Path:
    """Where marlisk, run by this user, keeps the lock of `config`."""
    return lock_directory(os.geteuid()) / lock_name(config)


@contextlib.contextmanager
def held_lock(config: Path):
    """Holds the lock of `config` as a run does, and lets go of it as a run does."""
    path = lock_file(config)
    path.parent.mkdir(mode=0o700, parents=True, exist_ok=True)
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


# Run by root in a mount namespace of its own: a /run of its own (with a work directory of the
# user's), a password database of its own in which the user's home is $HOME_DIR, and, as asked, the
# user's session directory, its home, and a /tmp of its own in which $SQUATTER made the user's
# /tmp/marlisk-UID first. Then it waits for the end of its standard input.
_WORLD = r"""
set -e
umask 022
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -m 0755 /run/user /run/work
chown "$USER_ID:$USER_ID" /run/work
awk -F: -v OFS=: -v uid="$USER_ID" -v home="$HOME_DIR" '$3 == uid { $6 = home } 1' \
  /etc/passwd > /run/passwd
mount --bind /run/passwd /etc/passwd
if [ "$SESSION" = yes ]; then
  mkdir -m 0700 "/run/user/$USER_ID"
  chown "$USER_ID:$USER_ID" "/run/user/$USER_ID"
fi
if [ "$MAKE_HOME" = yes ]; then
  mkdir -m 0755 "$HOME_DIR"
  chown "$USER_ID:$USER_ID" "$HOME_DIR"
fi
if [ "$OWN_TMP" = yes ]; then
  # The directories of the programs run there stay where they are, also when the build lies in
  # /tmp.
  IFS=:
  n=0
  for dir in $KEEP; do
    mkdir -p "/run/keep/$n" && mount --bind "$dir" "/run/keep/$n"
    n=$((n + 1))
  done
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  n=0
  for dir in $KEEP; do
    mkdir -p "$dir" && mount --bind "/run/keep/$n" "$dir"
    n=$((n + 1))
  done
  unset IFS
fi
if [ -n "$SQUATTER" ]; then
  mkdir -m 0755 "/tmp/marlisk-$USER_ID"
  chown "$SQUATTER:$SQUATTER" "/tmp/marlisk-$USER_ID"
fi
echo ready
read _ || true
"""


class World:
    """A mount namespace of its own in which the unprivileged user has, as asked, a session
    directory /run/user/UID, a home directory of its own in the password database (else a home
    that does not exist), and a /tmp of its own, in which another user may have made that user's
    /tmp/marlisk-UID first. `wrapper` runs a program there as the unprivileged user; `outside`
    gives the path by which the test reaches a path of the world. The machine's /run, /tmp and
    /etc/passwd are never changed. Needs root."""

    WORK = Path("/run/work")  # a directory of the unprivileged user's
    SESSION = Path(f"/run/user/{UNPRIVILEGED_UID}")

    def __init__(self, *, session: bool = False, home: bool = False, own_tmp: bool = True,
                 squatter: int | None = None, programs: tuple = ()):
        self.home = Path("/run/home") if home else Path("/run/no-home")
        # marlisk's, and those of `programs`, whose directories stay reachable.
        marlisk = os.environ.get("MARLISK_BIN")
        keep = {os.path.dirname(os.path.abspath(program))
                for program in (*programs, *([marlisk] if marlisk else []))}
        self.settings = {"USER_ID": str(UNPRIVILEGED_UID), "HOME_DIR": str(self.home),
                         "SESSION": "yes" if session else "no",
                         "MAKE_HOME": "yes" if home else "no",
                         "OWN_TMP": "yes" if own_tmp or squatter is not None else "no",
                         "SQUATTER": "" if squatter is None else str(squatter),
                         "KEEP": ":".join(sorted(keep))}
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", _WORLD],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", **self.settings})
        guard = threading.Timer(PATIENCE_SECONDS, self.process.kill)
        guard.start()
        try:
            ready = self.process.stdout.readline()
        finally:
            guard.cancel()
        if ready != b"ready\n":
            self.process.kill()
            raise AssertionError(f"no world: {self.process.communicate()[1].decode()}")
        return self

    def __exit__(self, *_):
        self.process.stdin.close()  # the last process in it takes the namespace with it
        self.process.wait(timeout=PATIENCE_SECONDS)

    @property
    def wrapper(self) -> tuple:
        return ("nsenter", f"--target={self.process.pid}", "--mount", *UNPRIVILEGED)

    def outside(self, path: Path) -> Path:
        return Path(f"/proc/{self.process.pid}/root") / path.relative_to("/")
