"""Fixtures for running the marlisk program as a whole process."""

import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest


@dataclass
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


def marlisk_path() -> Path:
    path = os.environ.get("MARLISK_BIN")
    if not path:
        pytest.fail("MARLISK_BIN names no program; run the end-to-end tests through ctest")
    return Path(path)


def clean_environment(**variables: str) -> dict:
    """An environment without locale and logging variables; sanitizer settings are kept."""
    environment = {"PATH": "/usr/bin:/bin"}
    for name, value in os.environ.items():
        if name.split("_", 1)[0] in ("ASAN", "UBSAN", "LSAN"):
            environment[name] = value
    environment.update(variables)
    return environment


@pytest.fixture
def paths(tmp_path: Path) -> dict:
    """A configuration and a key path in a temporary directory, neither of which exists yet."""
    return {"config": tmp_path / "quarn-probe.toml", "secret": tmp_path / "probe-identity.key"}


@pytest.fixture
def marlisk(paths):
    """Runs marlisk with the given arguments in a clean environment. With `with_paths`, the
    temporary --config-path and --secret-path come first, so the well-known paths are never used.
    Environment variables are given as keywords; `env` replaces the whole environment."""

    def run(*args, with_paths=True, env=None, stdout=subprocess.PIPE, timeout=30, **variables):
        command = [str(marlisk_path())]
        if with_paths:
            command += ["--config-path", str(paths["config"]), "--secret-path", str(paths["secret"])]
        command += [a if isinstance(a, bytes) else str(a) for a in args]
        environment = env if env is not None else clean_environment(**variables)
        completed = subprocess.run(
            command,
            env=environment,
            stdin=subprocess.DEVNULL,
            stdout=stdout,
            stderr=subprocess.PIPE,
            timeout=timeout,
        )
        return Run(completed.returncode, completed.stdout or b"", completed.stderr)

    return run
