#!/usr/bin/env bash
# Plots cells per second against grid side (both axes logarithmic) for the step kernel, the
# copy kernel, the two block-read kernels and the CPU model, from the CSV that
# `sand_bench --csv FILE` writes (scripts/bench.sh leaves it in build/bench-results.csv).
#
# Usage: scripts/plot_bench.sh [CSV] [PNG]
#        (defaults: build/bench-results.csv, docs/bench.png)
# Installs gnuplot (Debian package gnuplot-nox) when it is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
csv="${1:-$root/build/bench-results.csv}"
png="${2:-$root/docs/bench.png}"

if [ ! -f "$csv" ]; then
  echo "plot_bench: no '$csv'; run scripts/bench.sh first" >&2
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
set terminal pngcairo size 640,400 font "sans,9"
set output "$png"
set datafile separator ","
set datafile commentschars "#"
set key autotitle columnhead
set title "Cells per second against grid side\n{/*0.8 $subtitle}"
set xlabel "grid side (cells)"
set ylabel "cells per second"
set logscale x 2
set logscale y 10
set format y "10^{%L}"
set xtics ("256" 256, "512" 512, "1024" 1024, "2048" 2048, "4096" 4096)
set xrange [200:5200]
set grid xtics ytics mytics
set key left top
# Columns by name (sand_bench's CSV header).
plot "$csv" using "side":"copy_cells_per_s" with linespoints lw 2 pt 7 title "copy kernel (driver limit)", \
     ""     using "side":"block_cells_per_s" with linespoints lw 2 pt 11 title "block read (4-load limit)", \
     ""     using "side":"dependent_cells_per_s" with linespoints lw 2 pt 13 title "dependent block read", \
     ""     using "side":"step_cells_per_s" with linespoints lw 2 pt 5 title "step kernel", \
     ""     using "side":"cpu_cells_per_s" with linespoints lw 2 pt 9 title "CPU model, 1 thread"
EOF
echo "plot_bench: wrote $png" >&2
