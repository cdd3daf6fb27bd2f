#!/bin/sh
# Provisioning over QUIC through a slow link: a UDP relay that holds every datagram for a given
# time each way, between marlisk and the test adapter on loopback. Each delay is run with this
# tree's Release build and with a baseline revision's; each time is the mean wall time of RUNS runs
# (hyperfine, default 3), with the exit status of any run that failed:
#   handshake     bench_handshake_quic: a new endpoint and one QUIC handshake, then a drop
#   fetch         provision by --ca-thumbprint
#   fetch + test  provision by --ca-thumbprint with --verify-connection (the test reuses the pinned
#                 chain: one fetch, then the connection test)
#   test step     fetch + test less fetch: the connection test alone, to set against the handshake
# The fetch columns show behaviour near the 15-second limit (whether a finished handshake still
# counts as a success). It shows behaviour rather than speed, so it prints no ratio.
#
# The baseline defaults to a6143d3, the revision before the QUIC close drained outside the limit;
# an empty BASELINE_REV takes the default. It is exported with `git archive` into
# build-bench-baseline/ and built there (later runs reuse it).
# Usage: [RUNS=N] bench/slow_link.sh [BASELINE_REV] [SECONDS_EACH_WAY...]
#        (default delays: 0.65 0.7)
set -eu
cd "$(dirname "$0")/.."
. bench/common.sh
baseline=${1:-a6143d3dd68e68002b129e19a0ecb1af3f41e4c7}
[ $# -gt 0 ] && shift
delays=${*:-0.65 0.7}
runs=${RUNS:-3}

baseline_sources "$baseline"
base=build-bench-baseline
for tree in ".:build" "$base/src:$base/release"; do
  cmake -S "${tree%%:*}" -B "${tree#*:}" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "${tree#*:}" --parallel 4 --target marlisk test_adapter bench_handshake_quic \
    >/dev/null
done

work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

make_test_pki "$work"
thumbprint=$(openssl x509 -in "$work/ca.pem" -noout -fingerprint -sha256 | cut -d= -f2)

mkfifo "$work/ports"
build/tests/adapter/test_adapter --cert "$work/chain.pem" --key "$work/leaf.key" \
  --record /dev/null --listen 127.0.0.1 >"$work/ports" &
pids="$pids $!"
read -r ports <"$work/ports"
quic_port=$(echo "$ports" | sed 's/.*"quic_port":\([0-9]*\).*/\1/')

# A free UDP port for the relay.
relay_port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# The command's runs, each on a fresh probe folder, into $work/$1.json.
measure() {
  out=$1
  shift
  hyperfine -N --ignore-failure --runs "$runs" --prepare "rm -rf $work/probe" \
    --export-json "$work/$out.json" "$*" >/dev/null 2>&1
}

# One row: the mean of each measurement, the test step, and the exit statuses that were not 0.
row() {
  python3 - "$work" "$@" <<'PY'
import json, sys
work, delay, tree = sys.argv[1:4]
results = {name: json.load(open(f"{work}/{name}.json"))["results"][0]
           for name in ("handshake", "fetch", "both")}
def cell(name):
    failed = sorted({code for code in results[name]["exit_codes"] if code != 0})
    status = f" (exit {','.join(map(str, failed))})" if failed else ""
    return f"{results[name]['mean']:.2f} s{status}"
step = results["both"]["mean"] - results["fetch"]["mean"]
print(f"{delay + ' s':<8}  {tree:<8}  {cell('handshake'):<14}  {cell('fetch'):<14}  "
      f"{cell('both'):<14}  {step:.2f} s")
PY
}

printf '%-8s  %-8s  %-14s  %-14s  %-14s  %s\n' "one way" tree handshake fetch "fetch + test" \
  "test step"
for delay in $delays; do
  mkfifo "$work/relay-$delay"
  python3 bench/delay_relay.py "$relay_port" "$quic_port" "$delay" >"$work/relay-$delay" &
  relay_pid=$!
  pids="$pids $relay_pid"
  read -r _ <"$work/relay-$delay"
  for build in "$base/release:baseline" "build:ours"; do
    bin=${build%%:*}
    provision="$bin/marlisk/marlisk --config-path $work/probe/c.toml --secret-path $work/probe/k.key
      provision --address 127.0.0.1 --port $relay_port --server-name adapter.test"
    measure handshake "$bin/bench/bench_handshake_quic" --host 127.0.0.1 --port "$relay_port" \
      --name adapter.test --ca "$work/ca.pem"
    measure fetch $provision --ca-thumbprint "$thumbprint"
    measure both $provision --ca-thumbprint "$thumbprint" --verify-connection
    row "$delay" "${build#*:}"
  done
  kill "$relay_pid"
done
