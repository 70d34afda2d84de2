#!/usr/bin/env bash
# Plots cells per second against grid side (both axes logarithmic) for the step kernel, the
# copy kernel, the two block-read kernels and the CPU model, and below it the step kernel's
# ratios to the three reference kernels with their spread over rounds, from the CSV that
# `sand_bench --csv FILE` writes (tools/bench.sh leaves it in build/bench-results.csv).
#
# Usage: tools/plot_bench.sh [CSV] [PNG]
#        (defaults: build/bench-results.csv, docs/bench.png)
# Installs gnuplot (Debian package gnuplot-nox) when it is missing.
set -euo pipefail

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
csv="${1:-$root/build/bench-results.csv}"
png="${2:-$root/docs/bench.png}"

if [ ! -f "$csv" ]; then
  echo "plot_bench: no '$csv'; run tools/bench.sh first" >&2
  exit 1
fi

if ! command -v gnuplot >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  echo "plot_bench: installing gnuplot-nox" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends gnuplot-nox >/dev/null
fi

mkdir -p "$(dirname "$png")"
# The renderer line at the top of the CSV becomes the subtitle.
subtitle=$(sed -n '1s/^# *//p' "$csv" | tr -d '"')

gnuplot <<EOF
set terminal pngcairo size 640,640 font "sans,9"
set output "$png"
set datafile separator ","
set datafile commentschars "#"
set key autotitle columnhead
set multiplot layout 2,1 title "Cells per second against grid side\n{/*0.8 $subtitle}"
set logscale x 2
set xtics ("256" 256, "512" 512, "1024" 1024, "2048" 2048, "4096" 4096)
set xrange [200:5200]
set grid xtics ytics mytics
set key left top

set ylabel "cells per second"
set logscale y 10
set format y "10^{%L}"
# Columns by name (sand_bench's CSV header).
plot "$csv" using "side":"copy_cells_per_s" with linespoints lw 2 pt 7 title "copy kernel (driver limit)", \
     ""     using "side":"block_cells_per_s" with linespoints lw 2 pt 11 title "block read (4-load limit)", \
     ""     using "side":"dependent_cells_per_s" with linespoints lw 2 pt 13 title "dependent block read", \
     ""     using "side":"step_cells_per_s" with linespoints lw 2 pt 5 title "step kernel", \
     ""     using "side":"cpu_cells_per_s" with linespoints lw 2 pt 9 title "CPU model, 1 thread"

# The step kernel over each reference: medians over the rounds, bars from the lowest to the
# highest round, and the goal of 0.9 of the block read.
set xlabel "grid side (cells)"
set ylabel "step kernel / reference (cells/s)"
unset logscale y
set format y "%.1f"
set yrange [0.4:1.2]
set key left bottom
plot "$csv" using "side":"step_per_block":"step_per_block_low":"step_per_block_high" with yerrorlines lw 2 pt 11 lc 2 title "step / block read", \
     ""     using "side":"step_per_dependent":"step_per_dependent_low":"step_per_dependent_high" with yerrorlines lw 2 pt 13 lc 3 title "step / dependent block read", \
     ""     using "side":"step_per_copy":"step_per_copy_low":"step_per_copy_high" with yerrorlines lw 2 pt 7 lc 1 title "step / copy", \
     0.9 with lines dt 2 lc rgb "gray40" title "goal: 0.9 of the block read"
unset multiplot
EOF
echo "plot_bench: wrote $png" >&2
