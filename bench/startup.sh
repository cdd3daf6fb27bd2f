#!/bin/sh
# Start-up cost of marlisk: `marlisk config-template` against `cat` of the same text, each as a
# whole process, and the ratio of their mean times. Needs the release build in build/.
set -eu
cd "$(dirname "$0")/.."
marlisk=build/marlisk/marlisk
if [ ! -x "$marlisk" ]; then
  echo "$marlisk is missing; build build/ first (scripts/demo)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$marlisk" config-template >"$work/template.toml"

hyperfine -N --warmup 5 --runs 200 --export-csv "$work/times.csv" \
  --command-name "marlisk config-template" "$marlisk config-template" \
  --command-name "cat template" "cat $work/template.toml"

# Columns: command,mean,stddev,median,user,system,min,max (seconds).
awk -F, 'NR == 2 { marlisk = $2 } NR == 3 { cat = $2 }
  END { printf "marlisk config-template / cat: %.2f (means %.3f ms / %.3f ms)\n",
               marlisk / cat, marlisk * 1000, cat * 1000 }' "$work/times.csv"
