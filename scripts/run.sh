#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a running program: installs what is needed
# (scripts/setup.sh), builds the project in build/ (everything `cmake --install build`
# takes, so that the install can follow), then runs the program from build/.
#
# Usage: scripts/run.sh [falling_sand|gradient_quad]      (default: falling_sand)
#
# The programs only speak Wayland, so the script picks a display for them:
#   - a Wayland desktop: the program runs on it directly;
#   - only an X display: a nested weston window on that display, sized to fit its screen,
#     hosts the program, and goes away again when the program exits;
#   - no display at all: a private headless session runs the program for a few seconds and
#     leaves a screenshot of it in build/screenshot-PROGRAM.png.
# A display that does not answer (a compositor or X server that crashed and left its
# socket behind) counts as none, and the script says so.
set -euo pipefail

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
build="$root/build"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

program="${1:-falling_sand}"
case "$program" in
  falling_sand | gradient_quad) ;;
  -h | --help)
    echo "usage: $0 [falling_sand|gradient_quad]"
    exit 0
    ;;
  *)
    echo "run: unknown program '$program' (expected falling_sand or gradient_quad)" >&2
    exit 2
    ;;
esac

# Progress goes to stderr, so that stdout carries only what the program itself prints.
note() { echo "run: $*" >&2; }
trap 'note "interrupted"; exit 130' INT
trap 'note "stopped"; exit 143' TERM

# --- install ------------------------------------------------------------------------------
note "checking dependencies"
bash "$root/scripts/setup.sh" >&2

# --- build --------------------------------------------------------------------------------
note "building (Release) in $build"
if ! build_release "$root" "$build"; then
  note "build failed"
  exit 1
fi

# --- run ----------------------------------------------------------------------------------
# The programs load shaders/ relative to the working directory.
cd "$build"

if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  if ! socket=$(wayland_socket); then
    note "the Wayland display $WAYLAND_DISPLAY cannot be found (XDG_RUNTIME_DIR is not set); not using it"
  elif ! why=$(socket_answers "$socket"); then
    note "the Wayland display $WAYLAND_DISPLAY does not answer ($socket: $why); not using it"
  else
    note "running $program on the Wayland display $WAYLAND_DISPLAY"
    exec "./$program"
  fi
fi

screen=""
if [ -n "${DISPLAY:-}" ] && ! screen=$(x_screen_size); then
  note "the X display $DISPLAY does not answer; not using it"
fi

if [ -n "$screen" ]; then
  # A nested weston gives the program a Wayland display inside a window on the X display.
  # Its runtime dir is private, so it never meets a desktop session's own sockets.
  if ! runtime=$(mktemp -d /tmp/sand-run.XXXXXX 2>/dev/null); then
    note "cannot make a folder for weston in /tmp (read-only or full?)"
    exit 1
  fi
  chmod 700 "$runtime"
  socket="wayland-sand-$$"
  weston_pid="" program_pid=""

  # Stops what this script started, by PID, however the script ends.
  # shellcheck disable=SC2317 # called by the trap
  cleanup() {
    for pid in $program_pid $weston_pid; do
      kill "$pid" 2>/dev/null || true
    done
    for pid in $program_pid $weston_pid; do
      wait "$pid" 2>/dev/null || true
    done
    rm -rf "$runtime"
  }
  trap cleanup EXIT
  trap 'note "interrupted"; exit 130' INT
  trap 'note "stopped"; exit 143' TERM

  # Weston's kiosk shell gives the program the whole output, so the program fits the
  # screen however small it is; the output leaves room for the window's frame and panels.
  # shellcheck disable=SC2086 # the screen's width and height
  side=$(weston_side_for_screen $screen)
  note "starting a nested weston ($side x $side) on the X display $DISPLAY"
  if ! start_weston "$runtime" "$socket" --shell=kiosk-shell.so --width="$side" --height="$side"; then
    note "weston did not start"
    exit 1
  fi

  # In the background, so that an interrupt reaches the traps at once (a non-interactive
  # shell's background jobs ignore Ctrl-C, so the trap is what stops the program then).
  note "running $program in weston's window; close that window to finish"
  XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" stdbuf -oL "./$program" &
  program_pid=$!
  status=0
  wait "$program_pid" || status=$?
  program_pid=""
  exit "$status"
fi

# No display: a headless session, a look at its screen after a while, then stop.
shot="$build/screenshot-$program.png"
note "no display found: running $program headless for about 6 seconds"
# shellcheck disable=SC2016 # expanded by the inner shell
bash "$root/scripts/wayland_session.sh" bash -c '
  set -euo pipefail
  program=$1 shot=$2 screenshot=$3
  # Line-buffered, so that the info lines are out before the program is stopped.
  stdbuf -oL "./$program" &
  pid=$!
  nap=""
  trap "kill \$pid \$nap 2>/dev/null || true" EXIT
  trap "exit 130" INT
  trap "exit 143" TERM
  # A waited-for background sleep, so that a stop request is acted on at once.
  sleep 6 &
  nap=$!
  wait "$nap"
  nap=""
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    pid=""
    echo "run: $program exited early with status $status" >&2
    exit 1
  fi
  bash "$screenshot" "$shot"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "Screenshot written to $shot"
' run-headless "$program" "$shot" "$root/scripts/screenshot.sh"
