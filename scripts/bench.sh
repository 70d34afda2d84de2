#!/usr/bin/env bash
# Benchmarks on this machine: builds sand_bench and falling_sand_rate (Release, in build/ as
# scripts/run.sh does), runs both in a private headless Wayland session from the build
# directory, and prints the table, the program's achieved rate and the goal checks.
#
# Usage: scripts/bench.sh [--seconds S]     (S: length of the achieved-rate run, default 10)
# Environment: BENCH_BUILD_DIR overrides the build directory (default: build/).
#
# Leaves build/bench-results.txt (everything printed on stdout) and build/bench-results.csv
# (the kernel figures), and, where gnuplot is installed, docs/bench.png (scripts/plot_bench.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD_DIR:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

seconds=10
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    -h | --help) echo "usage: $0 [--seconds S]"; exit 0 ;;
    *) echo "bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

note() { echo "bench: $*" >&2; }

# --- install and build ----------------------------------------------------------------------
note "checking dependencies"
bash "$root/scripts/setup.sh" >&2

note "building sand_bench and falling_sand_rate (Release) in $build"
if ! build_release "$root" "$build" sand_bench falling_sand_rate; then
  note "build failed"
  exit 1
fi

# --- run ------------------------------------------------------------------------------------
cd "$build"
results="$build/bench-results.txt"
csv="$build/bench-results.csv"
table=$(mktemp /tmp/sand-bench-table.XXXXXX)
rate=$(mktemp /tmp/sand-bench-rate.XXXXXX)
trap 'rm -f "$table" "$rate"' EXIT

note "running sand_bench (about a minute)"
bash "$root/scripts/wayland_session.sh" ./sand_bench --csv "$csv" >"$table"
cat "$table"
echo

note "running falling_sand for $seconds s (falling_sand_rate)"
bash "$root/scripts/wayland_session.sh" ./falling_sand_rate --seconds "$seconds" >"$rate"
cat "$rate"
echo

# --- goal checks ----------------------------------------------------------------------------
# From the CSV: side, step steps/s, step cells/s, copy steps/s, copy cells/s, CPU steps/s,
# CPU cells/s, step/copy, block-read steps/s, block-read cells/s, block/copy, step/block (the
# ratios are medians over rounds of neighbouring batches).
achieved=$(awk '$1 == "steps/s" { print $2; exit }' "$rate")
goals=$(awk -F, -v achieved="${achieved:-0}" '
  /^#/ || $1 == "side" { next }
  $1 >= 1024 {
    r = $8
    printf "goal step/copy cells/s at %dx%d: %.3f (goal >= 0.6) %s\n", $1, $1, r, (r >= 0.6 ? "met" : "NOT met")
  }
  $1 == 2048 { kernel = $2 }
  END {
    if (kernel == "") { print "goal achieved rate: no 2048x2048 kernel figure"; exit }
    bound = kernel < 360 ? kernel : 360
    r = achieved / bound
    printf "goal achieved steps/s / min(360, kernel steps/s at 2048x2048) = %.1f / %.1f = %.3f (goal >= 0.9) %s\n",
           achieved, bound, r, (r >= 0.9 ? "met" : "NOT met")
  }' "$csv")
# What bounds step/copy: the block-read kernel loads a cell's 2x2 block and does nothing else.
ceilings=$(awk -F, '
  /^#/ || $1 == "side" { next }
  $1 >= 1024 {
    printf "block/copy cells/s at %dx%d: %.3f (the ceiling for a 4-load rule; step/copy %.3f, step/block %.3f)\n",
           $1, $1, $11, $8, $12
  }' "$csv")
goals="$goals"$'\n'"$ceilings"
echo "$goals"

{ cat "$table"; echo; cat "$rate"; echo; echo "$goals"; } >"$results"
note "results written to $results and $csv"

if command -v gnuplot >/dev/null 2>&1; then
  bash "$root/scripts/plot_bench.sh" "$csv" >&2
fi
