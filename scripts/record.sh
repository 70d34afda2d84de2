#!/usr/bin/env bash
# Records the animation at the top of the README: builds falling_sand (Release, in build/ as
# scripts/run.sh does), runs it in a private headless Wayland session, captures its window's
# content every quarter second of wall-clock time from the first drawn frame until the sand
# has stopped moving, and assembles a looping GIF in which each frame stays as long as it
# showed (the first and the last a little longer).
#
# Usage: scripts/record.sh [OUT.gif]     (default: docs/falling_sand.gif)
# Environment: RECORD_BUILD_DIR overrides the build directory (default: build/).
#
# Leaves a contact sheet of every frame in BUILD/record-frames.png, to look at before the
# animation is committed. OUT is only replaced by a complete recording.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${RECORD_BUILD_DIR:-$root/build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

interval_ms=250     # between two captures
settle_ms=3000      # at least this long without a change: the bed has settled
limit_ms=120000     # a run that has not settled by then fails
hold_cs=250         # how long the last frame stays before the loop restarts
start_cs=50         # the first frame stays at least this long, to be seen at all
size=512            # the 800 x 800 content scaled to this, to keep the file near 1 MB

note() { echo "record: $*" >&2; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
nap_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

# find_title_bar FILE.xwd: prints the window's title bar as "x y width height", or nothing.
# The bar is the band of rows that hold a run of at least 200 pixels of its near-black
# colour (8, 7, 6); its ends are those of the longest run in its first row.
find_title_bar() {
  convert "xwd:$1" -compress none ppm:- | awk '
    BEGIN { n = 0; top = -1; done = 0 }
    /^#/ { next }
    {
      for (i = 1; i <= NF && !done; i++) {
        if (n < 4) {
          head[n++] = $i
          if (n == 4) { w = head[1]; c = 0; x = 0; y = 0; start = -1; best = 0 }
          continue
        }
        p[c++] = $i
        if (c < 3) continue
        c = 0
        bar = p[0] >= 5 && p[0] <= 11 && p[1] >= 4 && p[1] <= 10 && p[2] >= 3 && p[2] <= 9
        if (bar && start < 0) start = x
        if (start >= 0 && (!bar || x == w - 1)) {
          len = (bar ? x + 1 : x) - start
          if (len > best) { best = len; from = start }
          start = -1
        }
        if (++x == w) {
          if (best >= 200) {
            if (top < 0) { top = y; left = from; width = best }
            bottom = y
          } else if (top >= 0) {
            done = 1
          }
          x = 0; y++; best = 0; start = -1
        }
      }
    }
    END { if (top >= 0) print left, top, width, bottom - top + 1 }'
}

# measure IMAGE CROP FX: the value of ImageMagick's fx expression FX over CROP of IMAGE.
measure() {
  convert "$1" -crop "$2" -format "%[fx:$3]" info:
}

# shoot DIR: screenshots of the whole session screen into DIR/N.xwd, each with its time in
# ms since the first in DIR/N.time: one after the other until DIR/started exists (the first
# frame may show for only some 50 ms), then every interval_ms; until DIR/stop exists or
# limit_ms is up.
shoot() {
  local dir=$1 start now next k=0
  start=$(now_ms)
  next=$start
  while [ ! -e "$dir/stop" ]; do
    now=$(now_ms)
    [ $((now - start)) -le "$limit_ms" ] || break
    [ "$next" -le "$now" ] || nap_ms $((next - now))
    now=$(now_ms)
    xwd -root -silent -display "$SESSION_DISPLAY" >"$dir/$k.part"
    echo $((now - start)) >"$dir/$k.time"
    mv "$dir/$k.part" "$dir/$k.xwd"
    k=$((k + 1))
    if [ -e "$dir/started" ]; then
      next=$((next + interval_ms))
    else
      next=$now
    fi
  done
  touch "$dir/ended"
}

# next_shot DIR K: waits until screenshot K exists; fails if the shooter has ended first.
next_shot() {
  while [ ! -e "$1/$2.xwd" ]; do
    if [ -e "$1/ended" ] && [ ! -e "$1/$2.xwd" ]; then
      note "the sand did not settle within $((limit_ms / 1000)) s"
      return 1
    fi
    if ! kill -0 "$program" 2>/dev/null; then
      note "falling_sand exited early:"
      cat "$program_log" >&2
      return 1
    fi
    sleep 0.02
  done
}

# capture WORK: runs inside the session, in the build directory. Leaves the distinct frames
# of the run as WORK/frames/NNNN.ppm, each with the time it first showed in NNNN.time.
capture() {
  local work=$1 frames="$1/frames"
  # Global: the exit trap and next_shot need them.
  raw="$1/raw" program="" shooter="" program_log="$1/program.log"
  mkdir -p "$raw" "$frames"
  export DISPLAY="$SESSION_DISPLAY"

  # Weston fades its desktop in after it starts: wait until two screenshots in a row are
  # the same and not black, or the first frames would be tinted.
  local steady=""
  for _ in $(seq 50); do
    xwd -root -silent >"$work/a.xwd"
    sleep 0.3
    xwd -root -silent >"$work/b.xwd"
    if cmp -s "$work/a.xwd" "$work/b.xwd" \
      && [ "$(convert "xwd:$work/b.xwd" -format '%[fx:int(mean * 255)]' info:)" -gt 20 ]; then
      steady=1
      break
    fi
  done
  rm -f "$work/a.xwd" "$work/b.xwd"
  [ -n "$steady" ] || { note "weston's desktop did not settle"; return 1; }

  # Weston draws its own pointer where it last saw the X pointer, which may be where the
  # window will open. Glide it in from the strip outside weston's output to the top panel,
  # which no window covers.
  xdotool mousemove 1200 4
  for x in 1150 1100 1050 1000; do
    sleep 0.06
    xdotool mousemove "$x" 4
  done
  sleep 0.4

  # shellcheck disable=SC2317 # called by the trap
  stop_all() {
    touch "$raw/stop"
    for pid in $shooter $program; do
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
  }
  trap stop_all EXIT
  ./falling_sand >"$program_log" 2>&1 &
  program=$!
  shoot "$raw" &
  shooter=$!

  # Find the window in the newest screenshot; the ones before a screenshot without it
  # cannot show it either. Weston does not move it afterwards.
  local k=0 newest bar bx by bw bh content barcrop
  while :; do
    next_shot "$raw" "$k"
    newest=$k
    while [ -e "$raw/$((newest + 1)).xwd" ]; do newest=$((newest + 1)); done
    bar=$(find_title_bar "$raw/$newest.xwd")
    [ -z "$bar" ] || break
    for i in $(seq "$k" "$newest"); do rm -f "$raw/$i.xwd" "$raw/$i.time"; done
    k=$((newest + 1))
  done
  read -r bx by bw bh <<<"$bar"
  # falling_sand's window is square: its content is as high as the bar is wide.
  content="${bw}x${bw}+$bx+$((by + bh))"
  barcrop="${bw}x${bh}+$bx+$by"
  convert "xwd:$raw/$newest.xwd" -crop "$barcrop" +repage "ppm:$work/bar0.ppm"
  note "window content at $content"

  # Then every screenshot in turn, from the oldest left: its content is kept whenever it
  # differs from the last kept frame, as long as the title bar is the same as then. The
  # first kept frame must be the sand's start.
  local n=0 t last="" last_change=0 gap=0 wait_ms
  while :; do
    next_shot "$raw" "$k"
    t=$(<"$raw/$k.time")
    convert "xwd:$raw/$k.xwd" -crop "$barcrop" +repage "ppm:$work/bar.ppm"
    if [ -z "$last" ]; then
      # Before the window is complete, and until the first frame is drawn (the content is
      # black), there is nothing to keep.
      convert "xwd:$raw/$k.xwd" -crop "$content" +repage "ppm:$work/frame.ppm"
      # Sand shows where red is well above blue: empty cells give -8, black 0, the start
      # about +14 over the whole window and +50 in its top rows.
      if cmp -s "$work/bar.ppm" "$work/bar0.ppm" \
        && [ "$(measure "$work/frame.ppm" "${bw}x${bw}+0+0" 'int((mean.r - mean.b) * 255)')" -gt 4 ]; then
        # The start has sand up to the top row, and it is the only frame in which no grain
        # has a shade yet: all are the darkest sand colour, (184, 133, 71), so every pixel
        # lies between it and the empty colour (14, 15, 22), where blue rises 0.29 as fast
        # as red. Shaded grains raise that to about 0.43.
        if [ "$(measure "$work/frame.ppm" "${bw}x8+0+0" 'int((mean.r - mean.b) * 255)')" -le 20 ] \
          || [ "$(measure "$work/frame.ppm" "${bw}x8+0+0" \
                  'int(100 * (mean.b * 255 - 22) / (mean.r * 255 - 14))')" -gt 35 ]; then
          note "the first drawn frame was missed"
          return 3
        fi
        touch "$raw/started"
        last="$frames/0000.ppm"
        mv "$work/frame.ppm" "$last"
        echo "$t" >"$frames/0000.time"
        last_change=$t
        note "recording from the first frame"
      fi
    else
      if ! cmp -s "$work/bar.ppm" "$work/bar0.ppm"; then
        note "the window's title bar changed at $t ms: something covered or moved the window"
        return 1
      fi
      convert "xwd:$raw/$k.xwd" -crop "$content" +repage "ppm:$work/frame.ppm"
      if cmp -s "$work/frame.ppm" "$last"; then
        # Settled: no change for settle_ms, and for three times the longest wait between
        # two changes so far, so that a slow frame on a busy machine is not taken for it.
        wait_ms=$((3 * gap > settle_ms ? 3 * gap : settle_ms))
        if [ $((t - last_change)) -ge "$wait_ms" ]; then
          note "settled: no change for $((t - last_change)) ms"
          break
        fi
      else
        n=$((n + 1))
        last=$(printf '%s/%04d.ppm' "$frames" "$n")
        mv "$work/frame.ppm" "$last"
        echo "$t" >"${last%.ppm}.time"
        gap=$((t - last_change > gap ? t - last_change : gap))
        last_change=$t
      fi
    fi
    rm -f "$raw/$k.xwd" "$raw/$k.time"
    k=$((k + 1))
  done
}

# The script runs itself inside the session for the capture.
if [ "${1:-}" = --capture ]; then
  capture "$2"
  exit
fi

case "${1:-}" in
  -h | --help) echo "usage: $0 [OUT.gif]"; exit 0 ;;
esac
out="${1:-$root/docs/falling_sand.gif}"

# --- install and build ----------------------------------------------------------------------
note "checking dependencies"
bash "$root/scripts/setup.sh" >&2

note "building falling_sand (Release) in $build"
if ! build_release "$root" "$build" falling_sand; then
  note "build failed"
  exit 1
fi

# --- capture --------------------------------------------------------------------------------
work=$(mktemp -d /tmp/sand-record.XXXXXX)
trap 'rm -rf "$work"' EXIT
note "recording falling_sand until the sand settles (about 15 s on a software driver)"
# The first frame shows for only some tens of ms, and on a busy machine it can fall between
# two screenshots: then the run starts again.
tries=5
for attempt in $(seq "$tries"); do
  status=0
  (cd "$build" && bash "$root/scripts/wayland_session.sh" bash "$root/scripts/record.sh" --capture "$work") \
    || status=$?
  if [ "$status" -ne 3 ] || [ "$attempt" -eq "$tries" ]; then break; fi
  rm -rf "${work:?}"/*
  note "starting again"
done
if [ "$status" -ne 0 ]; then
  [ "$status" -ne 3 ] || note "gave up after $tries tries; the machine may be too busy"
  exit 1
fi

# --- assemble -------------------------------------------------------------------------------
# Each frame stays until the next one showed (the first and the last a little longer); one
# global palette without dithering keeps unchanged pixels unchanged, so that each GIF frame
# stores only what moved.
frames=("$work"/frames/*.ppm)
args=()
for i in "${!frames[@]}"; do
  if [ $((i + 1)) -lt ${#frames[@]} ]; then
    delay=$((($(<"${frames[i + 1]%.ppm}.time") - $(<"${frames[i]%.ppm}.time") + 5) / 10))
  else
    delay=$hold_cs
  fi
  [ "$i" -gt 0 ] || [ "$delay" -ge "$start_cs" ] || delay=$start_cs
  args+=(-delay "$delay" "${frames[i]}")
done
convert "${args[@]}" -filter Triangle -resize "${size}x${size}" +dither +map \
  -layers Optimize -loop 0 "$work/out.gif"
mkdir -p "$(dirname "$out")"
mv "$work/out.gif" "$out"

# The contact sheet labels each frame with the time it first showed, from the first frame.
# DejaVu comes with fontconfig on Debian; ImageMagick's default font needs Ghostscript's.
sheet=()
for f in "${frames[@]}"; do
  ms=$(($(<"${f%.ppm}.time") - $(<"${frames[0]%.ppm}.time")))
  sheet+=(-label "$(printf '%d.%02d s' $((ms / 1000)) $((ms % 1000 / 10)))" "$f")
done
rm -f "$build/record-frames.png"
montage -font DejaVu-Sans "${sheet[@]}" -tile 6x -geometry 256x256+4+4 -background white \
  "$build/record-frames.png" || note "no contact sheet: montage failed"

span=$(($(<"${frames[-1]%.ppm}.time") - $(<"${frames[0]%.ppm}.time")))
note "wrote $out: ${#frames[@]} frames over $((span / 1000)).$((span % 1000 / 100)) s;" \
  "$(stat -c %s "$out") bytes"
[ ! -e "$build/record-frames.png" ] || note "contact sheet of the frames: $build/record-frames.png"
