#!/usr/bin/env bash
# Runs one command inside a private headless Wayland session (weston's x11 backend on an
# Xvfb screen) and exits with the command's status; 77, running nothing, without Xvfb or
# weston. See docs/contributing.md, "Real GL in private sessions".
# Usage: wayland_session.sh COMMAND [ARGS...]
# shellcheck disable=SC2317 # teardown and its helpers run from the traps
set -u

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

# Listing a test program's tests needs no display: a build root without one lists them all.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac
# 77 is the GL tests' SKIP_RETURN_CODE; the reason goes into the test's output.
for tool in Xvfb weston; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "wayland_session: skipped: $tool is not installed, so there is no headless display (scripts/setup.sh installs it)" >&2
    exit 77
  fi
done

# shellcheck source=scripts/lib.sh
. "$(dirname -- "$(readlink -f -- "$0")")/lib.sh"

# A session holds a lock on its folder for as long as it or its servers live. A folder with a
# weston.ini and a free lock was left by a session killed outright; one just made has no
# weston.ini yet, so it is never taken for a left-over before its session holds the lock.
for old in /tmp/sand-session.*; do
  [ -O "$old" ] && [ -e "$old/weston.ini" ] && flock -n "$old" rm -rf --one-file-system "$old" 2>/dev/null
done
if ! runtime=$(mktemp -d /tmp/sand-session.XXXXXX 2>/dev/null); then
  echo "wayland_session: cannot make a session folder in /tmp (read-only or full?)" >&2
  exit 1
fi
exec 9<"$runtime"
flock 9
xvfb_pid="" weston_pid="" cmd_group=""

# stop PID, stop -PGID: asks the process, or every process left in the group whether or not
# its leader has ended, to end and waits for it; after 5 s it is killed outright.
stop() {
  [ -n "${1#-}" ] || return 0
  kill -TERM -- "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 -- "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "$1" 2>/dev/null
  wait "${1#-}" 2>/dev/null
}

# One at a time, clients before servers: a weston whose X server vanished under it while it
# shut down has been seen to hang instead of exiting.
teardown() {
  stop "-$cmd_group"
  stop "$weston_pid"
  stop "$xvfb_pid"
  rm -rf --one-file-system "$runtime"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# No animations, so that a screenshot never catches a window fading in or out. Written
# before any server starts: a full /tmp ends the session here, not with a weston without it.
if ! printf '%s\n' '[shell]' 'animation=none' 'close-animation=none' 'startup-animation=none' \
     'focus-animation=none' 2>/dev/null >"$runtime/weston.ini"; then
  echo "wayland_session: cannot write to its folder $runtime (/tmp full?)" >&2
  exit 1
fi

# Xvfb takes the first display number no X server uses and writes it to the pipe once it
# accepts connections. The screen is wider than weston's output: the strip on the right is
# where clicks start.
exec 3< <(exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>&1 >"$runtime/xvfb.log" 2>&1)
xvfb_pid=$!
display="" read_status=0
read -r -t "$session_start_seconds" display <&3 || read_status=$?
exec 3<&-
# The end of the pipe, not the PID, tells an Xvfb that ended: its PID stays alive until this
# shell has reaped it.
if [ -z "$display" ]; then
  cat "$runtime/xvfb.log" >&2
  why="did not start"
  (( read_status > 128 )) && why="gave no display number within $session_start_seconds s"
  echo "wayland_session: Xvfb $why" >&2
  exit 1
fi

socket="wayland-sand"
if ! DISPLAY=":$display" start_weston "$runtime" "$socket" --config="$runtime/weston.ini"; then
  echo "wayland_session: weston did not start: $weston_problem" >&2
  exit 1
fi

# In the background, so that a signal reaches the traps at once, and in a process group of
# its own, so that teardown also reaches what it started. Not a group leader (no job control
# here), so setsid needs no fork: the PID is the group. It does not hold the folder's lock:
# what it leaves running is not the session.
XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" SESSION_DISPLAY=":$display" \
  setsid env -u DISPLAY "$@" 9<&- &
cmd_group=$!
wait "$cmd_group"
