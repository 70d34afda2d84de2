#!/usr/bin/env bash
# Saves a screenshot of the headless session's screen to a PNG. Run it inside
# scripts/wayland_session.sh, which sets SESSION_DISPLAY. Usage: screenshot.sh FILE.png
set -euo pipefail
if [ $# -ne 1 ] || [ -z "${SESSION_DISPLAY:-}" ]; then
  echo "usage: screenshot.sh FILE.png   (inside scripts/wayland_session.sh)" >&2
  exit 2
fi
xwd -root -silent -display "$SESSION_DISPLAY" | convert xwd:- "$1"
