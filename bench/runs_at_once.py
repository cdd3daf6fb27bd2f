"""Runs at once on one configuration, and signals during a write, counted over many rounds for each
marlisk program given: what no single test can show by itself, that no interleaving breaks the
promises. Prints one table row per program and check; every count but the rounds should be 0.

- mixed: 8 runs at once on a fresh nested path (x/y/c.toml, key in kk/), 4 with --address and 4
  without (refused: no configuration to keep the address from). Counts the runs that logged that
  they went on without a lock, the rounds in which a printed token is not the one of the files,
  and the runs that failed otherwise.
- failing: 8 runs at once that are all refused before they write. Counts the rounds that left
  anything (a directory) behind.
- rotate: `identity rotate-key` beside `provision --force --id` with another probe id, on one
  configuration. Counts the rounds whose files hold a token that neither run printed.
- signals: SIGINT, SIGTERM and SIGHUP sent while provision holds its temporary file (its rename
  held by strace). Counts the temporary files and the lock files left behind.
- session: 8 runs at once as a user other than root on a fresh nested path, 4 with
  XDG_RUNTIME_DIR set to a directory of that user's and 4 without, as from a login shell and from
  cron; the user has a session directory /run/user/UID. Counts as mixed does.
- squatted: 8 runs at once as that user without XDG_RUNTIME_DIR, where another user made
  /tmp/marlisk-UID first; the user has no session directory but a home directory of its own.
  Counts as mixed does.

The last two run in a mount namespace of their own (its own /run, /tmp and password database, as
the end-to-end tests make it) and need root; without it they are left out.

Usage: python3 bench/runs_at_once.py MARLISK [MARLISK...] [--rounds-scale F]
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "support"))

from marlisk_testing.config_lock import UNPRIVILEGED_UID, World, lock_file  # noqa: E402
from marlisk_testing.program import Marlisk, clean_environment  # noqa: E402
from marlisk_testing.signals import HeldRenames, temp_files  # noqa: E402

PROBE_ID = "5b0f7e1c-3d2a-4f6b-8c9d-0e1f2a3b4c5d"
OTHER_PROBE_ID = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"


def start(program: str, config: Path, key: Path, *args: str, wrapper=(),
          **variables: str) -> subprocess.Popen:
    # At debug level a run says when it goes on without a lock, in every revision.
    return subprocess.Popen([*wrapper, program, "--config-path", str(config), "--secret-path",
                             str(key), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=clean_environment(MARLISK_LOG="velkor_provisioning::platform=debug",
                                                  **variables))


def finish(runs: list) -> list:
    return [(run.wait(), *(stream.decode() for stream in run.communicate())) for run in runs]


def shown_token(program: str, config: Path, key: Path, wrapper=()) -> str:
    status, out, _ = finish([start(program, config, key, "identity", "show", wrapper=wrapper)])[0]
    return out.strip() if status == 0 else ""


def count_round(counts: dict, finished: list, shown) -> None:
    """Adds a round's runs to `counts`; `shown` gives the token of the files."""
    tokens = set()
    for status, out, err in finished:
        counts["unlocked runs"] += "without a lock" in err
        if status == 0:
            tokens.add(out.strip())
        elif "there is no usable configuration to keep the address from" not in err:
            counts["other failures"] += 1
    if tokens and tokens != {shown()}:
        counts["token mismatches"] += 1


def mixed(program: str, work: Path, rounds: int) -> dict:
    counts = {"rounds": rounds, "unlocked runs": 0, "token mismatches": 0, "other failures": 0}
    for number in range(rounds):
        base = work / f"mixed-{number}"
        config, key = base / "x" / "y" / "c.toml", base / "kk" / "k.key"
        runs = [start(program, config, key, "provision",
                      *(["--address", "a.example"] if i % 2 else []), "--system-ca")
                for i in range(8)]
        count_round(counts, finish(runs), lambda: shown_token(program, config, key))
        shutil.rmtree(base)
    return counts


def as_another_user(program: str, rounds: int, world: World, runtime_dir: Path | None) -> dict:
    counts = {"rounds": rounds, "unlocked runs": 0, "token mismatches": 0, "other failures": 0}
    for number in range(rounds):
        base = world.WORK / f"round-{number}"
        config, key = base / "x" / "y" / "c.toml", base / "kk" / "k.key"
        runs = [start(program, config, key, "provision", "--address", "a.example", "--system-ca",
                      wrapper=world.wrapper,
                      **({"XDG_RUNTIME_DIR": str(runtime_dir)} if runtime_dir and i % 2 else {}))
                for i in range(8)]
        count_round(counts, finish(runs),
                    lambda: shown_token(program, config, key, wrapper=world.wrapper))
        shutil.rmtree(world.outside(base))
    return counts


def session(program: str, _: Path, rounds: int) -> dict:
    with World(session=True, programs=(program,)) as world:
        runtime_dir = world.WORK / "runtime"
        world.outside(runtime_dir).mkdir(mode=0o700)
        os.chown(world.outside(runtime_dir), UNPRIVILEGED_UID, UNPRIVILEGED_UID)
        return as_another_user(program, rounds, world, runtime_dir)


def squatted(program: str, _: Path, rounds: int) -> dict:
    with World(home=True, squatter=UNPRIVILEGED_UID - 1, programs=(program,)) as world:
        return as_another_user(program, rounds, world, None)


def failing(program: str, work: Path, rounds: int) -> dict:
    counts = {"rounds": rounds, "rounds leaving directories": 0, "other failures": 0}
    for number in range(rounds):
        base = work / f"failing-{number}"
        base.mkdir()
        runs = [start(program, base / "x" / "y" / "c.toml", base / "kk" / "k.key", "provision",
                      "--system-ca") for _ in range(8)]
        for status, _, err in finish(runs):
            if status != 1 or "there is no usable configuration" not in err:
                counts["other failures"] += 1
        counts["rounds leaving directories"] += any(base.iterdir())
        shutil.rmtree(base)
    return counts


def rotate(program: str, work: Path, rounds: int) -> dict:
    counts = {"rounds": rounds, "token mismatches": 0, "other failures": 0}
    for number in range(rounds):
        base = work / f"rotate-{number}"
        config, key = base / "c.toml", base / "k.key"
        finish([start(program, config, key, "provision", "--address", "a.example", "--id",
                      PROBE_ID, "--system-ca")])
        runs = [start(program, config, key, "identity", "rotate-key"),
                start(program, config, key, "provision", "--force", "--id", OTHER_PROBE_ID,
                      "--address", "a.example", "--system-ca")]
        (rotated, rotated_out, _), (provisioned, provisioned_out, _) = finish(runs)
        if rotated != 0 or provisioned != 0:
            counts["other failures"] += 1
            continue
        printed = {rotated_out.split("\n")[1], provisioned_out.strip()}
        counts["token mismatches"] += shown_token(program, config, key) not in printed
        shutil.rmtree(base)
    return counts


def signals(program: str, work: Path, rounds: int) -> dict:
    os.environ["MARLISK_BIN"] = program
    counts = {"rounds": rounds * 3, "temporary files left": 0, "lock files left": 0,
              "runs not ended by the signal": 0}
    for number in range(rounds):
        for sent in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            base = work / f"signal-{number}-{sent.name}"
            base.mkdir()
            marlisk = Marlisk({"config": base / "c.toml", "secret": base / "k.key"})
            with HeldRenames(marlisk, base, "provision", "--address", "a.example",
                             "--system-ca") as run:
                run.wait_for_temp_file()
                run.signal(sent)
                run.release()
                result = run.finish()
            counts["temporary files left"] += len(temp_files(base))
            counts["lock files left"] += lock_file(base / "c.toml").exists()
            lock_file(base / "c.toml").unlink(missing_ok=True)
            counts["runs not ended by the signal"] += result.status != -sent
            shutil.rmtree(base)
    return counts


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("programs", nargs="+", metavar="MARLISK")
    parser.add_argument("--rounds-scale", type=float, default=1.0,
                        help="multiplies every number of rounds "
                             "(default 1: 300, 200, 60, 10, 30, 20)")
    options = parser.parse_args()
    # Sent to the programs, SIGINT must act as at a terminal even when this runs in the background.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    checks = [("mixed", mixed, 300), ("failing", failing, 200), ("rotate", rotate, 60),
              ("signals", signals, 10)]
    if os.geteuid() == 0:
        checks += [("session", session, 30), ("squatted", squatted, 20)]
    else:
        print("session and squatted left out: they need root", file=sys.stderr)
    for program in options.programs:
        program = str(Path(program).resolve())
        for name, check, rounds in checks:
            with tempfile.TemporaryDirectory(prefix="marlisk-stress-") as work:
                counts = check(program, Path(work), max(1, round(rounds * options.rounds_scale)))
            shown = ", ".join(f"{key} {value}" for key, value in counts.items())
            print(f"{program}  {name:8} {shown}", flush=True)


if __name__ == "__main__":
    main()
