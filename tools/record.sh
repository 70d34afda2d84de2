#!/usr/bin/env bash
# Records the animation at the top of the README. sand_record (built Release in build/, as
# scripts/run.sh builds) steps falling_sand's 2048 x 2048 grid with the program's own step
# shader and draws it with the program's own display shaders into an offscreen 800 x 800
# framebuffer, 36 steps between two frames, from the start until the sand has settled. The
# frames, shown 10 a second, make the sand fall at the program's 360 steps a second of
# animation time, however busy the machine was while it drew them.
#
# Usage: tools/record.sh [OUT.gif]     (default: docs/falling_sand.gif)
# Environment: RECORD_BUILD_DIR overrides the build directory (default: build/).
#
# OUT is only ever replaced by a complete animation: when the build, the session or the
# assembly fails, the script says so in one line and OUT stays as it was.
set -euo pipefail

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
# shellcheck source=tools/lib.sh
. "$root/tools/lib.sh"
tool_start record "${RECORD_BUILD_DIR:-}"

# A GIF counts a frame's delay in hundredths of a second: 10 frames a second is 10 of them
# exactly (12 would need 8.33), and 360 / 10 = 36 steps a frame.
fps=10
size=400        # the 800 x 800 window halved, to keep the file small
colours=64      # one palette for every frame, so pixels that do not change stay the same
first_cs=100    # the start stays a second, to be seen before it falls
last_cs=300     # and the settled bed three, before the loop starts again

# last_line FILE: the last line with text in it, where a failing tool says what went wrong.
last_line() { grep -v '^[[:space:]]*$' "$1" | tail -n 1; }

case "${1:-}" in
  -h | --help) echo "usage: $0 [OUT.gif]"; exit 0 ;;
esac
out="${1:-$root/docs/falling_sand.gif}"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

work=$(mktemp -d /tmp/sand-record.XXXXXX)
staged=""
trap 'rm -rf "$work"; [ -z "$staged" ] || rm -f "$staged"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- install and build ----------------------------------------------------------------------
tool_build sand_record

# --- the frames -----------------------------------------------------------------------------
note "drawing the frames offscreen until the sand settles (some 15 s on a software driver)"
mkdir "$work/frames"
started=$(date +%s)
if ! (cd "$build" && bash "$root/scripts/wayland_session.sh" ./sand_record --fps "$fps" "$work/frames") \
       >"$work/result" 2>"$work/log"; then
  fail "drawing the frames failed: $(last_line "$work/log")"
fi
read -r frames steps <"$work/result" || fail "sand_record printed no result"
[ "$frames" -ge 10 ] || fail "only $frames frames: the sand settled too soon to make an animation"
drawn_s=$(($(date +%s) - started))

# --- the GIF --------------------------------------------------------------------------------
# The frames in order, every one shown for 1/fps s but the first and the last; one palette
# without dithering, so that each GIF frame stores only the pixels that changed.
list=("$work"/frames/*.ppm)
args=(-delay "$first_cs" "${list[0]}" -delay $((100 / fps)) "${list[@]:1:${#list[@]}-2}" -delay "$last_cs" "${list[-1]}")
convert "${args[@]}" -filter Triangle -resize "${size}x${size}" +dither -colors "$colours" +map \
  -layers Optimize -loop 0 "$work/out.gif" 2>"$work/log" \
  || fail "assembling the GIF failed: $(last_line "$work/log")"

# Staged beside OUT and renamed over it: the rename is atomic, so OUT is either the old
# animation or the whole new one.
mkdir -p "$(dirname "$out")" || fail "cannot make the folder for $out"
staged=$(mktemp "$(dirname "$out")/.record.XXXXXX.gif") || fail "cannot write beside $out"
{ cp "$work/out.gif" "$staged" && chmod 644 "$staged" && mv -f "$staged" "$out"; } || fail "cannot write $out"
staged=""
note "wrote $out: $frames frames, $steps steps to the settled bed ($((steps / 360)).$((steps % 360 * 10 / 360)) s at" \
  "360 steps/s), $((100 / fps)) cs a frame (first $first_cs, last $last_cs), $(stat -c %s "$out") bytes;" \
  "the frames took $drawn_s s to draw"
