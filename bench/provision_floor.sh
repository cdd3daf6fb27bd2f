#!/bin/sh
# `marlisk provision --system-ca --force` against its floor, bench_provision_floor
# (bench/provision_floor.cpp): the same write of the configuration and a new key, each through a
# temporary file that is fsynced, handed to the service user's group, given its mode and renamed
# into place, then the token printed, and nothing else. Both write over the same two files of one
# directory, measured in one hyperfine run with `ssh-keygen -t ed25519`, the earlier comparison,
# beside them. Each round prints the means and the ratio; the last lines, the ratios over the
# rounds, whose spread shows what other work on the machine did to them.
#
# As root, the runs see the probe's service user as a probe does once its package made it: copies
# of /etc/passwd and /etc/group that add the user are mounted over the machine's in a mount
# namespace of the benchmark's own, so that both writes change their files' group. Without that
# right neither finds the user and neither changes a group. The directory is made under PARENT
# (default build/), on the checkout's file system: on a tmpfs an fsync would cost nothing.
# Usage: bench/provision_floor.sh [RUNS] [ROUNDS] [PARENT]
set -eu
cd "$(dirname "$0")/.."
service_user=hollvik_ostrelprobe

fail() {
  echo "provision_floor: $*" >&2
  exit 1
}

# How many calls of the system call `$1` the trace holds.
calls() {
  grep -cE "^[0-9]+ +$1\(" "$work/trace" || true
}

# One run of a write, `$2`, named `$1`, traced, and what it must do and leave: two fsyncs, two
# renames and, when there is a service user, two changes of group; the configuration marlisk wrote
# first, renamed into place anew; a new key whose token is the one printed and the one marlisk
# reads back; modes 0640 and 0440; the service user's group; no temporary file.
check() {
  config_inode=$(stat -c %i "$files/c.toml")
  old_key=$(cksum <"$files/k")
  # shellcheck disable=SC2086
  token=$(strace -f -qq -o "$work/trace" -e trace=fsync,fdatasync,rename,renameat2,fchown $2)
  [ "$(calls fsync) $(calls fdatasync) $(calls rename) $(calls renameat2)" = "2 0 2 0" ] ||
    fail "$1 did not fsync and rename each file once"
  [ "$(calls fchown)" = "$([ -n "$group" ] && echo 2 || echo 0)" ] ||
    fail "$1 did not change each file's group once"
  [ "$(stat -c %i "$files/c.toml")" != "$config_inode" ] || fail "$1 did not replace c.toml"
  [ "$(cksum <"$files/k")" != "$old_key" ] || fail "$1 did not replace the key"
  cmp -s "$files/c.toml" "$work/expected.toml" || fail "$1 wrote another configuration"
  [ "$token" = "$($marlisk identity show)" ] || fail "$1 printed another token than the key's"
  [ "$(stat -c %a "$files/c.toml" "$files/k" | tr '\n' ' ')" = "640 440 " ] ||
    fail "$1 left other modes"
  if [ -n "$group" ]; then
    [ "$(stat -c %g "$files/c.toml" "$files/k" | tr '\n' ' ')" = "$group $group " ] ||
      fail "$1 did not hand its files to group $group"
  fi
  [ "$(find "$files" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')" = "c.toml k " ] ||
    fail "$1 left other files behind"
}

# The checks, then the rounds of measurement, in the directory `$1`.
measure() {
  work=$1
  runs=$2
  rounds=$3
  files=$work/files
  mkdir "$files"
  marlisk="build/marlisk/marlisk --config-path $files/c.toml --secret-path $files/k"
  provision="$marlisk provision --address adapter.example --system-ca --force"
  $provision >/dev/null
  cp "$files/c.toml" "$work/expected.toml"
  id=$(sed -n 's/^id = "\(.*\)"$/\1/p' "$files/c.toml")
  floor="build/bench/bench_provision_floor $files/c.toml $files/k $id adapter.example"
  keygen="ssh-keygen -t ed25519 -N '' -f $files/ssh"
  group=$(getent passwd "$service_user" | cut -d: -f4) || group=""

  check "marlisk provision" "$provision"
  check "the floor" "$floor"

  if [ -n "$group" ]; then
    echo "service user $service_user (group $group): both writes change their files' group"
  else
    echo "no service user $service_user: neither write changes a group"
  fi
  echo "files in $files ($(df --output=fstype "$files" | tail -1))," \
    "$runs runs of each command per round"
  round=1
  while [ "$round" -le "$rounds" ]; do
    hyperfine -N --warmup 3 --runs "$runs" --prepare "rm -f $files/ssh $files/ssh.pub" \
      --export-json "$work/round$round.json" --command-name provision "$provision" \
      --command-name floor "$floor" --command-name ssh-keygen "$keygen" >/dev/null
    round=$((round + 1))
  done
  [ -z "$(find "$files" -name '.velkor-*')" ] || fail "a temporary file was left behind"

  python3 - "$work" "$rounds" <<'PY'
import json, math, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
ratios = {"floor": [], "ssh-keygen": []}
means = {"provision": [], "floor": [], "ssh-keygen": []}
for n in range(1, rounds + 1):
    results = {r["command"]: r for r in json.load(open(f"{work}/round{n}.json"))["results"]}
    line = f"round {n}"
    for name in means:
        r = results[name]
        means[name].append(r["mean"])
        line += f"   {name} {r['mean'] * 1000:6.2f} ms ± {r['stddev'] * 1000:5.2f}"
    p = results["provision"]
    for name in ratios:
        b = results[name]
        ratio = p["mean"] / b["mean"]
        spread = ratio * math.hypot(p["stddev"] / p["mean"], b["stddev"] / b["mean"])
        ratios[name].append(ratio)
        if name == "floor":
            line += f"   provision / floor {ratio:.2f} ± {spread:.2f}"
    print(line)

def summary(name, label):
    r = ratios[name]
    return (f"{label:<24} median {statistics.median(r):.2f}, rounds {min(r):.2f} to {max(r):.2f}"
            f"   (median means {statistics.median(means['provision']) * 1000:.2f} ms / "
            f"{statistics.median(means[name]) * 1000:.2f} ms)")

print(summary("floor", "provision / floor:"))
print(summary("ssh-keygen", "provision / ssh-keygen:"))  # -t ed25519, the earlier comparison
PY
}

if [ "${1:-}" = --measure ]; then
  measure "$2" "$3" "$4"
  exit
fi

runs=${1:-20}
rounds=${2:-10}
parent=${3:-build}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel 4 --target marlisk bench_provision_floor >/dev/null

mkdir -p "$parent"
work=$(mktemp -d "$parent/provision-floor.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

if getent passwd "$service_user" >/dev/null || [ "$(id -u)" != 0 ] ||
  ! unshare --mount --propagation private true 2>/dev/null; then
  sh bench/provision_floor.sh --measure "$work" "$runs" "$rounds"
  exit
fi
# The first group id from 64990 up that neither a group nor a user has.
gid=64990
while getent group "$gid" >/dev/null || getent passwd "$gid" >/dev/null; do
  gid=$((gid + 1))
done
cp /etc/passwd "$work/passwd"
cp /etc/group "$work/group"
echo "$service_user:x:$gid:$gid:Ostrel probe service:/nonexistent:/usr/sbin/nologin" \
  >>"$work/passwd"
echo "$service_user:x:$gid:" >>"$work/group"
# shellcheck disable=SC2016
unshare --mount --propagation private sh -c \
  'mount --bind "$1/passwd" /etc/passwd && mount --bind "$1/group" /etc/group &&
   exec sh bench/provision_floor.sh --measure "$@"' sh "$work" "$runs" "$rounds"
