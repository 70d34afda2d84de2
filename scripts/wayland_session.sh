#!/usr/bin/env bash
# Runs one command inside a private headless Wayland session: an Xvfb screen with a weston
# (x11 backend) on it. Usage: wayland_session.sh COMMAND [ARGS...]
#
# The command sees WAYLAND_DISPLAY and XDG_RUNTIME_DIR of its own weston, and SESSION_DISPLAY,
# the X display that weston draws on: scripts/screenshot.sh saves it to a PNG, and xdotool
# clicks on it. The command's exit status is the script's. Every process the script
# started, and every process left in the command's process group, is stopped when the
# command ends, fails or the script is interrupted. What a session killed outright leaves
# in /tmp (its X lock and socket, its folder) is taken back by the next session of its number.
# Without Xvfb or weston it runs nothing and exits 77; a test program asked only to list
# its tests runs without a session.
# shellcheck disable=SC2317 # teardown and its helpers run from the traps
set -u

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

# A test program asked for its list of tests (CTest does that before it runs them) needs no
# display, so a build root without one can still list and run the tests that need none.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
# Without the servers there is no session: the status is CTest's skip code (77, the GL
# tests' SKIP_RETURN_CODE), and the reason goes into the test's output.
for tool in Xvfb weston; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "wayland_session: skipped: $tool is not installed, so there is no headless display (scripts/setup.sh installs it)" >&2
    exit 77
  fi
done

# shellcheck source=scripts/lib.sh
self=$0
[ ! -L "$self" ] || self=$(readlink -f -- "$self")
. "$(dirname -- "$self")/lib.sh"

# The session's folder (its XDG_RUNTIME_DIR and logs). Named after its display number once
# it has one, so that a later session of that number knows a folder left behind by a killed
# one.
if ! runtime=$(mktemp -d /tmp/sand-session.XXXXXX 2>/dev/null); then
  echo "wayland_session: cannot make a session folder in /tmp (read-only or full?)" >&2
  exit 1
fi
chmod 700 "$runtime"
xvfb_pid="" weston_pid="" cmd_pid="" cmd_group=""

# running PID: the process has not ended (an ended child stays a zombie until waited for).
running() {
  case "$(ps -o stat= -p "$1" 2>/dev/null)" in
    "" | Z*) return 1 ;;
  esac
}

# stop PID: asks the process to end and waits for it; after 5 s it is killed outright.
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do
    running "$pid" || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# stop_group PGID: the same for every process left in the group, whether or not its leader
# has ended.
stop_group() {
  local group=$1
  [ -n "$group" ] || return 0
  kill -TERM -- "-$group" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 -- "-$group" 2>/dev/null || break
    [ -n "$cmd_pid" ] && ! running "$cmd_pid" && wait "$cmd_pid" 2>/dev/null
    sleep 0.1
  done
  kill -KILL -- "-$group" 2>/dev/null
  [ -n "$cmd_pid" ] && wait "$cmd_pid" 2>/dev/null
}

# One at a time, clients before servers: a weston whose X server vanished under it while
# it shut down has been seen to hang instead of exiting.
teardown() {
  stop_group "$cmd_group"
  stop "$weston_pid"
  stop "$xvfb_pid"
  rm -rf --one-file-system "$runtime"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Each session takes a display number of its own: it holds an flock on a lock file for
# that number for as long as it runs, and skips numbers an X server already uses. /tmp is
# shared by every account, and a lock file another account made may not be writable here;
# flock needs no write access, so an existing file is opened for reading. A number whose
# lock cannot be opened at all is skipped. The screen is wider than weston's output: the
# strip on the right is where clicks start.
# claim N: opens and locks N's lock file on descriptor 9, or fails without waiting.
claim() {
  local lock="/tmp/.sand-session-$1.lock"
  { exec 9<"$lock" || { (umask 022 && : >>"$lock") && exec 9<"$lock"; }; } 2>/dev/null || return 1
  flock -n 9 || { exec 9<&-; return 1; }
}
# reclaim N: with N claimed, whether an X server may start on it. An X lock whose server has
# ended, its socket, and the folder of a killed session of N are left-overs: they are
# removed where this account may, and N is free again.
reclaim() {
  local n=$1 pid="" old
  if [ -e "/tmp/.X$n-lock" ]; then
    read -r pid <"/tmp/.X$n-lock" 2>/dev/null
    # A zombie is an ended server whose parent died before reaping it.
    [ -n "$pid" ] && running "$pid" && return 1
    rm -f "/tmp/.X$n-lock" 2>/dev/null || return 1
    [ -e "/tmp/.X$n-lock" ] && return 1
  fi
  if [ -e "/tmp/.X11-unix/X$n" ]; then
    rm -f "/tmp/.X11-unix/X$n" 2>/dev/null
    [ -e "/tmp/.X11-unix/X$n" ] && return 1
  fi
  for old in /tmp/sand-session-"$n".*; do
    [ -O "$old" ] && rm -rf --one-file-system "$old"
  done
  return 0
}
# rename FOLDER: the session's folder under a new name, or the end of the session.
rename() {
  mv "$runtime" "$1" 2>/dev/null || { echo "wayland_session: cannot rename its folder $runtime" >&2; exit 1; }
  runtime=$1
}
display=""
for n in $(seq 110 199); do
  claim "$n" || continue
  if ! reclaim "$n"; then
    exec 9<&-
    continue
  fi
  rename "/tmp/sand-session-$n.${runtime##*.}"
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$runtime/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [ -S "/tmp/.X11-unix/X$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -S "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    display=$n
    break
  fi
  stop "$xvfb_pid"
  xvfb_pid=""
  # Unnumbered again while the number is still claimed: the next session of this number
  # would take a folder named after it for a left-over, and remove it.
  rename "/tmp/sand-session.${runtime##*.}"
  exec 9<&-
done
if [ -z "$display" ]; then
  cat "$runtime/xvfb.log" >&2 2>/dev/null
  echo "wayland_session: Xvfb did not start on any display from :110 to :199" >&2
  exit 1
fi

socket="wayland-sand"
# No animations: a window shows at once as it is drawn and is gone the moment it closes, so
# a screenshot never catches one fading in or out (a slow machine stretches the fades).
printf '%s\n' '[shell]' 'animation=none' 'close-animation=none' 'startup-animation=none' \
  'focus-animation=none' >"$runtime/weston.ini"
if ! DISPLAY=":$display" start_weston "$runtime" "$socket" --config="$runtime/weston.ini"; then
  echo "wayland_session: weston did not start" >&2
  exit 1
fi

# The command runs in the background so that a signal reaches the traps at once, and in a
# process group of its own, so that teardown also reaches the programs it started.
XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" SESSION_DISPLAY=":$display" \
  setsid env -u DISPLAY "$@" &
cmd_pid=$!
# Not a group leader (no job control here), so setsid needs no fork: the PID is the group.
cmd_group=$cmd_pid
wait "$cmd_pid"
status=$?
exit "$status"
