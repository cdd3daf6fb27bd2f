#!/bin/sh
# Provisioning by a CA thumbprint over QUIC through a slow link: a UDP relay that holds every
# datagram for a given time each way, between marlisk and the test adapter on loopback. Each
# delay is run with this tree's Release build and with a baseline revision's, without and with
# --verify-connection, and prints the exit status and the wall time of each run. It shows
# behaviour near the 15-second limit (whether a finished handshake still counts as a success)
# rather than speed, so it prints no ratio.
#
# The baseline defaults to the revision before the QUIC close drained outside the limit; it is
# exported with `git archive` into build-bench-baseline/ and built there (later runs reuse it).
# Usage: bench/slow_link.sh [BASELINE_REV] [SECONDS_EACH_WAY...]   (default delays: 0.65 0.7)
set -eu
cd "$(dirname "$0")/.."
. bench/common.sh
baseline=${1:-a6143d3dd68e68002b129e19a0ecb1af3f41e4c7}
[ $# -gt 0 ] && shift
delays=${*:-0.65 0.7}

baseline_sources "$baseline"
base=build-bench-baseline
for tree in ".:build" "$base/src:$base/release"; do
  cmake -S "${tree%%:*}" -B "${tree#*:}" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "${tree#*:}" --parallel 4 --target marlisk test_adapter >/dev/null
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

for delay in $delays; do
  mkfifo "$work/relay-$delay"
  python3 bench/delay_relay.py "$relay_port" "$quic_port" "$delay" >"$work/relay-$delay" &
  relay_pid=$!
  pids="$pids $relay_pid"
  read -r _ <"$work/relay-$delay"
  for build in "$base/release:baseline" "build:ours"; do
    for verify in "" --verify-connection; do
      rm -rf "$work/probe"
      mkdir "$work/probe"
      start=$(date +%s.%N)
      status=0
      "${build%%:*}/marlisk/marlisk" --config-path "$work/probe/c.toml" \
        --secret-path "$work/probe/k.key" provision --address 127.0.0.1 --port "$relay_port" \
        --server-name adapter.test --ca-thumbprint "$thumbprint" $verify \
        >/dev/null 2>"$work/error" || status=$?
      end=$(date +%s.%N)
      printf '%s s each way  %-8s %-20s status %s  %6.2f s  %s\n' "$delay" "${build#*:}" \
        "${verify:-fetch}" "$status" "$(awk "BEGIN { print $end - $start }")" "$(head -c 100 "$work/error")"
    done
  done
  kill "$relay_pid"
done
