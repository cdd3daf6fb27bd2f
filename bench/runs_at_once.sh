#!/bin/sh
# Runs at once on one configuration and signals during a write, counted over many rounds
# (bench/runs_at_once.py) for this tree's Release build and for a baseline revision's, built in
# build-bench-baseline/ (later runs reuse it). Every count but the rounds should be 0.
# The baseline defaults to 0b12a0f, the revision before runs took one lock file per configuration
# and signals waited for a write to end; an empty BASELINE_REV takes the default. cc18715, the
# revision whose lock followed XDG_RUNTIME_DIR and fell back to /tmp, shows what the checks session
# and squatted (run as root) and the lock files left by signals are about.
# Usage: bench/runs_at_once.sh [BASELINE_REV] [--rounds-scale F]
set -eu
cd "$(dirname "$0")/.."
. bench/common.sh
baseline=${1:-0b12a0f}
[ $# -gt 0 ] && shift

baseline_sources "$baseline"
base=build-bench-baseline
for tree in ".:build" "$base/src:$base/release"; do
  cmake -S "${tree%%:*}" -B "${tree#*:}" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "${tree#*:}" --parallel 4 --target marlisk >/dev/null
done
/usr/bin/python3 bench/runs_at_once.py "$base/release/marlisk/marlisk" build/marlisk/marlisk "$@"
