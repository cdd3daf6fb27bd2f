#!/bin/sh
# Inspection of a large presented chain: fetch_ca::inspect on a leaf with 700 or 3,500 padding
# DNS names and its CA (a 20 KB and a 100 KB chain), one inspection per process as in a fetch,
# in the Release build (build/) and the sanitised test build (build-test/). Each is a ratio
# against the same driver built from a baseline revision, both measured in one hyperfine run.
#
# The baseline defaults to a6143d3, the revision before inspection read each certificate only
# once; an empty BASELINE_REV takes the default. Its sources are exported with `git archive` into
# build-bench-baseline/, with this tree's bench/ copied over them for the driver (it uses only
# fetch_ca::inspect), and built there; later runs reuse those builds. This tree's Release build
# carries the hardening flags, which the default baseline predates: its ratios include their cost.
# Usage: bench/inspect.sh [BASELINE_REV] [RUNS] [INSPECTIONS_PER_PROCESS]
set -eu
cd "$(dirname "$0")/.."
. bench/common.sh
baseline=${1:-a6143d3dd68e68002b129e19a0ecb1af3f41e4c7}
runs=${2:-10}
count=${3:-1}
release="-DCMAKE_BUILD_TYPE=Release"
sanitised="-DCMAKE_BUILD_TYPE=Debug -DMARLISK_SANITIZE=ON -DMARLISK_WERROR=ON"

build() {  # source, build directory, options
  # shellcheck disable=SC2086
  cmake -S "$1" -B "$2" $3 >/dev/null
  cmake --build "$2" --parallel 4 --target bench_inspect >/dev/null
}

baseline_sources "$baseline"
base=build-bench-baseline
cp -R bench/. "$base/src/bench/"
build . build "$release"
build . build-test "$sanitised"
build "$base/src" "$base/release" "$release"
build "$base/src" "$base/test" "$sanitised"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The test PKI's CA and, per size, a leaf for adapter.test and 127.0.0.1 with `padding` more DNS
# names, in DER as the driver reads them.
make_test_pki "$work"
openssl x509 -in "$work/ca.pem" -outform DER -out "$work/ca.der"
leaf() {  # padding
  awk -v n="$1" 'BEGIN { printf "subjectAltName=DNS:adapter.test,IP:127.0.0.1"
    for (i = 0; i < n; i++) printf ",DNS:host%05d.padding.example", i; print "" }' \
    >"$work/leaf$1.ext"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=adapter.test \
    -keyout "$work/leaf$1.key" -out "$work/leaf$1.csr" 2>/dev/null
  openssl x509 -req -in "$work/leaf$1.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 2 -extfile "$work/leaf$1.ext" -outform DER -out "$work/leaf$1.der" \
    2>/dev/null
}
leaf 700
leaf 3500

bench() {  # label, our build, the baseline's build, padding
  chain="--count $count $work/leaf$4.der $work/ca.der"
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/result.json" \
    --command-name ours "$2/bench/bench_inspect $chain" \
    --command-name baseline "$3/bench/bench_inspect $chain" >/dev/null
  size=$(($(wc -c <"$work/leaf$4.der") + $(wc -c <"$work/ca.der")))
  python3 - "$work/result.json" "$1, $4 names ($((size / 1024)) KB)" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours, base = results["ours"], results["baseline"]
print(f"{sys.argv[2]:<32} median ours {ours['median']*1000:8.1f} ms   "
      f"baseline {base['median']*1000:8.1f} ms   ratio {ours['median']/base['median']:.2f}")
PY
}

echo "baseline $rev; $count inspection(s) per process, $runs runs"
bench "Release" build "$base/release" 700
bench "Release" build "$base/release" 3500
bench "sanitised" build-test "$base/test" 700
bench "sanitised" build-test "$base/test" 3500
