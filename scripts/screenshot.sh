#!/usr/bin/env bash
# Saves a screenshot of the headless session's weston output to a PNG: weston's window on
# the session's X screen, without the rest of that screen. Run it inside
# scripts/wayland_session.sh, which sets SESSION_DISPLAY. Usage: screenshot.sh FILE.png
set -euo pipefail
if [ $# -ne 1 ] || [ -z "${SESSION_DISPLAY:-}" ]; then
  echo "usage: screenshot.sh FILE.png   (inside scripts/wayland_session.sh)" >&2
  exit 2
fi
window=$(DISPLAY=$SESSION_DISPLAY xdotool search --class '^Weston Compositor$' | head -n 1) || true
if [ -z "$window" ]; then
  echo "screenshot.sh: no weston window on the X display $SESSION_DISPLAY" >&2
  exit 1
fi
xwd -id "$window" -silent -display "$SESSION_DISPLAY" | convert xwd:- "$1"
