#!/usr/bin/env bash
# The desktop check: both programs under weston, sway, mutter and KWin (where installed), each
# headless and private to the run; every window must map, settle, draw (the grid square and
# centred) and close on its compositor's own request. What it checks and how: docs/checks.md.
# Usage: checks/check_desktops.sh [--user NAME] [--shots DIR]   (as root, sessions run as NAME)
set -euo pipefail

root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
build="$root/build"
probe="$build/support/screen_probe"
# How long a compositor may take to come up and its window to settle, on a busy machine (s).
wait_limit=60
pids=()

# stop_from N: stops what was started from the Nth on, newest first, and forgets it. A compositor's
# whole group gets one TERM: a second would cut short the session script's own clean-up.
stop_from() {
  local i
  for ((i = ${#pids[@]} - 1; i >= $1; i--)); do
    kill -TERM -- "-${pids[i]}" 2>/dev/null || kill -TERM -- "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=("${pids[@]:0:$1}")
}

# user_env: sets `as`, the words that run a command as the session user from the build folder
# with only the session's variables; an empty one is left out (sway takes "" for a path).
user_env() {
  as=("${run_as[@]}" env -i -C "$build" PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user"
      LANG=C.UTF-8 XDG_RUNTIME_DIR="$xdg" ${display:+WAYLAND_DISPLAY="$display"}
      ${xdisplay:+SESSION_DISPLAY="$xdisplay"} ${ipc:+SWAYSOCK="$ipc"} ${bus:+DBUS_SESSION_BUS_ADDRESS="$bus"})
}
as_user() { user_env && "${as[@]}" "$@"; }

# start READY CMD...: CMD (a compositor, or its bus) as the session user in a group of its own;
# waits while it runs, to the deadline, for READY (a socket, or a file it writes), or sets `why`.
start() {
  local ready=$1
  shift
  user_env
  setsid "${as[@]}" "$@" >"$runtime/compositor.log" 2>&1 &
  pids+=("$!")
  while ((SECONDS < deadline)) && kill -0 "${pids[-1]}" 2>/dev/null; do
    [ -S "$ready" ] || [ -s "$ready" ] && return 0
    sleep 0.1
  done
  why="the compositor did not come up within $wait_limit s: $(tail -3 "$runtime/compositor.log" | tr '\n' ' ')"
  return 1
}

# start_bus: a bus of the session's own, for mutter and KWin (dbus-run-session's outlives it).
start_bus() {
  start "$runtime/bus" dbus-daemon --session --nofork --address="unix:path=$runtime/bus" \
    && bus=unix:path=$runtime/bus
}

# --- The compositors, a row each in the table at the end: NAME_start starts it and sets what
# user_env passes on; NAME_look PNG takes a screenshot and prints the content's "x y w h", if
# any; NAME_close sends the close request; NAME_drawn PNG X Y: whether the client drew at its size.
weston_start() {
  # The session's command only tells where the session is, then holds it open.
  # shellcheck disable=SC2016 # expanded by that sh
  start "$runtime/where" bash "$root/scripts/wayland_session.sh" sh -c \
    'echo "$XDG_RUNTIME_DIR $WAYLAND_DISPLAY $SESSION_DISPLAY" >"$0.tmp" && mv "$0.tmp" "$0" && exec sleep 3600' \
    "$runtime/where" && read -r xdg display xdisplay <"$runtime/where"
}
# The content: under the title bar, as wide as it, as high as the program's own window.
weston_look() {
  local bx by bw bh
  as_user bash "$root/scripts/screenshot.sh" "$1" 2>/dev/null || return 0
  read -r bx by bw bh <<<"$("$probe" bar "$1")"
  [ -z "$bh" ] || echo "$bx $((by + bh)) $bw $([ "$program" = falling_sand ] && echo 800 || echo 600)"
}
# Clicks the close button on the title bar in the last screenshot.
# shellcheck disable=SC2046 # the bar's four numbers
weston_close() { as_user "$probe" close $("$probe" bar "$s2"); }

# Sway makes its IPC socket where SWAYSOCK says, once its display is up: the first name
# libwayland picks in an empty folder.
sway_start() {
  printf 'output HEADLESS-1 resolution 1024x768\n' >"$runtime/sway.conf"
  ipc=$runtime/sway-ipc.sock
  start "$ipc" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$runtime/sway.conf" \
    && display=wayland-1
}
# The place from sway's tree, read after the screenshot: the container's rect plus the window's offset.
sway_look() {
  as_user grim "$1" && as_user swaymsg -t get_tree | jq -r --argjson pid "$pid" '.. | objects
    | select(.pid? == $pid) | .rect as $r | .window_rect | [$r.x + .x, $r.y + .y, .width, .height] | @sh'
}
# Until the client draws at the tiled size, sway's grey, 3F3F3F, shows at its top left (docs/checks.md).
sway_drawn() { [ "$(convert "$1" -format "%[hex:p{$2,$3}]" info:)" != 3F3F3F ]; }
sway_close() { as_user swaymsg "[pid=$pid] kill" >/dev/null; }

mutter_start() {
  start_bus && start "$runtime/wayland-sand-mutter" mutter --headless --wayland --no-x11 \
    --virtual-monitor 1024x768 --wayland-display=wayland-sand-mutter && display=wayland-sand-mutter
}
mutter_close() { kill -TERM "$pid"; }

# A copy of kwin_wayland without its file capability, which a container's exec may refuse (docs/checks.md).
kwin_start() {
  "${run_as[@]}" install -D "$(command -v kwin_wayland)" "$work/kwin/kwin_wayland"
  start_bus && start "$runtime/wayland-sand-kwin" "$work/kwin/kwin_wayland" --virtual \
    --socket wayland-sand-kwin --width 1024 --height 768 && display=wayland-sand-kwin
}
# A KWin script, loaded over the session bus, that calls closeWindow().
kwin_close() {
  local call=(as_user dbus-send --session --print-reply --dest=org.kde.KWin /Scripting)
  echo 'workspace.clientList().forEach(function (c) {
          if (c.caption.indexOf("Falling Sand") === 0) c.closeWindow(); });' >"$runtime/close.js"
  "${call[@]}" org.kde.kwin.Scripting.loadScript string:"$runtime/close.js" >/dev/null \
    && "${call[@]}" org.kde.kwin.Scripting.start >/dev/null
}

report() { echo "  $name $program: $*"; }
# fail WHY [PNG]: reports a failed check and counts it; keeps its screenshot PNG and names it.
fail() {
  local why=$1 kept="$failed_shots/$name-$program-failed.png"
  [ $# -eq 1 ] || why+=" ($(cp "$2" "$kept" 2>/dev/null && echo "screenshot: $kept" || echo no screenshot))"
  report "FAILED: $why"
  failures=$((failures + 1))
  first_failure=${first_failure:-"$name $program: $why"}
}

# cpu_ticks: the program's CPU time so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0; }

# settled: whether the window's place, and the box drawn there, are the same in two screenshots
# a second apart (without a screenshot tool: the program uses CPU time over 4 s); sets `place`
# to its content's place ("none" without screenshots), or `why` to what is missing.
settled() {
  local before box1 box2 ticks
  if ! declare -F "${name}_look" >/dev/null; then
    ticks=$(cpu_ticks)
    sleep 4
    ticks=$(($(cpu_ticks) - ticks))
    why="no CPU time used in 4 s: the program draws nothing"
    [ "$ticks" -gt 0 ] || return 1
    report "running, $ticks ticks of CPU time in 4 s (no screenshot tool, so the grid is not checked)"
    place=none
    return 0
  fi
  before=$("${name}_look" "$s1" || true)
  sleep 1
  place=$("${name}_look" "$s2" || true)
  read -r x y w h <<<"$place"
  if [ -z "$place" ]; then
    why="no window within $wait_limit s"
  elif [ "$before" != "$place" ]; then
    why="the window kept moving for $wait_limit s (last '$before', then '$place')"
  elif declare -F "${name}_drawn" >/dev/null && ! "${name}_drawn" "$s2" "$x" "$y"; then
    why="the client drew no frame at the ${w}x${h} $name gave its window within $wait_limit s"
    why+=" ($name's own grey at its top left)"
  else
    box1=$("$probe" content "$s1" "$x" "$y" "$w" "$h" | cut -d' ' -f1-4)
    box2=$("$probe" content "$s2" "$x" "$y" "$w" "$h" | cut -d' ' -f1-4)
    [ "$box1" != "$box2" ] || return 0
    why="what the window shows kept changing its size for $wait_limit s (last '$box1', then '$box2')"
  fi
  place=""
  return 1
}

# close_wait CLOSE...: the close request CLOSE, up to five times 4 s apart, until the program
# exits; sets `status` to its exit status or "running" (not in $(...): only this shell waits).
close_wait() {
  local i
  status=running
  for ((i = 0; i < 5; i++)); do
    "$@" || true
    timeout 4 tail --pid="$pid" -s 0.1 -f /dev/null || continue
    status=0
    wait "$pid" || status=$?
    return 0
  done
}

# info_lines FILE: whether the program's standard output is its three information lines.
info_lines() { [ "$(cut -c1-10 "$1" | tr '\n' '|')" = "Renderer: |OpenGL:   |GLSL:     |" ]; }

# measure: what the content at x y w h shows in the second screenshot. falling_sand's grid must
# be square and centred to a pixel; gradient_quad draws in its first viewport, lower left.
measure() {
  local box bx by bw bh sand d verdict=ok line
  [ -z "$shots" ] || cp "$s2" "$shots/$name-$program.png"
  box=$("$probe" content "$s2" "$x" "$y" "$w" "$h")
  [ -n "$box" ] || { fail "nothing drawn in the ${w}x${h} window (all black)" "$s2"; return 0; }
  read -r bx by bw bh sand <<<"$box"
  local left=$bx right=$((w - bx - bw)) top=$by bottom=$((h - by - bh))
  line="window ${w}x${h} at $x,$y: drawn ${bw}x${bh}, margins left/right $left/$right, top/bottom $top/$bottom"
  if [ "$program" = falling_sand ]; then
    for d in $((bw - bh)) $((left - right)) $((top - bottom)); do
      [ "${d#-}" -le 1 ] || verdict=FAIL
    done
    line+=", sand $sand of it: square and centred $verdict"
  fi
  line+="; $("$probe" change "$s1" "$s2" "$x" "$y" "$w" "$h") of the pixels changed in 1 s"
  if [ "$verdict" = ok ]; then report "$line"; else fail "$line" "$s2"; fi
}

# check: one run of `program` under the table row's compositor, start to close.
check() {
  local first=${#pids[@]} runtime xdg display="" xdisplay="" ipc="" bus="" pid place="" status
  local deadline=$((SECONDS + wait_limit)) why="no window within $wait_limit s" s1 s2 x y w h
  # A runtime folder of the session user's own, mode 0700, as a login would give.
  runtime=$("${run_as[@]}" mktemp -d "$work/runtime.XXXXXX")
  xdg=$runtime s1=$runtime/shot.1.png s2=$runtime/shot.2.png
  if "${name}_start"; then
    user_env
    "${as[@]}" stdbuf -oL "./$program" >"$runtime/$program.out" 2>"$runtime/$program.err" &
    pid=$!
    pids+=("$pid")
    while ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null && ! settled; do :; done
    kill -0 "$pid" 2>/dev/null || why="exited early: $(tail -3 "$runtime/$program.err" | tr '\n' ' ')"
  fi
  if [ -z "$place" ]; then
    "${name}_look" "$s2" >/dev/null 2>&1 || true
    fail "$why" "$s2"
  else
    [ "$place" = none ] || measure
    close_wait "${name}_close"
    if [ "$status" = "$expected" ] && info_lines "$runtime/$program.out"; then
      report "$how: exit $status, three information lines"
    else
      fail "$how: exit $status (expected $expected); stdout: $(tr '\n' '|' <"$runtime/$program.out")"
    fi
  fi
  stop_from "$first"
}

# --inside-weston PROGRAM OUT SHOT ENTER: the weston row for checks/check_package.sh (docs/checks.md).
if [ "${1:-}" = --inside-weston ]; then
  name=weston program=$2 out=$3 s1=$4.1.png s2=$4.png run_as=() user=$(id -un) home=${HOME:-/}
  xdg=$XDG_RUNTIME_DIR display=$WAYLAND_DISPLAY xdisplay=$SESSION_DISPLAY ipc="" bus="" place="" status=none
  deadline=$((SECONDS + wait_limit))
  (cd / && exec stdbuf -oL "$5" >"$out.out" 2>"$out.err") &
  pid=$! pids=("$!")
  while ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null && ! settled; do :; done
  if [ -z "$place" ]; then
    echo nowindow
  else
    echo "window $place"
    close_wait weston_close
  fi
  stop_from 0
  echo "exit $status"
  echo "information lines $(info_lines "$out.out" && echo ok || echo missing)"
  exit 0
fi

user="" shots=""
while [ $# -gt 0 ]; do
  case "$1" in
    --user) user=${2:?}; shift 2 ;;
    --shots) shots=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--user NAME] [--shots DIR]" >&2; exit 2 ;;
  esac
done
say() { echo "check_desktops: $*" >&2; }

# Every process started as the session user gets SIGTERM when this script ends, even by
# SIGKILL (the parent-death signal), so that nothing outlives a killed check.
run_as=(setpriv --pdeathsig TERM)
if [ "$(id -u)" -eq 0 ]; then
  user=${user:-${SUDO_USER:-root}}
  [ "$user" != root ] || { say "sway refuses to run as root: name a user with --user NAME"; exit 2; }
  run_as+=(--reuid="$user" --regid="$user" --init-groups)
else
  user=$(id -un)
fi
home=$(getent passwd "$user" | cut -d: -f6) || { say "no user '$user'"; exit 2; }

for tool in weston Xvfb xdotool xwd convert sway swaymsg grim jq mutter dbus-daemon; do
  command -v "$tool" >/dev/null && continue
  say "$tool is missing (packages: weston xvfb xdotool x11-apps imagemagick sway grim jq mutter dbus)"
  exit 1
done

say "building falling_sand, gradient_quad and support/screen_probe (Release) in $build"
build_release "$root" "$build" falling_sand gradient_quad shaders screen_probe || { say "build failed"; exit 1; }
if ! "${run_as[@]}" test -r "$build/shaders/sand_step.comp" -a -x "$build/falling_sand" -a -x "$probe"; then
  say "$user cannot read $build: run from a checkout that user can read"
  exit 1
fi

# The session user's own: each run's runtime folder goes in here.
work=$("${run_as[@]}" mktemp -d /tmp/sand-desktops.XXXXXX)
[ -z "$shots" ] || mkdir -p "$shots"
failed_shots=${shots:-$(mktemp -d /tmp/sand-desktops-failed.XXXXXX)}
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  stop_from 0
  rm -rf "$work"
  [ -n "$shots" ] || rmdir "$failed_shots" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# The session user reads what this script writes for it: sway's config, KWin's script.
umask 022

failures=0 first_failure=""
#      compositor  package       exit status  its close request
table="weston      weston        0            the close button clicked
       sway        sway          0            swaymsg kill
       mutter      mutter        143          SIGTERM (mutter alone has no close tool)
       kwin        kwin-wayland  0            closeWindow() from a KWin script"
while read -r name package expected how; do
  if [ "$name" = kwin ] && ! command -v kwin_wayland >/dev/null; then
    echo "kwin: not installed (package $package), skipped"
    continue
  fi
  echo "$name ($(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo "version unknown")):"
  for program in falling_sand gradient_quad; do
    check
  done
done <<<"$table"
if [ "$failures" -ne 0 ]; then
  say "$failures check(s) failed; the first: $first_failure"
  exit 1
fi
say "all checks passed"
