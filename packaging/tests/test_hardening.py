"""The shipped build carries the hardening Debian gives its own packages, as readelf shows it in the
built program."""

import re
import subprocess

from marlisk_testing import PATIENCE_SECONDS
from marlisk_testing.program import program_path


def readelf(*options: str) -> str:
    return subprocess.run(["readelf", "--wide", *options, program_path("MARLISK_BIN")],
                          check=True, capture_output=True, text=True,
                          timeout=PATIENCE_SECONDS).stdout


def test_relocations_are_read_only_and_bound_at_start():
    assert "GNU_RELRO" in readelf("--program-headers")
    assert "BIND_NOW" in readelf("--dynamic")


def test_stack_protector_and_fortified_libc_calls_are_linked():
    symbols = readelf("--dyn-syms")
    assert "__stack_chk_fail" in symbols
    fortified = set(re.findall(r"\b__(\w+)_chk\b", symbols))
    assert fortified, symbols
