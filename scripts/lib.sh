# shellcheck shell=bash
# Shell pieces the scripts share; source it. It only defines functions.

# build_release ROOT BUILD [TARGET...]: a Release build of the targets (default: the default
# target, everything an install takes) in BUILD. The build's chatter goes to a log in BUILD
# (not /tmp, which may be full or read-only) that is shown only when something fails;
# returns 1 then.
build_release() {
  local root=$1 build=$2
  shift 2
  local log="$build/build-output.log"
  local -a targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  mkdir -p "$build" || return 1
  if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
         && cmake --build "$build" -j"$(nproc)" "${targets[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# How long a server may take to come up, in seconds: a machine loaded with parallel tests
# stretches a start of a fraction of a second to several.
session_start_seconds=30

# start_weston RUNTIME SOCKET [ARGS...]: starts weston's x11 backend on $DISPLAY with RUNTIME
# as its XDG_RUNTIME_DIR and sets weston_pid. Its output is 1024 x 1024 unless ARGS give
# another --width and --height (weston takes the last of each). Returns once a connection
# to its socket succeeds: the socket file appears before weston listens on it, and a
# client that connects in between is refused. Returns 1 with weston's log on standard
# error, and weston_problem set to one line of why, if weston exits first or its socket
# does not answer within session_start_seconds.
start_weston() {
  local runtime=$1 socket=$2 status=0 deadline=$((SECONDS + session_start_seconds))
  shift 2
  XDG_RUNTIME_DIR="$runtime" \
    weston --backend=x11-backend.so --socket="$socket" --idle-time=0 \
           --width=1024 --height=1024 "$@" >"$runtime/weston.log" 2>&1 &
  weston_pid=$!
  weston_problem=""
  while ! weston_problem=$(socket_answers "$runtime/$socket"); do
    if ! kill -0 "$weston_pid" 2>/dev/null; then
      wait "$weston_pid" || status=$?
      weston_problem="weston exited (status $status) before its socket $socket answered"
      break
    fi
    if (( SECONDS >= deadline )); then
      weston_problem="its socket $socket did not answer within $session_start_seconds s ($weston_problem)"
      break
    fi
    sleep 0.05
  done
  [ -z "$weston_problem" ] && kill -0 "$weston_pid" 2>/dev/null && return 0
  [ -n "$weston_problem" ] || weston_problem="weston exited just after its socket answered"
  cat "$runtime/weston.log" >&2
  return 1
}

# wayland_socket: the socket file that $WAYLAND_DISPLAY names, as libwayland finds it (a
# name is relative to $XDG_RUNTIME_DIR); nothing when it names none.
wayland_socket() {
  case "${WAYLAND_DISPLAY:-}" in
    "") return 1 ;;
    /*) printf '%s\n' "$WAYLAND_DISPLAY" ;;
    *) [ -n "${XDG_RUNTIME_DIR:-}" ] && printf '%s\n' "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ;;
  esac
}

# socket_answers PATH: whether something accepts connections on the Unix socket PATH;
# prints the system's reason when nothing does. A compositor that crashed leaves its socket
# file behind, and only a connection tells, the very one a client's start-up makes. Perl
# is part of every Debian system.
socket_answers() {
  perl -MIO::Socket::UNIX -e '
    IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => $ARGV[0]) and exit 0;
    print "$!\n";
    exit 1' -- "$1"
}

# x_screen_size: the width and height of $DISPLAY's screen, "W H"; fails when the X server
# does not answer.
x_screen_size() {
  xdotool getdisplaygeometry 2>/dev/null
}

# weston_side_for_screen W H: the side of a square weston output that fits in a W x H X
# screen with room to spare for the window's frame and the desktop's panels: 1024 where
# that fits, never under 256.
weston_side_for_screen() {
  local side=1024
  (( $1 - 64 < side )) && side=$(( $1 - 64 ))
  (( $2 - 128 < side )) && side=$(( $2 - 128 ))
  (( side < 256 )) && side=256
  printf '%s\n' "$side"
}
