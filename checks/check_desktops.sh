#!/usr/bin/env bash
# Runs both programs under the compositors that Linux desktops are built on, each headless
# and private to this run, and reports for every compositor and program whether the window
# maps, whether frames are drawn, whether the grid is square and centred in the size the
# compositor chose (where a screenshot shows it), and whether the compositor's own close
# request ends the program with status 0 (where there is a way to send one):
#   weston   x11 backend on Xvfb (as the tests); screenshots of the X screen, the close
#            button of the title bar clicked with xdotool
#   sway     wlroots, headless backend; grim screenshots, window places from swaymsg,
#            taken once the client has drawn a frame at the size sway gave it (its
#            WAYLAND_DEBUG traffic) and the place has settled; close with swaymsg kill
#   mutter   GNOME's compositor, headless with a virtual monitor; no screenshot or close
#            tool of its own, so frames are the client's own commits (WAYLAND_DEBUG), and
#            the program is stopped with SIGTERM
#   kwin     KDE's compositor, virtual backend, where kwin-wayland is installed; frames from
#            the client's own commits, close with closeWindow() from a KWin script
# Weston's headless backend is not used: it offers no seat, and GLFW 3.4 crashes in
# glfwInit without one.
#
# Not part of the tests: sway refuses to run as root, so as root every session runs as
# the user given with --user (or the one sudo was called by); that user must be able to
# read this checkout. Builds the programs and support/screen_probe in build/ first.
# Packages: weston xvfb xdotool imagemagick x11-apps sway grim mutter dbus (and python3).
#
# Usage: checks/check_desktops.sh [--user NAME] [--shots DIR]
#   --shots DIR keeps the screenshots there (default: a temporary folder, removed; the
#   screenshot of a failed check is kept in a folder of its own under /tmp, and named).
set -euo pipefail

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
self=$0
[ ! -L "$self" ] || self=$(readlink -f -- "$self")
root=$(cd "$(dirname -- "$self")/.." && pwd)
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
build="$root/build"

# --- image checks -------------------------------------------------------------------------
# The pictures are read by support/screen_probe, the tests' own screen code (screen_support.h):
# the title bar, what a rectangle shows, how much of it changed, and the close click.
probe="$build/support/screen_probe"

# judge PROGRAM PNG X Y W H: one line on what the content rectangle shows. falling_sand's
# grid must be square and centred (to a pixel: the sizes are whole pixels); gradient_quad
# draws into the viewport it got at start, from the lower left corner.
judge() {
  local program=$1 png=$2 x=$3 y=$4 w=$5 h=$6 box
  box=$("$probe" content "$png" "$x" "$y" "$w" "$h")
  if [ -z "$box" ]; then
    echo "nothing drawn in the ${w}x${h} window (all black)"
    return 1
  fi
  read -r bx by bw bh sand <<<"$box"
  local left=$bx right=$((w - bx - bw)) top=$by bottom=$((h - by - bh))
  if [ "$program" = falling_sand ]; then
    local verdict=ok
    [ $((bw - bh)) -le 1 ] && [ $((bh - bw)) -le 1 ] || verdict=FAIL
    [ $((left - right)) -le 1 ] && [ $((right - left)) -le 1 ] || verdict=FAIL
    [ $((top - bottom)) -le 1 ] && [ $((bottom - top)) -le 1 ] || verdict=FAIL
    echo "window ${w}x${h}: grid ${bw}x${bh}, margins left/right $left/$right, top/bottom $top/$bottom, sand $sand of it: square and centred $verdict"
    [ "$verdict" = ok ]
  else
    echo "window ${w}x${h}: gradient ${bw}x${bh} at the $([ "$bottom" -le 1 ] && echo lower || echo upper) left (margins right $right, top $top)"
  fi
}

# wait_exit PID SECONDS: sets `status` to the program's exit status, or to "running" if it
# is still there. Not in a $(...) subshell: only this shell can wait for its child.
wait_exit() {
  local pid=$1 i
  status=running
  for ((i = 0; i < $2 * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      status=0
      wait "$pid" || status=$?
      return
    fi
    sleep 0.1
  done
}

# info_lines FILE: whether the program's standard output is its three information lines.
info_lines() {
  [ "$(wc -l <"$1")" -eq 3 ] && grep -q '^Renderer: ' "$1" && grep -q '^OpenGL:   ' "$1" && grep -q '^GLSL:     ' "$1"
}

# --- weston ---------------------------------------------------------------------------------
# Runs inside scripts/wayland_session.sh (as the session user): start, find the window on
# the X screen, two screenshots a second apart, then a click on the close button. Prints
# "window X Y W H" (the content's place in the second screenshot) or "nowindow", then
# "exit STATUS" (none without a window) and "information lines ok" or "information lines
# missing"; checks/check_package.sh reads these lines too.
# weston_client PROGRAM OUT SHOT [COMMAND]: COMMAND (default: the build's PROGRAM, run in
# the build tree) is what starts the program; PROGRAM names the window size to expect.
weston_client() {
  local program=$1 out=$2 shot=$3 command=${4:-}
  if [ -n "$command" ]; then
    cd /
  else
    command=./$program
    cd "$build"
  fi
  stdbuf -oL "$command" >"$out.out" 2>"$out.err" &
  local pid=$! bar="" i
  # Weston leaves the window at the program's own size (its configures say 0x0), so every
  # frame has the size measured; the title bar shows once the window has its first frame.
  for ((i = 0; i < 100; i++)); do
    bash "$root/scripts/screenshot.sh" "$shot.1.png"
    bar=$("$probe" bar "$shot.1.png")
    [ -n "$bar" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -n "$bar" ]; then
    sleep 1.5
    bash "$root/scripts/screenshot.sh" "$shot.1.png"
    sleep 1
    bash "$root/scripts/screenshot.sh" "$shot.2.png"
    # The window is measured where the picture it is measured in shows it.
    bar=$("$probe" bar "$shot.2.png")
  fi
  local status=none attempt
  if [ -z "$bar" ]; then
    echo "nowindow"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  else
    read -r bx by bw bh <<<"$bar"
    # The content sits under the bar, as wide as it; its height is where the picture ends.
    local height
    height=$([ "$program" = falling_sand ] && echo 800 || echo 600)
    echo "window $bx $((by + bh)) $bw $height"
    for ((attempt = 0; attempt < 5; attempt++)); do
      "$probe" close "$bx" "$by" "$bw" "$bh"
      wait_exit "$pid" 3
      [ "$status" != running ] && break
    done
    if [ "$status" = running ]; then kill "$pid"; fi
  fi
  echo "exit $status"
  echo "information lines $(info_lines "$out.out" && echo ok || echo missing)"
}

if [ "${1:-}" = --inside-weston ]; then
  weston_client "$2" "$3" "$4" "${5:-}"
  exit 0
fi

# --- set-up -------------------------------------------------------------------------------
user="" shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --user) user=${2:?}; shift 2 ;;
    --shots) shots=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--user NAME] [--shots DIR]" >&2; exit 2 ;;
  esac
done
say() { echo "check_desktops: $*" >&2; }

run_as=()
if [ "$(id -u)" -eq 0 ]; then
  user=${user:-${SUDO_USER:-}}
  if [ -z "$user" ] || [ "$user" = root ]; then
    say "sway refuses to run as root: name a user with --user NAME"
    exit 2
  fi
  id "$user" >/dev/null 2>&1 || { say "no user '$user'"; exit 2; }
  run_as=(setpriv --reuid="$user" --regid="$user" --init-groups)
else
  user=$(id -un)
fi
home=$(getent passwd "$user" | cut -d: -f6)

for tool in weston Xvfb xdotool xwd convert sway swaymsg grim mutter dbus-run-session python3 stdbuf; do
  command -v "$tool" >/dev/null || { say "$tool is missing (packages: weston xvfb xdotool x11-apps imagemagick sway grim mutter dbus)"; exit 1; }
done

say "building falling_sand, gradient_quad and support/screen_probe (Release) in $build"
build_release "$root" "$build" falling_sand gradient_quad shaders screen_probe || { say "build failed"; exit 1; }
if ! "${run_as[@]}" test -r "$build/shaders/sand_step.comp" -a -x "$build/falling_sand" -a -x "$probe"; then
  say "$user cannot read $build: run from a checkout that user can read"
  exit 1
fi

work=$(mktemp -d /tmp/sand-desktops.XXXXXX)
chmod 755 "$work"
[ -n "$shots" ] && mkdir -p "$shots"
failed_shots=${shots:-$(mktemp -d /tmp/sand-desktops-failed.XXXXXX)}
pids=()
# Stops what this script started, newest first, by PID (a group where it made one).
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "${pids[$i]}" 2>/dev/null || true
  done
  sleep 0.5
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -KILL -- "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
  [ -n "$shots" ] || rmdir "$failed_shots" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A runtime folder of the session user's own, mode 0700, as a login would give.
new_runtime() {
  local dir
  dir=$(mktemp -d "$work/runtime.XXXXXX")
  chmod 700 "$dir"
  [ "$(id -u)" -eq 0 ] && chown "$user:" "$dir"
  echo "$dir"
}

# The words that start a command as the session user with a plain environment: each use
# adds the session's own XDG_RUNTIME_DIR (and display), so nothing of this script's
# environment reaches a session.
as_user=("${run_as[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" LANG=C.UTF-8)

# in_session RUNTIME DISPLAY CMD...: a command as the session user in that session.
in_session() {
  local runtime=$1 display=$2
  shift 2
  "${as_user[@]}" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$display" "$@"
}

failures=0
report() { echo "  $1 $2: $3"; }
fail() { report "$1" "$2" "FAILED: $3"; failures=$((failures + 1)); }

# keep_shot PNG NAME: keeps a screenshot as NAME in the --shots folder, if one was given.
keep_shot() { [ -n "$shots" ] && cp "$1" "$shots/$2"; return 0; }

# kept_failure PNG NAME: keeps the screenshot of a failed check as NAME, in the --shots
# folder or else in a folder of its own under /tmp (which is removed if nothing failed),
# and prints where.
kept_failure() {
  cp "$1" "$failed_shots/$2"
  echo "$failed_shots/$2"
}

# measured COMPOSITOR PROGRAM SHOT1 SHOT2 X Y W H [NOTE]: the verdict on the picture of the
# window whose content is at X Y W H in both screenshots, a second apart; NOTE is said after
# how much of it changed.
measured() {
  local name=$1 program=$2 shot1=$3 shot2=$4 x=$5 y=$6 w=$7 h=$8 note=${9:-} change drawn
  keep_shot "$shot2" "$name-$program.png"
  change=$("$probe" change "$shot1" "$shot2" "$x" "$y" "$w" "$h")
  if drawn=$(judge "$program" "$shot2" "$x" "$y" "$w" "$h"); then
    report "$name" "$program" "$drawn; $change of the pixels changed in 1 s$note"
  else
    fail "$name" "$program" "$drawn (screenshot: $(kept_failure "$shot2" "$name-$program-failed.png"))"
  fi
}

# closed COMPOSITOR PROGRAM OUT STATUS HOW [EXPECTED]: the verdict on how the program ended
# after HOW: exit status EXPECTED (default 0) and the three information lines in OUT.
closed() {
  local name=$1 program=$2 out=$3 status=$4 how=$5 expected=${6:-0}
  if [ "$status" = "$expected" ] && info_lines "$out"; then
    report "$name" "$program" "$how: exit $status, three information lines"
  else
    fail "$name" "$program" "$how: exit $status (expected $expected); stdout: $(tr '\n' '|' <"$out")"
  fi
}

# --- weston: the check ------------------------------------------------------------------
check_weston() {
  local program=$1 runtime result
  runtime=$(new_runtime)
  result=$(in_session "$runtime" "" bash "$root/scripts/wayland_session.sh" \
             bash "$root/checks/check_desktops.sh" --inside-weston "$program" "$runtime/$program" "$runtime/shot-$program" 2>"$runtime/session.err" || true)
  local window exit_line
  window=$(grep '^window ' <<<"$result" || true)
  exit_line=$(grep '^exit ' <<<"$result" || true)
  if [ -z "$window" ]; then
    fail weston "$program" "no window appeared ($(tail -3 "$runtime/$program.err" "$runtime/session.err" 2>/dev/null | tr '\n' ' '))"
    return
  fi
  read -r _ x y w h <<<"$window"
  report weston "$program" "window mapped, content at $x,$y"
  measured weston "$program" "$runtime/shot-$program.1.png" "$runtime/shot-$program.2.png" "$x" "$y" "$w" "$h"
  closed weston "$program" "$runtime/$program.out" "${exit_line#exit }" "close button clicked"
}

# --- compositors and clients of this script's own ------------------------------------------
# start_compositor NAME PROGRAM RUNTIME READY... -- COMMAND...: starts COMMAND (which may begin
# with NAME=VALUE words for its environment) as the session user, in a process group of its
# own, logging to RUNTIME/NAME.log, and waits until each READY (a glob in RUNTIME) names a
# socket or a file with something in it; sets compositor_pid. False, after a reported
# failure for PROGRAM, if that does not happen within 15 s.
start_compositor() {
  local name=$1 program=$2 runtime=$3 ready=() i
  shift 3
  while [ "$1" != -- ]; do
    ready+=("$1")
    shift
  done
  shift
  setsid "${as_user[@]}" XDG_RUNTIME_DIR="$runtime" "$@" >"$runtime/$name.log" 2>&1 &
  compositor_pid=$!
  pids+=("$compositor_pid")
  for ((i = 0; i < 150; i++)); do
    all_ready "$runtime" "${ready[@]}" && return 0
    kill -0 "$compositor_pid" 2>/dev/null || break
    sleep 0.1
  done
  all_ready "$runtime" "${ready[@]}" && return 0
  fail "$name" "$program" "$name did not start: $(tail -3 "$runtime/$name.log" | tr '\n' ' ')"
  return 1
}

# all_ready RUNTIME GLOB...: whether each GLOB in RUNTIME names a socket or a non-empty file.
all_ready() {
  local runtime=$1 pattern file
  shift
  for pattern in "$@"; do
    file=$(compgen -G "$runtime/$pattern" | head -1) || return 1
    [ -S "$file" ] || [ -s "$file" ] || return 1
  done
}

# stop_compositor: ends the compositor that start_compositor started, with its group.
stop_compositor() {
  kill -TERM -- "-$compositor_pid" 2>/dev/null || true
  wait "$compositor_pid" 2>/dev/null || true
}

# start_client PROGRAM RUNTIME DISPLAY: starts the build's PROGRAM in the session, its
# Wayland traffic logged on its standard error (RUNTIME/PROGRAM.err), and sets pid.
start_client() {
  local program=$1 runtime=$2 display=$3
  (cd "$build" && exec "${as_user[@]}" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$display" WAYLAND_DEBUG=client \
     stdbuf -oL "./$program" >"$runtime/$program.out" 2>"$runtime/$program.err") &
  pid=$!
  pids+=("$pid")
}

# WAYLAND_DEBUG=client logs each request and event on standard error, "[time] -> " for the
# client's requests; libwayland writes an object as wl_surface@N up to 1.22, wl_surface#N
# from 1.23. The toplevel's configure carries the size the compositor chose, and each commit
# of the window's own surface, the one committed most (the title bar's parts commit only
# when they change), is a frame handed to the compositor.
window_surface() {
  grep -oE 'wl_surface[@#][0-9]+\.commit\(\)' "$1" | sort | uniq -c | sort -rn | awk 'NR == 1 { print $2 }' || true
}
surface_commits() {
  local surface
  surface=$(window_surface "$1")
  if [ -z "$surface" ]; then echo 0; else grep -cF "$surface" "$1" || true; fi
}
last_configure() { grep -oE 'xdg_toplevel[@#][0-9]+\.configure\([0-9]+, [0-9]+' "$1" | tail -1 | sed 's/.*(//; s/, /x/'; }

# sized_frames FILE: "WxH N": the size in the toplevel's last configure ("none" before the
# first) and how many frames the window's surface committed after it. The client resizes
# its drawing surface as it handles the configure, so each of those frames has that size.
sized_frames() {
  [ -e "$1" ] || { echo "none 0"; return; }
  awk -v commit="$(window_surface "$1")" '
    match($0, /xdg_toplevel[@#][0-9]+\.configure\([0-9]+, [0-9]+/) {
      size = substr($0, RSTART, RLENGTH); sub(/.*\(/, "", size); sub(/, /, "x", size); frames = 0
    }
    commit != "" && index($0, commit) { frames++ }
    END { print (size == "" ? "none" : size), frames + 0 }' "$1"
}

# --- sway ---------------------------------------------------------------------------------
# sway_cmd CMD...: a command in the caller's sway session (runtime, display and ipc).
sway_cmd() { in_session "$runtime" "$display" env SWAYSOCK="$ipc" "$@"; }

# sway_window PID: the content's place on the output in one tree answer, "x y w h" (the
# container's rect plus the window's offset in it); nothing while the tree has no such window.
sway_window() {
  sway_cmd swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("pid") == int(sys.argv[1]):
        r, w = n["rect"], n["window_rect"]
        print(r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"])
        return True
    return any(walk(c) for c in n.get("nodes", []) + n.get("floating_nodes", []))
walk(json.load(sys.stdin))' "$1" || true
}

# sway_settle: waits, until the caller's deadline (in SECONDS), for the window's place to
# settle: the client has drawn a frame at the size sway last asked for, and two tree answers
# in a row, both read after that frame, agree on a window of that size. Sway lays out the
# title bar only once the client has answered its configure (or a moment later), so an
# answer read before that frame may still put the content at the top of the tile. Sets
# `place` ("x y w h") and `size` (WxH); false with `why` set when the program ends or the
# time runs out.
sway_settle() {
  local last="" answer="" frames=-1
  while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      why="exited early: $(grep -v '^\[' "$runtime/$program.err" | tail -3 | tr '\n' ' ')"
      return 1
    fi
    read -r size frames <<<"$(sized_frames "$runtime/$program.err")"
    answer=""
    [ "$frames" -gt 0 ] && answer=$(sway_window "$pid")
    if [ -n "$answer" ] && [ "$answer" = "$last" ] && [ "$(awk '{ print $3 "x" $4 }' <<<"$answer")" = "$size" ]; then
      place=$answer
      return 0
    fi
    last=$answer
    sleep 0.2
  done
  local tree_size
  tree_size=$(awk '{ print $3 "x" $4 }' <<<"$answer")
  if [ "$frames" -lt 0 ]; then
    return 1
  elif [ "$frames" -eq 0 ]; then
    why="no frame drawn after sway's last configure ($size) within $wait_limit s"
  elif [ -z "$answer" ]; then
    why="no window in sway's tree within $wait_limit s"
  elif [ "$tree_size" != "$size" ]; then
    why="sway's tree has a $tree_size window, but the client's frames are for its last configure, $size (0x0: its own size), after $wait_limit s"
  else
    why="sway's tree did not settle within $wait_limit s (last answers: '${last:-none}', '$answer')"
  fi
  return 1
}

check_sway() {
  local program=$1 runtime display ipc compositor_pid pid
  runtime=$(new_runtime)
  printf 'output HEADLESS-1 resolution 1024x768\n' >"$work/sway.conf"
  chmod 644 "$work/sway.conf"
  start_compositor sway "$program" "$runtime" 'wayland-[0-9]' 'sway-ipc.*.sock' -- \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$work/sway.conf" || return 0
  display=$(cd "$runtime" && compgen -G 'wayland-[0-9]' | head -1)
  ipc=$(compgen -G "$runtime/sway-ipc.*.sock" | head -1)
  start_client "$program" "$runtime" "$display"
  # Screenshots a second apart, measured against the place read before and after them; a
  # place that moved in between means waiting again.
  local deadline=$((SECONDS + wait_limit)) place="" size="" why="" settled=""
  local before after
  while sway_settle; do
    before=$(surface_commits "$runtime/$program.err")
    sway_cmd grim "$runtime/shot.1.png"
    sleep 1
    sway_cmd grim "$runtime/shot.2.png"
    after=$(surface_commits "$runtime/$program.err")
    if [ "$(sway_window "$pid")" = "$place" ] && [ "$(sized_frames "$runtime/$program.err" | cut -d' ' -f1)" = "$size" ]; then
      settled=yes
      break
    fi
  done
  if [ -z "$settled" ]; then
    kill "$pid" 2>/dev/null || true
    sway_cmd grim "$runtime/shot.now.png" || true
    fail sway "$program" "${why:-the window moved between every pair of screenshots for $wait_limit s} (screenshot: $(kept_failure "$runtime/shot.now.png" "sway-$program-failed.png" 2>&1))"
    stop_compositor
    return 0
  fi
  read -r x y w h <<<"$place"
  report sway "$program" "window mapped, tiled at ${w}x${h} (content at $x,$y)"
  measured sway "$program" "$runtime/shot.1.png" "$runtime/shot.2.png" "$x" "$y" "$w" "$h" \
    " (the client committed $((after - before)) frames meanwhile)"
  sway_cmd swaymsg "[pid=$pid] kill" >/dev/null
  wait_exit "$pid" 20
  closed sway "$program" "$runtime/$program.out" "$status" "swaymsg kill"
  stop_compositor
}

# --- clients without a screenshot: their own Wayland traffic -------------------------------
# traced_client COMPOSITOR PROGRAM RUNTIME DISPLAY: starts PROGRAM, and after 4 s reports the
# size and decorations the compositor gave the window and the frames drawn in the next 4 s
# (or, on a machine so busy that there was none, until the first, up to the time limit);
# sets pid. False, after a reported failure, if the program has ended.
traced_client() {
  local name=$1 program=$2 runtime=$3 display=$4 first commits configure decoration start
  start_client "$program" "$runtime" "$display"
  sleep 4
  first=$(surface_commits "$runtime/$program.err")
  start=$SECONDS
  sleep 4
  commits=$(surface_commits "$runtime/$program.err")
  while [ "$commits" -eq "$first" ] && ((SECONDS - start < wait_limit)) && kill -0 "$pid" 2>/dev/null; do
    sleep 0.5
    commits=$(surface_commits "$runtime/$program.err")
  done
  local seconds=$((SECONDS - start))
  if ! kill -0 "$pid" 2>/dev/null; then
    fail "$name" "$program" "exited early: $(grep -v '^\[' "$runtime/$program.err" | tail -3 | tr '\n' ' ')"
    return 1
  fi
  configure=$(last_configure "$runtime/$program.err")
  decoration=$(grep -oE 'zxdg_toplevel_decoration_v1[@#][0-9]+\.configure\([0-9]+' "$runtime/$program.err" | tail -1 | sed 's/.*(//')
  report "$name" "$program" "window mapped (last toplevel configure: ${configure:-none}, 0x0 = the client's own size; decorations: $([ "$decoration" = 2 ] && echo server-side || echo "client-side (libdecor)"))"
  if [ $((commits - first)) -gt 0 ]; then
    report "$name" "$program" "frames drawn: $((commits - first)) commits of the window's surface in $seconds s ($commits in all); no screenshot tool, so grid not checked"
  else
    fail "$name" "$program" "no surface commit in $seconds s ($commits in all)"
  fi
}

# --- mutter -------------------------------------------------------------------------------
check_mutter() {
  local program=$1 runtime display=wayland-sand-mutter compositor_pid pid
  runtime=$(new_runtime)
  start_compositor mutter "$program" "$runtime" "$display" -- \
    dbus-run-session -- mutter --headless --wayland --no-x11 --virtual-monitor 1024x768 --wayland-display="$display" \
    || return 0
  if traced_client mutter "$program" "$runtime" "$display"; then
    kill -TERM "$pid"
    wait_exit "$pid" 20
    closed mutter "$program" "$runtime/$program.out" "$status" "no close tool in mutter alone: stopped with SIGTERM" 143
  fi
  stop_compositor
}

# --- kwin ---------------------------------------------------------------------------------
# KDE's compositor, with its virtual backend. Its binary carries a file capability
# (cap_sys_resource); where the bounding set lacks it (a container) exec fails with
# "Operation not permitted", so a copy without it runs instead. The copy must keep the name
# kwin_wayland: KWin's own Qt platform plugin refuses any other. No screenshot (KWin's
# screenshot interface only answers clients it knows), frames from the client's commits; the
# close request through a KWin script loaded over D-Bus, which calls closeWindow() on it.
check_kwin() {
  local program=$1 runtime display=wayland-sand-kwin kwin compositor_pid pid
  runtime=$(new_runtime)
  kwin=$(command -v kwin_wayland)
  if [ -x "$work/kwin/kwin_wayland" ]; then
    kwin="$work/kwin/kwin_wayland"
  elif ! "${run_as[@]}" "$kwin" --help >/dev/null 2>&1; then
    mkdir -p "$work/kwin"
    cp "$kwin" "$work/kwin/kwin_wayland"
    chmod 755 "$work/kwin" "$work/kwin/kwin_wayland"
    kwin="$work/kwin/kwin_wayland"
  fi
  # The session bus's address is written to RUNTIME/bus for the close request below.
  # shellcheck disable=SC2016 # expanded by that sh
  start_compositor kwin "$program" "$runtime" "$display" bus -- \
    dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$XDG_RUNTIME_DIR/bus"; exec "$@"' sh \
    "$kwin" --virtual --socket "$display" --width 1024 --height 768 || return 0
  if traced_client kwin "$program" "$runtime" "$display"; then
    # KWin 5's scripting API: every window whose caption is the programs' title is asked to close.
    printf '%s\n' 'workspace.clientList().forEach(function (c) { if (c.caption.indexOf("Falling Sand") === 0) c.closeWindow(); });' \
      >"$runtime/close.js"
    chmod 644 "$runtime/close.js"
    local bus id
    bus=$(cat "$runtime/bus")
    # loadScript answers the script's number; start runs the loaded scripts.
    id=$(in_session "$runtime" "$display" env DBUS_SESSION_BUS_ADDRESS="$bus" dbus-send --session --print-reply \
           --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript string:"$runtime/close.js" | awk '$1 == "int32" { print $2 }')
    in_session "$runtime" "$display" env DBUS_SESSION_BUS_ADDRESS="$bus" dbus-send --session --print-reply \
      --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.start >/dev/null 2>&1 || true
    wait_exit "$pid" 20
    closed kwin "$program" "$runtime/$program.out" "$status" "closeWindow() from a KWin script (script id ${id:-none})"
  fi
  stop_compositor
}

# How long a compositor's window may take to settle and show a frame at its size, on a busy
# machine (seconds).
wait_limit=60
compositors=(weston sway mutter)
if command -v kwin_wayland >/dev/null; then
  compositors+=(kwin)
else
  echo "kwin: not installed (package kwin-wayland), skipped"
fi
for compositor in "${compositors[@]}"; do
  if [ "$compositor" = kwin ]; then
    version="kwin $(dpkg-query -W -f='${Version}' kwin-wayland 2>/dev/null || true)"
  else
    version=$("$compositor" --version 2>/dev/null | head -1 || true)
  fi
  echo "$compositor (${version:-version unknown}):"
  for program in falling_sand gradient_quad; do
    "check_$compositor" "$program"
  done
done
if [ "$failures" -ne 0 ]; then
  say "$failures check(s) failed"
  exit 1
fi
say "all checks passed"
