"""Signals that reach marlisk while it writes a file: a run whose renames strace holds until the test
lets them go, and what the kernel says of the run's pending signals."""

import os
import signal
import time
from pathlib import Path

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.program import Marlisk, Run

TEMP_PREFIX = ".velkor-"


def wait_until(condition, what: str):
    """Polls `condition` until it holds; failing only once PATIENCE_SECONDS have passed."""
    deadline = time.monotonic() + PATIENCE_SECONDS
    while not condition():
        assert time.monotonic() < deadline, f"still waiting for {what}"
        time.sleep(0.01)


def temp_files(directory: Path) -> list[str]:
    return sorted(p.name for p in directory.iterdir() if p.name.startswith(TEMP_PREFIX))


def _status(pid: int) -> dict:
    lines = Path(f"/proc/{pid}/status").read_text().splitlines()
    return dict(line.split(":\t", 1) for line in lines if ":\t" in line)


class HeldRenames:
    """marlisk with every rename held at its start, far beyond the test, until `release`; so a
    signal sent once a temporary file exists is sure to arrive before that file's rename."""

    def __init__(self, marlisk: Marlisk, directory: Path, *args: str):
        self.directory = directory
        # -D makes strace the program's grandchild: the process started here is marlisk itself,
        # and its status says how marlisk ended.
        wrapper = ["strace", "-D", "-f", "-o", "/dev/null", "-e", "trace=/^rename",
                   "-e", f"inject=/^rename:delay_enter={2 * PATIENCE_SECONDS * 1_000_000}"]
        self.process = marlisk.start(*args, wrapper=wrapper)
        self.tracer = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.release()
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()

    def wait_for_temp_file(self):
        wait_until(lambda: temp_files(self.directory), "a temporary file")
        self.tracer = int(_status(self.process.pid)["TracerPid"])

    def signal(self, number: int):
        """Sends the signal and waits until it has left the process's pending set: taken by the
        program, or by its death."""
        self.process.send_signal(number)
        mask = 1 << (number - 1)
        wait_until(lambda: not int(_status(self.process.pid)["ShdPnd"], 16) & mask,
                   "the program to take the signal")

    def release(self):
        """Ends strace, which lets the held rename go on."""
        if self.tracer:
            try:
                os.kill(self.tracer, signal.SIGKILL)
            except ProcessLookupError:  # it ended with its tracee
                pass
            self.tracer = None

    def finish(self) -> Run:
        out, err = self.process.communicate(timeout=PATIENCE_SECONDS)
        return Run(self.process.returncode, out, err)
