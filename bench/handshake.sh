#!/bin/sh
# Handshake time of the probe's QUIC and TCP transports against the test adapter on loopback,
# as ratios to bare handshakes with the same libraries: a minimal ngtcp2 client for QUIC and
# gnutls-cli for TCP. Builds what it needs in build/ (Release). Usage: bench/handshake.sh [RUNS]
set -eu
cd "$(dirname "$0")/.."
. bench/common.sh
runs=${1:-10}
count=20  # QUIC handshakes per process run

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel 4 --target test_adapter bench_handshake_quic \
  bench_handshake_quic_baseline bench_handshake_tcp >/dev/null

work=$(mktemp -d)
adapter_pid=""
cleanup() {
  [ -n "$adapter_pid" ] && kill "$adapter_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

make_test_pki "$work"

mkfifo "$work/ports"
build/tests/adapter/test_adapter --cert "$work/chain.pem" --key "$work/leaf.key" \
  --record /dev/null --listen 127.0.0.1 >"$work/ports" &
adapter_pid=$!
read -r ports <"$work/ports"
quic_port=$(echo "$ports" | sed 's/.*"quic_port":\([0-9]*\).*/\1/')
tcp_port=$(echo "$ports" | sed 's/.*"tcp_port":\([0-9]*\).*/\1/')

common="--host 127.0.0.1 --name adapter.test --ca $work/ca.pem"
bench() {  # name, ours, baseline
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/$1.json" \
    --command-name ours "$2" --command-name baseline "$3" >/dev/null
  python3 - "$work/$1.json" "$1" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, base = results["ours"], results["baseline"]
print(f"{sys.argv[2]:<40} ours {ours['mean']*1000:8.2f} ms ± {ours['stddev']*1000:6.2f}   "
      f"baseline {base['mean']*1000:8.2f} ms ± {base['stddev']*1000:6.2f}   "
      f"ratio {ours['mean']/base['mean']:.2f}")
PY
}

echo "QUIC: $count handshakes per run; TCP: one handshake per run (gnutls-cli makes one)"
bench "QUIC handshake" \
  "build/bench/bench_handshake_quic --port $quic_port $common --count $count" \
  "build/bench/bench_handshake_quic_baseline --port $quic_port $common --count $count"
bench "QUIC handshake, close and closing period" \
  "build/bench/bench_handshake_quic --port $quic_port $common --count $count --close" \
  "build/bench/bench_handshake_quic_baseline --port $quic_port $common --count $count --close"
bench "TCP+TLS handshake and close_notify" \
  "build/bench/bench_handshake_tcp --port $tcp_port $common --close" \
  "gnutls-cli --port $tcp_port --x509cafile $work/ca.pem --alpn quarnprobe/1 --sni-hostname adapter.test --verify-hostname adapter.test --logfile /dev/null 127.0.0.1"
