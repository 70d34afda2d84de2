# shellcheck shell=bash
# Shell functions the scripts and checks share; source it.

# build_release ROOT BUILD [TARGET...]: a Release build of the targets (default: everything an
# install takes) in BUILD. Its chatter goes to a log in BUILD (not /tmp, which may be full),
# shown only when the build fails; returns 1 then.
build_release() {
  local root=$1 build=$2 log="$2/build-output.log" status=0
  shift 2
  local -a targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  mkdir -p "$build" || return 1
  if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
         && cmake --build "$build" -j"$(nproc)" "${targets[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}

# Seconds a server may take to come up: a loaded machine stretches a fraction to several.
session_start_seconds=30

# start_weston RUNTIME SOCKET [ARGS...]: weston's x11 backend on $DISPLAY, with RUNTIME as its
# XDG_RUNTIME_DIR and a 1024 x 1024 output (weston takes the last --width and --height, so
# ARGS may give others); sets weston_pid. Returns once its socket answers: the file appears
# before weston listens, and a client that connects in between is refused. Returns 1, with
# weston's log on stderr and weston_problem set to one line of why, if weston exits first
# or its socket stays silent.
start_weston() {
  local runtime=$1 socket=$2 status=0 deadline=$((SECONDS + session_start_seconds))
  shift 2
  XDG_RUNTIME_DIR="$runtime" \
    weston --backend=x11-backend.so --socket="$socket" --idle-time=0 \
           --width=1024 --height=1024 "$@" >"$runtime/weston.log" 2>&1 &
  weston_pid=$!
  until weston_problem=$(socket_answers "$runtime/$socket"); do
    if ! kill -0 "$weston_pid" 2>/dev/null; then
      wait "$weston_pid" || status=$?
      weston_problem="weston exited (status $status) before its socket $socket answered"
    elif (( SECONDS < deadline )); then
      sleep 0.05
      continue
    else
      weston_problem="its socket $socket did not answer within $session_start_seconds s ($weston_problem)"
    fi
    cat "$runtime/weston.log" >&2
    return 1
  done
}

# socket_answers PATH: whether something accepts connections on the Unix socket PATH; prints
# the system's reason when nothing does. A crashed compositor leaves its socket file behind,
# and only a connection tells. Perl is part of every Debian system.
socket_answers() {
  perl -MIO::Socket::UNIX -e '
    IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => $ARGV[0]) and exit 0;
    print "$!\n";
    exit 1' -- "$1"
}
