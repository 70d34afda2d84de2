#!/usr/bin/env bash
# Saves weston's window, without the rest of the X screen, of the headless session that
# scripts/wayland_session.sh runs it in (SESSION_DISPLAY) to a PNG. Usage: screenshot.sh FILE.png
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
