#!/usr/bin/env bash
# Runs both programs under the compositors that Linux desktops are built on, each headless
# and private to this run, one table row per compositor, and for every compositor and
# program: starts the compositor and the program, waits for the window to settle, measures
# two screenshots a second apart (the grid square and centred in the size the compositor
# chose), sends the compositor's own close request and checks the exit status and the three
# information lines. Where a compositor has no screenshot tool (mutter alone, KWin for a
# client it does not know) the program must keep drawing: its CPU time rises.
# Weston runs on Xvfb (scripts/wayland_session.sh, as the tests): weston's headless backend
# offers no seat, and GLFW 3.4 crashes in glfwInit without one.
#
# Not part of the tests: sway refuses to run as root, so as root every session runs as the
# user given with --user (or the one sudo was called by); that user must be able to read
# this checkout. Builds the programs and support/screen_probe in build/ first.
# Packages: weston xvfb xdotool imagemagick x11-apps sway grim jq mutter dbus; kwin-wayland
# for KWin, checked where installed.
#
# Usage: checks/check_desktops.sh [--user NAME] [--shots DIR]
#   --shots DIR keeps the screenshots there (default: a temporary folder, removed; the
#   screenshot of a failed check is kept in a folder of its own under /tmp, and named).
set -euo pipefail

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"
build="$root/build"
probe="$build/support/screen_probe"

# wait_exit PID SECONDS: sets `status` to the program's exit status, or "running". Not in a
# $(...) subshell: only this shell can wait for its child.
wait_exit() {
  local i
  status=running
  for ((i = 0; i < $2 * 10; i++)); do
    if ! kill -0 "$1" 2>/dev/null; then
      status=0
      wait "$1" || status=$?
      return
    fi
    sleep 0.1
  done
}

# info_lines FILE: whether the program's standard output is its three information lines.
info_lines() {
  [ "$(wc -l <"$1")" -eq 3 ] && grep -q '^Renderer: ' "$1" && grep -q '^OpenGL:   ' "$1" && grep -q '^GLSL:     ' "$1"
}

# weston_place PNG PROGRAM: the content's place under weston, "x y w h": under the title bar,
# as wide as it, as high as the program's own window; nothing before the window shows.
weston_place() {
  local bar bx by bw bh
  bar=$("$probe" bar "$1") && [ -n "$bar" ] || return 0
  read -r bx by bw bh <<<"$bar"
  echo "$bx $((by + bh)) $bw $([ "$2" = falling_sand ] && echo 800 || echo 600)"
}

# --inside-weston PROGRAM OUT SHOT [COMMAND], inside scripts/wayland_session.sh (as
# checks/check_package.sh runs it): starts COMMAND (default: the build's PROGRAM), waits for
# its window, clicks it closed, and prints "window X Y W H" or "nowindow", "exit STATUS" and
# "information lines ok" or "information lines missing".
if [ "${1:-}" = --inside-weston ]; then
  program=$2 out=$3 shot=$4 command=${5:-./$2} place="" status=none
  if [ -n "${5:-}" ]; then cd /; else cd "$build"; fi
  stdbuf -oL "$command" >"$out.out" 2>"$out.err" &
  pid=$!
  for ((i = 0; i < 300 && ${#place} == 0; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
    bash "$root/scripts/screenshot.sh" "$shot.png" && place=$(weston_place "$shot.png" "$program")
  done
  if [ -z "$place" ]; then
    echo nowindow
    kill "$pid" 2>/dev/null || true
  else
    echo "window $place"
    for ((i = 0; i < 5; i++)); do
      # shellcheck disable=SC2046 # the bar's four numbers
      "$probe" close $("$probe" bar "$shot.png")
      wait_exit "$pid" 3
      [ "$status" = running ] || break
    done
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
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
  user=${user:-${SUDO_USER:-}}
  if [ -z "$user" ] || [ "$user" = root ]; then
    say "sway refuses to run as root: name a user with --user NAME"
    exit 2
  fi
  id "$user" >/dev/null 2>&1 || { say "no user '$user'"; exit 2; }
  run_as+=(--reuid="$user" --regid="$user" --init-groups)
else
  user=$(id -un)
fi
home=$(getent passwd "$user" | cut -d: -f6)

for tool in weston Xvfb xdotool xwd convert sway swaymsg grim jq mutter dbus-run-session stdbuf; do
  command -v "$tool" >/dev/null || { say "$tool is missing (packages: weston xvfb xdotool x11-apps imagemagick sway grim jq mutter dbus)"; exit 1; }
done

say "building falling_sand, gradient_quad and support/screen_probe (Release) in $build"
build_release "$root" "$build" falling_sand gradient_quad shaders screen_probe || { say "build failed"; exit 1; }
if ! "${run_as[@]}" test -r "$build/shaders/sand_step.comp" -a -x "$build/falling_sand" -a -x "$probe"; then
  say "$user cannot read $build: run from a checkout that user can read"
  exit 1
fi

work=$(mktemp -d /tmp/sand-desktops.XXXXXX)
chmod 755 "$work"
[ -z "$shots" ] || mkdir -p "$shots"
failed_shots=${shots:-$(mktemp -d /tmp/sand-desktops-failed.XXXXXX)}
pids=()
# Stops what this script started, newest first, by PID, and the group of each that leads one.
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM -- "${pids[$i]}" "-${pids[$i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[$i]}" 2>/dev/null || true; done
  rm -rf "$work"
  [ -n "$shots" ] || rmdir "$failed_shots" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# user_env: sets `as` to the words that run a command as the session user with a plain
# environment and the session's own XDG_RUNTIME_DIR and WAYLAND_DISPLAY (and SESSION_DISPLAY
# and SWAYSOCK where it has them), so that nothing of this script's environment reaches it.
# An empty variable is left out: sway, for one, takes an empty SWAYSOCK for its socket's path.
user_env() {
  as=("${run_as[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" LANG=C.UTF-8 XDG_RUNTIME_DIR="$xdg"
      ${display:+WAYLAND_DISPLAY="$display"} ${xdisplay:+SESSION_DISPLAY="$xdisplay"} ${ipc:+SWAYSOCK="$ipc"}
      ${bus:+DBUS_SESSION_BUS_ADDRESS="$bus"})
}
as_user() { user_env && "${as[@]}" "$@"; }

# --- the compositors: start_NAME (sets `display` and the like once it answers, or `why`),
# place_NAME (the window's content, "x y w h"; nothing while there is none), shot_NAME PNG
# (none for a compositor without a screenshot tool), close_NAME (its close request), and
# where a compositor shows a window before the client has drawn at its size, drawn_NAME PNG
# X Y (whether the client has, from the window's top left pixel) ---------------------------
start_weston() {
  # The session's command only tells where the session is, then holds it open.
  # shellcheck disable=SC2016 # expanded by that sh
  start bash "$root/scripts/wayland_session.sh" sh -c \
    'echo "$XDG_RUNTIME_DIR $WAYLAND_DISPLAY $SESSION_DISPLAY" >"$0.tmp" && mv "$0.tmp" "$0" && exec sleep 3600' \
    "$runtime/where"
  wait_for "$runtime/where" || return 1
  read -r xdg display xdisplay <"$runtime/where"
}
place_weston() { shot_weston "$runtime/place.png" && weston_place "$runtime/place.png" "$program"; }
shot_weston() { as_user bash "$root/scripts/screenshot.sh" "$1" 2>/dev/null; }
# Clicks the close button where the title bar is now.
# shellcheck disable=SC2046 # the bar's four numbers
close_weston() { shot_weston "$runtime/place.png" && as_user "$probe" close $("$probe" bar "$runtime/place.png"); }

start_sway() {
  printf 'output HEADLESS-1 resolution 1024x768\n' >"$runtime/sway.conf"
  start WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$runtime/sway.conf" || return 1
  wait_for "$runtime/wayland-[0-9]" "$runtime/sway-ipc.*.sock" || return 1
  display=$(basename "$(compgen -G "$runtime/wayland-[0-9]" | head -1)")
  ipc=$(compgen -G "$runtime/sway-ipc.*.sock" | head -1)
}
# The content's place from sway's tree: the container's rect plus the window's offset in it.
place_sway() {
  as_user swaymsg -t get_tree | jq -r --argjson pid "$pid" '.. | objects | select(.pid? == $pid)
    | "\(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y) \(.window_rect.width) \(.window_rect.height)"'
}
shot_sway() { as_user grim "$1"; }
# Until the client has drawn at the size sway tiled it to, sway 1.7 shows its last frame
# unscaled at the top of the tile over its own grey, 3F3F3F, and the picture may stand still
# meanwhile; both programs clear to black where they do not draw.
drawn_sway() { [ "$(convert "$1" -format "%[hex:p{$2,$3}]" info:)" != 3F3F3F ]; }
close_sway() { as_user swaymsg "[pid=$pid] kill" >/dev/null; }

start_mutter() {
  display=wayland-sand-mutter
  start_bus && start mutter --headless --wayland --no-x11 --virtual-monitor 1024x768 --wayland-display="$display" \
    && wait_for "$runtime/$display"
}
close_mutter() { kill -TERM "$pid"; }

# KWin's binary carries a file capability (cap_sys_resource); where the bounding set lacks
# it (a container) exec fails, so a copy without it runs, still named kwin_wayland (KWin's
# Qt platform plugin refuses any other name). The close request: a KWin script, loaded over
# the session bus, that calls closeWindow().
start_kwin() {
  local kwin
  kwin=$(command -v kwin_wayland)
  if ! "${run_as[@]}" "$kwin" --help >/dev/null 2>&1; then
    install -D -m 755 "$kwin" "$work/kwin/kwin_wayland" && chmod 755 "$work/kwin"
    kwin="$work/kwin/kwin_wayland"
  fi
  display=wayland-sand-kwin
  start_bus && start "$kwin" --virtual --socket "$display" --width 1024 --height 768 && wait_for "$runtime/$display"
}
close_kwin() {
  printf '%s\n' 'workspace.clientList().forEach(function (c) { if (c.caption.indexOf("Falling Sand") === 0) c.closeWindow(); });' \
    >"$runtime/close.js"
  chmod 644 "$runtime/close.js"
  local call=(as_user dbus-send --session --print-reply --dest=org.kde.KWin /Scripting)
  "${call[@]}" org.kde.kwin.Scripting.loadScript string:"$runtime/close.js" >/dev/null && "${call[@]}" org.kde.kwin.Scripting.start >/dev/null
}

# start CMD...: CMD (a compositor, or its bus) as the session user, in a group of its own;
# sets `compositor`.
start() {
  user_env
  setsid "${as[@]}" "$@" >"$runtime/compositor.log" 2>&1 &
  compositor=$!
  pids+=("$compositor")
  started+=("-$compositor")
}

# start_bus: a session bus of the session's own, for mutter and KWin; sets `bus`. Not
# dbus-run-session: its bus outlives it when it is killed.
start_bus() {
  bus=unix:path=$runtime/bus
  start dbus-daemon --session --nofork --address="$bus"
  wait_for "$runtime/bus"
}

# wait_for PATH...: waits, until the deadline, for each PATH (a socket or a file with
# something in it) while the compositor runs; sets `why` when that does not happen.
wait_for() {
  local path
  while ((SECONDS < deadline)) && kill -0 "$compositor" 2>/dev/null; do
    sleep 0.1
    for path in "$@"; do
      path=$(compgen -G "$path" | head -1) || continue 2
      [ -S "$path" ] || [ -s "$path" ] || continue 2
    done
    return 0
  done
  why="the compositor did not come up within $wait_limit s: $(tail -3 "$runtime/compositor.log" | tr '\n' ' ')"
  return 1
}

failures=0 first_failure=""
report() { echo "  $name $program: $1"; }
fail() {
  report "FAILED: $1"
  failures=$((failures + 1))
  [ -n "$first_failure" ] || first_failure="$name $program: $1"
}

# keep_failed PNG: keeps a failed check's screenshot and prints where.
keep_failed() {
  cp "$1" "$failed_shots/$name-$program-failed.png" 2>/dev/null && echo "screenshot: $failed_shots/$name-$program-failed.png" \
    || echo "no screenshot"
}

# judge PNG "X Y W H": one line on what the content shows; false when it is wrong.
# falling_sand's grid must be square and centred (to a pixel); gradient_quad draws into the
# viewport it got at start, from the lower left corner.
judge() {
  local box bx by bw bh sand x y w h
  read -r x y w h <<<"$2"
  box=$("$probe" content "$1" "$x" "$y" "$w" "$h")
  [ -n "$box" ] || { echo "nothing drawn in the ${w}x${h} window (all black)"; return 1; }
  read -r bx by bw bh sand <<<"$box"
  local left=$bx right=$((w - bx - bw)) top=$by bottom=$((h - by - bh))
  if [ "$program" = gradient_quad ]; then
    echo "window ${w}x${h}: gradient ${bw}x${bh} at the $([ "$bottom" -le 1 ] && echo lower || echo upper) left (margins right $right, top $top)"
    return 0
  fi
  local verdict=ok d
  for d in $((bw - bh)) $((left - right)) $((top - bottom)); do
    [ "${d#-}" -le 1 ] || verdict=FAIL
  done
  echo "window ${w}x${h}: grid ${bw}x${bh}, margins left/right $left/$right, top/bottom $top/$bottom, sand $sand of it: square and centred $verdict"
  [ "$verdict" = ok ]
}

# cpu_ticks PID: the process's CPU time so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

# check NAME CLOSE-REQUEST EXPECTED-STATUS, for `program`: one run, start to close.
check() {
  local how=$2 expected=$3 i runtime xdg display="" xdisplay="" ipc="" bus="" compositor started=() pid place="" status x y w h
  local deadline=$((SECONDS + wait_limit)) why="no window within $wait_limit s" box1 box2 again s1 s2
  # A runtime folder of the session user's own, mode 0700, as a login would give.
  runtime=$(mktemp -d "$work/runtime.XXXXXX")
  chmod 700 "$runtime"
  [ "$(id -u)" -ne 0 ] || chown "$user:" "$runtime"
  xdg=$runtime s1=$runtime/shot.1.png s2=$runtime/shot.2.png
  if ! "start_$name"; then
    fail "$why"
    stop "${started[@]}"
    return 0
  fi
  (cd "$build" && user_env && exec "${as[@]}" stdbuf -oL "./$program" >"$runtime/$program.out" 2>"$runtime/$program.err") &
  pid=$!
  pids+=("$pid")
  # Settled: the place the compositor gives the window, and the box drawn in it, the same
  # before and after two screenshots a second apart. Without a screenshot tool: the window
  # keeps drawing for 4 s.
  while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      why="exited early: $(tail -3 "$runtime/$program.err" | tr '\n' ' ')"
      break
    fi
    if ! declare -F "shot_$name" >/dev/null; then
      local ticks
      ticks=$(cpu_ticks "$pid")
      sleep 4
      ticks=$(($(cpu_ticks "$pid") - ticks))
      kill -0 "$pid" 2>/dev/null || continue
      if [ "$ticks" -gt 0 ]; then
        report "running, $ticks ticks of CPU time in 4 s (no screenshot tool, so the grid is not checked)"
        why="" place=none
        break
      fi
      why="no CPU time used in 4 s: the program draws nothing"
      continue
    fi
    place=$("place_$name" || true)
    "shot_$name" "$s1" || true
    sleep 1
    "shot_$name" "$s2" || true
    again=$("place_$name" || true)
    read -r x y w h <<<"$place"
    if [ -z "$place" ]; then
      why="no window within $wait_limit s"
    elif [ "$again" != "$place" ]; then
      why="the window kept moving for $wait_limit s (last '$place', then '$again')"
    elif declare -F "drawn_$name" >/dev/null && ! "drawn_$name" "$s2" "$x" "$y"; then
      why="the client drew no frame at the ${w}x${h} $name gave its window within $wait_limit s ($name's own grey at its top left)"
    else
      box1=$("$probe" content "$s1" "$x" "$y" "$w" "$h" | cut -d' ' -f1-4)
      box2=$("$probe" content "$s2" "$x" "$y" "$w" "$h" | cut -d' ' -f1-4)
      [ "$box1" != "$box2" ] || break
      why="what the window shows kept changing its size for $wait_limit s (last '$box1', then '$box2')"
    fi
    place=""
  done
  if [ -z "$place" ]; then
    "shot_$name" "$s2" 2>/dev/null || true
    fail "$why ($(keep_failed "$s2"))"
  else
    if [ "$place" != none ]; then
      local drawn
      [ -z "$shots" ] || cp "$s2" "$shots/$name-$program.png"
      if drawn=$(judge "$s2" "$place"); then
        report "content at ${place// /,}: $drawn; $("$probe" change "$s1" "$s2" "$x" "$y" "$w" "$h") of the pixels changed in 1 s"
      else
        fail "$drawn ($(keep_failed "$s2"))"
      fi
    fi
    for ((i = 0; i < 5; i++)); do
      "close_$name" || true
      wait_exit "$pid" 4
      [ "$status" = running ] || break
    done
    if [ "$status" = "$expected" ] && info_lines "$runtime/$program.out"; then
      report "$how: exit $status, three information lines"
    else
      fail "$how: exit $status (expected $expected); stdout: $(tr '\n' '|' <"$runtime/$program.out")"
    fi
  fi
  stop "$pid" "${started[@]}"
}

# stop PID|-GROUP...: ends them and waits for those that are this shell's children.
stop() {
  kill -TERM -- "$@" 2>/dev/null || true
  wait "${@#-}" 2>/dev/null || true
}

# How long a compositor may take to come up and its window to settle, on a busy machine (s).
wait_limit=60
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
    check "$name" "$how" "$expected"
  done
done <<<"$table"
if [ "$failures" -ne 0 ]; then
  say "$failures check(s) failed; the first: $first_failure"
  exit 1
fi
say "all checks passed"
