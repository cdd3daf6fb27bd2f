#!/bin/sh
# The cost of a clean build: wall and CPU time (user + sys) of building every target, and the ten
# slowest translation units. BUILD is "release" (build-cost-release/, Release with the tests) or
# "test" (build-cost-test/, configured as scripts/test does). Run on a quiet machine.
set -eu
cd "$(dirname "$0")/.."
kind=${1:-release}
case "$kind" in
  release) dir=build-cost-release; options="-DCMAKE_BUILD_TYPE=Release" ;;
  test) dir=build-cost-test
        options="-DCMAKE_BUILD_TYPE=Debug -DMARLISK_SANITIZE=ON -DMARLISK_WERROR=ON" ;;
  *) echo "usage: $0 [release|test]" >&2; exit 2 ;;
esac

rm -rf "$dir"
times=$(mktemp)
launcher=$(mktemp)
trap 'rm -f "$times" "$launcher"' EXIT
# Records each compiler call's wall time and its output file.
cat >"$launcher" <<'LAUNCHER'
#!/bin/sh
start=$(date +%s%N)
"$@"
status=$?
end=$(date +%s%N)
output=""
previous=""
for argument in "$@"; do
  [ "$previous" = "-o" ] && output=$argument
  previous=$argument
done
echo "$(( (end - start) / 1000000 )) $output" >>"$MARLISK_BUILD_TIMES"
exit $status
LAUNCHER
chmod +x "$launcher"

# shellcheck disable=SC2086
cmake -S . -B "$dir" $options -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
MARLISK_BUILD_TIMES=$times /usr/bin/time -f "clean $kind build: %e s wall, %U s user + %S s sys" \
  cmake --build "$dir" --parallel "$(nproc)" >/dev/null
echo "slowest translation units (ms):"
grep '\.o$' "$times" | sort -rn | head -10 | sed "s|$dir/||"
echo "compile time per target (s):"
grep '\.o$' "$times" | sed 's|CMakeFiles/\([^/.]*\)\.dir/.*|\1|' |
  awk '{ total[$2] += $1 } END { for (t in total) printf "%7.1f %s\n", total[t] / 1000, t }' |
  sort -rn | sed "s|$dir/||"
