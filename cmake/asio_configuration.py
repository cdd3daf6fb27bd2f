"""Checks that every unit of a build tree that includes Asio sees one Asio configuration.

    asio_configuration.py BUILD_DIR/compile_commands.json

Each unit is preprocessed with its own compile command; the Asio macros that it ends with and
that Asio's configuration header names (ASIO_HAS_..., ASIO_SEPARATE_COMPILATION, ...) must be the
same in all of them. A unit that includes Asio without linking the Asio target, or that lets Asio
guess a feature from whatever it included before, differs and is listed with what differs."""

import json
import os
import re
import shlex
import subprocess
import sys
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

CONFIG_HEADER = re.compile(r"^\.+ (\S*asio/detail/config\.hpp)$", re.MULTILINE)
DEFINE = re.compile(r"^#define (ASIO_\w+)")


def preprocess(entry: dict) -> tuple[str, str, str]:
    """The unit's macros at its end (-dM) and the headers it included (-H), or an error."""
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    command = []
    skip = False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word != "-c":
            command.append(word)
    run = subprocess.run(command + ["-E", "-dM", "-H"], cwd=entry["directory"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return entry["file"], "", run.stderr
    return entry["file"], run.stdout, run.stderr


def main() -> int:
    with open(sys.argv[1]) as file:
        entries = json.load(file)
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        units = list(pool.map(preprocess, entries))

    failed = [(name, errors) for name, macros, errors in units if not macros]
    for name, errors in failed:
        print(f"cannot preprocess {name}:\n{errors}")
    if failed:
        return 1
    headers = {match.group(1) for _, _, errors in units for match in CONFIG_HEADER.finditer(errors)}
    if not headers:
        print("no unit includes Asio")
        return 1
    named = set()
    for header in headers:
        with open(header) as file:
            named |= set(re.findall(r"\bASIO_\w+", file.read()))
    named.discard("ASIO_SOURCE")  # marks the one unit that compiles Asio

    configurations = defaultdict(list)
    for name, macros, errors in units:
        if not CONFIG_HEADER.search(errors):
            continue
        defined = set()
        for line in macros.splitlines():
            match = DEFINE.match(line)
            if match and match.group(1) in named:
                defined.add(line)
        configurations[frozenset(defined)].append(name)

    if len(configurations) == 1:
        print(f"{sum(map(len, configurations.values()))} units include Asio, all alike")
        return 0
    common = frozenset.intersection(*configurations)
    for configuration, names in configurations.items():
        print("\n" + "\n".join(names))
        for line in sorted(configuration - common):
            print(f"    {line}")
    print("the units above see different Asio configurations (indented: what only they define)")
    return 1


if __name__ == "__main__":
    sys.exit(main())
