#!/usr/bin/env bats
# shellcheck shell=bats
# scripts/run.sh's choice of a display, on every kind it can meet: a Wayland display that
# answers, one whose compositor crashed and left its socket (or whose socket is gone), X
# screens of a laptop's size and a desktop's, an X display nobody serves, and none at all.
# A copy of the scripts runs with stand-ins for set-up, the build and the program: the
# program reports the display it got (and, on X, the size of the nested weston's window);
# the displays, the nested weston and the headless session are real. Needs no root.

work=$BATS_FILE_TMPDIR
# A checkout whose path has a space in it.
repo="$work/a checkout"
R=$work/runtime

# The displays, the nested weston and the headless session are real: without their
# programs (a packager's build root has none) every case is skipped, saying so.
missing=''
for tool in Xvfb weston xdotool identify; do
  command -v "$tool" >/dev/null || missing="$missing $tool"
done

setup() {
  [ -z "$missing" ] || skip "not installed:$missing (scripts/setup.sh installs them)"
}

setup_file() {
  [ -z "$missing" ] || return 0
  mkdir -p "$work/bin" "$repo" "$R"
  chmod 700 "$R"
  cp -r "$BATS_TEST_DIRNAME/../scripts" "$repo/"
  echo 'exit 0' >"$repo/scripts/setup.sh"

  # The program: says which Wayland display it got and whether something listens there, the
  # size of weston's window when it runs on an X display, and then stays (in the headless
  # session, until run.sh stops it) or ends.
  cat >"$work/program" <<EOF
#!/bin/bash
{
  echo "wayland \${WAYLAND_DISPLAY:-}"
  socket=\${XDG_RUNTIME_DIR:-}/\${WAYLAND_DISPLAY:-}
  [[ "\${WAYLAND_DISPLAY:-}" != /* ]] || socket=\$WAYLAND_DISPLAY
  if perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => \$ARGV[0]) or exit 1' "\$socket"; then
    echo "it answers"
  fi
  if [ -n "\${DISPLAY:-}" ]; then
    window=\$(xdotool search --class '^Weston Compositor\$' | head -n 1)
    if [ -n "\$window" ]; then
      eval "\$(xdotool getwindowgeometry --shell "\$window")"
      echo "weston \${WIDTH}x\$HEIGHT"
    fi
  fi
} >"$work/report"
[ -z "\${SESSION_DISPLAY:-}" ] || exec sleep 60
EOF
  # cmake: the build puts the program in place.
  cat >"$work/bin/cmake" <<EOF
#!/bin/bash
if [ "\$1" = --build ]; then
  install -m 755 "$work/program" "\$2/falling_sand"
fi
exit 0
EOF
  chmod +x "$work/bin/cmake"

  # A socket something listens on, and one whose listener ended (its file stays, as a
  # crashed compositor's does). The servers hold none of bats' descriptors, which it waits
  # on.
  listen "$R/wayland-live" 600 >/dev/null 2>&1 3>&- &
  echo $! >>"$work/servers"
  (listen "$R/wayland-dead" 0)
  for _ in $(seq 50); do [ -S "$R/wayland-live" ] && break; sleep 0.1; done

  xvfb 1366x768
  export laptop=$x_display
  xvfb 1920x1200
  export desktop=$x_display
  # An X display nobody serves: a number with no socket.
  local n
  for n in $(seq 400 499); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { export nobody=":$n"; break; }
  done
}

teardown_file() {
  local pid
  [ -e "$work/servers" ] || return 0
  while read -r pid; do kill "$pid" 2>/dev/null; done <"$work/servers"
}

# listen SOCKET SECONDS: listens on SOCKET for SECONDS.
listen() {
  exec perl -MIO::Socket::UNIX -e '
    my $socket = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0], Listen => 5) or die "$!\n";
    sleep($ARGV[1])' -- "$1" "$2"
}

# xvfb SIZE: an X server with a screen of SIZE; sets x_display.
xvfb() {
  local fd_file="$work/display-$1"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$fd_file" >/dev/null 2>&1 &
  echo $! >>"$work/servers"
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.05; done
  x_display=":$(cat "$fd_file")"
}

# display WAYLAND X LINE REPORT SHOT: run.sh with WAYLAND_DISPLAY=WAYLAND and DISPLAY=X
# (unset when empty) succeeds. LINE: a pattern one of run.sh's lines must match; REPORT: a
# pattern for the program's report, lines joined by "; "; SHOT: the screenshot's size, or
# "" for none.
display() {
  local wayland=$1 x=$2 want_line=$3 want_report=$4 want_shot=$5 status=0 report shot=""
  local -a vars=(-u DISPLAY -u WAYLAND_DISPLAY)
  rm -rf "$repo/build" "$work/report"
  [ -z "$wayland" ] || vars+=(WAYLAND_DISPLAY="$wayland")
  [ -z "$x" ] || vars+=(DISPLAY="$x")
  env "${vars[@]}" XDG_RUNTIME_DIR="$R" PATH="$work/bin:$PATH" \
    bash "$repo/scripts/run.sh" >"$work/out" 2>"$work/err" </dev/null || status=$?
  sed 's/^/run.sh | /' "$work/err"
  report=$(paste -sd ';' "$work/report" 2>/dev/null | sed 's/;/; /g')
  [ ! -e "$repo/build/screenshot-falling_sand.png" ] \
    || shot=$(identify -format '%wx%h' "$repo/build/screenshot-falling_sand.png")
  [ "$status" -eq 0 ] || { echo "run.sh: status $status"; return 1; }
  grep -Eq "$want_line" "$work/err" || { echo "no line like /$want_line/"; return 1; }
  [[ "$report" =~ ^${want_report}$ ]] || { echo "the program's report '$report', expected '$want_report'"; return 1; }
  [ "$shot" = "$want_shot" ] || { echo "screenshot '$shot', expected '$want_shot'"; return 1; }
}

H='no display found: running falling_sand headless'
# The session's own weston listens on wayland-sand; its output is 1024 x 1024.
S='wayland wayland-sand; it answers'
#                                                       wayland           X           a line of run.sh                                                               program's report                      screenshot
@test "a Wayland display that answers"          { display wayland-live    ""          '^run: running falling_sand on the Wayland display wayland-live$'              'wayland wayland-live; it answers'   ''; }
@test "a Wayland socket, absolute"              { display "$R/wayland-live" "$laptop" "^run: running falling_sand on the Wayland display $R/wayland-live\$"        "wayland $R/wayland-live; it answers" ''; }
@test "a crashed compositor's socket"           { display wayland-dead    ""          "^run: the Wayland display wayland-dead does not answer \\($R/wayland-dead: Connection refused\\); not using it\$" "$S" 1024x1024; }
@test "a socket that is gone"                   { display wayland-gone    ""          "^run: the Wayland display wayland-gone does not answer \\($R/wayland-gone: No such file or directory\\); not using it\$" "$S" 1024x1024; }
@test "no display at all"                       { display ""              ""          "^run: $H"                                                                      "$S"                                 1024x1024; }
@test "an X display nobody serves"              { display ""              "$nobody"   "^run: the X display $nobody does not answer; not using it\$"                  "$S"                                 1024x1024; }
@test "a laptop's X screen, 1366 x 768"         { display ""              "$laptop"   '^run: starting a nested weston \(640 x 640\)'                                 'wayland wayland-sand-[0-9]*; it answers; weston 640x640' ''; }
@test "a crashed compositor, then X"            { display wayland-dead    "$laptop"   '^run: the Wayland display wayland-dead does not answer'                      'wayland wayland-sand-[0-9]*; it answers; weston 640x640' ''; }
@test "a desktop's X screen, 1920 x 1200"       { display ""              "$desktop"  '^run: starting a nested weston \(1024 x 1024\)'                               'wayland wayland-sand-[0-9]*; it answers; weston 1024x1024' ''; }

# A nested weston that exits at once: its own words on stderr, then run.sh's reason as the
# last line, status 1, and the program never started.
@test "a nested weston that does not start" {
  local status=0 last
  mkdir -p "$work/broken"
  printf '#!/bin/sh\necho "weston: no backend here" >&2\nexit 3\n' >"$work/broken/weston"
  chmod +x "$work/broken/weston"
  rm -rf "$repo/build" "$work/report"
  env -u WAYLAND_DISPLAY DISPLAY="$laptop" XDG_RUNTIME_DIR="$R" PATH="$work/broken:$work/bin:$PATH" \
    bash "$repo/scripts/run.sh" >"$work/out" 2>"$work/err" </dev/null || status=$?
  sed 's/^/run.sh | /' "$work/err"
  last=$(tail -n 1 "$work/err")
  [ "$status" -eq 1 ] || { echo "run.sh: status $status, expected 1"; return 1; }
  grep -qx 'weston: no backend here' "$work/err" || { echo "weston's log is not shown"; return 1; }
  local want='^run: weston did not start: weston exited \(status 3\) before its socket wayland-sand-[0-9]+ answered$'
  [[ "$last" =~ $want ]] || { echo "the last line does not give weston's reason"; return 1; }
  [ ! -e "$work/report" ] || { echo "the program ran"; return 1; }
}
