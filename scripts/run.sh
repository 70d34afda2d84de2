#!/usr/bin/env bash
# One command from a fresh Debian 12 machine to a running program: set-up, a Release build in
# build/, then the program on a Wayland desktop, in a nested weston on an X display, or
# headless with a screenshot. See docs/running.md, "Where the program runs".
# Usage: scripts/run.sh [falling_sand|gradient_quad]      (default: falling_sand)
set -euo pipefail

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
build="$root/build"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

program="${1:-falling_sand}"
if [[ $program == -h || $program == --help ]]; then
  echo "usage: $0 [falling_sand|gradient_quad]"
  exit 0
elif [[ $program != falling_sand && $program != gradient_quad ]]; then
  echo "run: unknown program '$program' (expected falling_sand or gradient_quad)" >&2
  exit 2
fi

# Progress goes to stderr, so that stdout carries only what the program itself prints.
note() { echo "run: $*" >&2; }
trap 'note "interrupted"; exit 130' INT
trap 'note "stopped"; exit 143' TERM

note "checking dependencies"
bash "$root/scripts/setup.sh" >&2

note "building (Release) in $build"
build_release "$root" "$build" || { note "build failed"; exit 1; }

# The programs load shaders/ relative to the working directory.
cd "$build"

if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # As libwayland finds it: a name is relative to $XDG_RUNTIME_DIR.
  socket=$WAYLAND_DISPLAY
  [[ $socket == /* ]] || socket=${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/$socket}
  if [ -z "$socket" ]; then
    note "the Wayland display $WAYLAND_DISPLAY cannot be found (XDG_RUNTIME_DIR is not set); not using it"
  elif ! why=$(socket_answers "$socket"); then
    note "the Wayland display $WAYLAND_DISPLAY does not answer ($socket: $why); not using it"
  else
    note "running $program on the Wayland display $WAYLAND_DISPLAY"
    exec "./$program"
  fi
fi

screen=""
if [ -n "${DISPLAY:-}" ] && ! screen=$(xdotool getdisplaygeometry 2>/dev/null); then
  note "the X display $DISPLAY does not answer; not using it"
fi

if [ -n "$screen" ]; then
  # A private runtime dir, so that the nested weston never meets a desktop session's sockets.
  if ! runtime=$(mktemp -d /tmp/sand-run.XXXXXX 2>/dev/null); then
    note "cannot make a folder for weston in /tmp (read-only or full?)"
    exit 1
  fi
  socket="wayland-sand-$$" weston_pid="" program_pid=""
  # shellcheck disable=SC2317,SC2086 # called by the trap; the PIDs, either may be unset
  cleanup() {
    kill $program_pid $weston_pid 2>/dev/null || true
    wait $program_pid $weston_pid 2>/dev/null || true
    rm -rf "$runtime"
  }
  trap cleanup EXIT

  # A square output with room for the window's frame and the desktop's panels, 256 to 1024;
  # weston's kiosk shell gives the program all of it, so it fits however small the screen is.
  read -r width height <<<"$screen"
  side=$(( width - 64 < height - 128 ? width - 64 : height - 128 ))
  side=$(( side > 1024 ? 1024 : side < 256 ? 256 : side ))
  note "starting a nested weston ($side x $side) on the X display $DISPLAY"
  if ! start_weston "$runtime" "$socket" --shell=kiosk-shell.so --width="$side" --height="$side"; then
    note "weston did not start: $weston_problem"
    exit 1
  fi

  # In the background, so that a signal reaches the traps at once (the program, a background
  # job, ignores Ctrl-C; cleanup stops it then).
  note "running $program in weston's window; close that window to finish"
  XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" stdbuf -oL "./$program" &
  program_pid=$!
  status=0
  wait "$program_pid" || status=$?
  program_pid=""
  exit "$status"
fi

# No display: a headless session, a look at its screen after a while; the session stops the
# program when the command ends.
shot="$build/screenshot-$program.png"
note "no display found: running $program headless for about 6 seconds"
# shellcheck disable=SC2016 # expanded by the inner shell
bash "$root/scripts/wayland_session.sh" bash -c '
  set -euo pipefail
  program=$1 shot=$2 screenshot=$3 status=0
  # Line-buffered, so that the info lines are out before the program is stopped.
  stdbuf -oL "./$program" &
  sleep 6
  if ! kill -0 "$!" 2>/dev/null; then
    wait "$!" || status=$?
    echo "run: $program exited early with status $status" >&2
    exit 1
  fi
  bash "$screenshot" "$shot"
  echo "Screenshot written to $shot"
' run-headless "$program" "$shot" "$root/scripts/screenshot.sh"
