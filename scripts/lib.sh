# shellcheck shell=bash
# Shell pieces the scripts share; source it. It only defines functions.

# build_release ROOT BUILD TARGET...: a Release build of the targets in BUILD. The build's
# chatter goes to a log in BUILD (not /tmp, which may be full or read-only) that is shown
# only when something fails; returns 1 then.
build_release() {
  local root=$1 build=$2
  shift 2
  local log="$build/build-output.log"
  mkdir -p "$build" || return 1
  if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
         && cmake --build "$build" -j"$(nproc)" --target "$@"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# start_weston RUNTIME SOCKET [ARGS...]: starts weston's x11 backend on $DISPLAY with RUNTIME
# as its XDG_RUNTIME_DIR and sets weston_pid. Clients may only connect once it listens, so
# it waits for the socket; returns 1 with weston's log on standard error if none appears.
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
