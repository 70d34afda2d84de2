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

# start_weston RUNTIME SOCKET [ARGS...]: starts weston's x11 backend on $DISPLAY with RUNTIME
# as its XDG_RUNTIME_DIR and sets weston_pid. Its output is 1024 x 1024 unless ARGS give
# another --width and --height (weston takes the last of each). Clients may only connect
# once it listens, so it waits for the socket; returns 1 with weston's log on standard
# error if none appears.
start_weston() {
  local runtime=$1 socket=$2
  shift 2
  XDG_RUNTIME_DIR="$runtime" \
    weston --backend=x11-backend.so --socket="$socket" --idle-time=0 \
           --width=1024 --height=1024 "$@" >"$runtime/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 200); do
    [ -S "$runtime/$socket" ] && return 0
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -S "$runtime/$socket" ] && return 0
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
