#!/usr/bin/env bash
# Benchmarks on this machine: builds sand_bench and falling_sand_rate (Release, in build/ as
# scripts/run.sh does), runs both in a private headless Wayland session from the build
# directory, and prints the table, the program's achieved rate and the goal checks.
#
# Usage: tools/bench.sh [--seconds S] [-- SAND_BENCH_ARGS...]
#        S: length of the achieved-rate run, default 10; arguments after -- go to sand_bench,
#        for instance `-- --variant bench/block_read_clock.comp` to measure one more kernel beside
#        the others and the table kernel, which runs every time (see docs/benchmarks.md)
# Environment: BENCH_BUILD_DIR overrides the build directory (default: build/).
#
# Leaves build/bench-results.txt (everything printed on stdout) and build/bench-results.csv
# (the kernel figures), and, where gnuplot is installed, docs/bench.png (tools/plot_bench.sh).
set -euo pipefail

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
# shellcheck source=tools/lib.sh
. "$root/tools/lib.sh"
tool_start bench "${BENCH_BUILD_DIR:-}"

seconds=10
bench_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --) shift; bench_args=("$@"); break ;;
    -h | --help) echo "usage: $0 [--seconds S] [-- SAND_BENCH_ARGS...]"; exit 0 ;;
    *) echo "bench: unknown argument '$1'" >&2; exit 2 ;;
  esac
done

# --- install and build ----------------------------------------------------------------------
tool_build sand_bench falling_sand_rate

# --- run ------------------------------------------------------------------------------------
cd "$build"
results="$build/bench-results.txt"
csv="$build/bench-results.csv"
table=$(mktemp /tmp/sand-bench-table.XXXXXX)
rate=$(mktemp /tmp/sand-bench-rate.XXXXXX)
trap 'rm -f "$table" "$rate"' EXIT

# The machine's load average around each run: figures of a software GL driver mean little
# when other work shares the cores (sand_bench also prints what others took meanwhile).
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

note "running sand_bench (about two minutes)"
load_before=$(loadavg)
# The table kernel runs in every run: the step kernel's rule in a denser table form, the
# speed the written-out kernel is held to.
table_kernel=bench/sand_step_table.comp
bash "$root/scripts/wayland_session.sh" ./sand_bench --csv "$csv" --variant "$table_kernel" "${bench_args[@]}" >"$table"
load_after=$(loadavg)
cat "$table"
echo "load average (1, 5, 15 min) before sand_bench: $load_before; after: $load_after"
echo

note "running falling_sand for $seconds s (falling_sand_rate)"
bash "$root/scripts/wayland_session.sh" ./falling_sand_rate --seconds "$seconds" >"$rate"
cat "$rate"
echo

# --- goal checks ----------------------------------------------------------------------------
# From the CSV, by column name: every GPU ratio is a median over interleaved rounds of the
# ratio within a round, with the lowest and highest round beside it (see sand_bench).
achieved=$(awk '$1 == "steps/s" { print $2; exit }' "$rate")
goals=$(awk -F, -v achieved="${achieved:-0}" '
  /^#/ { next }
  $1 == "side" { for (i = 1; i <= NF; ++i) col[$i] = i; next }
  function ratio(name) {
    return sprintf("%.3f (rounds %.3f-%.3f)", $col[name], $col[name "_low"], $col[name "_high"])
  }
  $1 >= 1024 {
    r = $col["step_per_block"]
    printf "goal step/block-read cells/s at %dx%d: %s (goal >= 0.9) %s\n", $1, $1, ratio("step_per_block"),
           (r >= 0.9 ? "met" : "NOT met")
  }
  $1 == 2048 { kernel = $col["step_steps_per_s"] }
  END {
    if (kernel == "") { print "goal achieved rate: no 2048x2048 kernel figure"; exit }
    bound = kernel < 360 ? kernel : 360
    r = achieved / bound
    printf "goal achieved steps/s / min(360, kernel steps/s at 2048x2048) = %.1f / %.1f = %.3f (goal >= 0.9) %s\n",
           achieved, bound, r, (r >= 0.9 ? "met" : "NOT met")
  }' "$csv")
# What bounds the step: the block read loads a cell's 2x2 block and does nothing else; the
# dependent block read also takes the block's offset from the cell's own counter first.
ceilings=$(awk -F, '
  /^#/ { next }
  $1 == "side" { for (i = 1; i <= NF; ++i) col[$i] = i; next }
  function ratio(name) {
    return sprintf("%.3f (%.3f-%.3f)", $col[name], $col[name "_low"], $col[name "_high"])
  }
  $1 >= 1024 {
    printf "at %dx%d: step/dependent %s, step/copy %s, block/copy %s, dependent/block %s\n", $1, $1,
           ratio("step_per_dependent"), ratio("step_per_copy"), ratio("block_per_copy"), ratio("dependent_per_block")
  }' "$csv")
# The step kernel against the table kernel, both over the block read in the same rounds.
against_table=$(awk -F, -v kernel="$table_kernel" '
  $1 == "side" { for (i = 1; i <= NF; ++i) col[$i] = i; next }
  /^# variant / && $0 ~ ("^# variant " kernel " ") {
    split($0, words, " "); split(words[4], dims, "x"); side = dims[1] + 0
    if (side >= 1024 && match($0, /variant\/block [0-9.]+/)) {
      table[side] = substr($0, RSTART + 14, RLENGTH - 14) + 0
    }
    next
  }
  /^#/ { next }
  $1 >= 1024 { step[$1] = $col["step_per_block"] }
  END {
    for (side in table) {
      d = step[side] - table[side]
      printf "goal step/block - table kernel/block at %dx%d: %.3f - %.3f = %+.3f (goal >= -0.02) %s\n", side, side,
             step[side], table[side], d, (d >= -0.02 ? "met" : "NOT met")
    }
  }' "$csv" | sort -t x -k2 -n)
goals="$goals"$'\n'"$against_table"$'\n'"$ceilings"
echo "$goals"

{
  cat "$table"
  echo "load average (1, 5, 15 min) before sand_bench: $load_before; after: $load_after"
  echo
  cat "$rate"
  echo
  echo "$goals"
} >"$results"
note "results written to $results and $csv"

if command -v gnuplot >/dev/null 2>&1; then
  bash "$root/tools/plot_bench.sh" "$csv" >&2
fi
