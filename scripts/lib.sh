# shellcheck shell=bash
# Shell pieces the scripts share; source it. It only defines functions.

# build_release ROOT BUILD TARGET...: a Release build of the targets in BUILD. The build's
# chatter goes to a log that is shown only when something fails; returns 1 then.
build_release() {
  local root=$1 build=$2
  shift 2
  local log
  log=$(mktemp /tmp/sand-build.XXXXXX.log)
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

# debian_mirror: prints the Debian mirror this machine's own apt sources name (deb822 files
# in /etc/apt/sources.list.d, or one-line entries in /etc/apt/sources.list), leaving out the
# security archive; returns 1 if there is none.
debian_mirror() {
  local f mirror=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
    [ -n "$mirror" ] && break
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -z "$mirror" ] && [ -f "$f" ] || continue
    mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):/ && $i !~ /security/) { print $i; exit } }' "$f")
  done
  [ -n "$mirror" ] || return 1
  echo "$mirror"
}

# --- Fresh roots (root only) ---------------------------------------------------------------
# A script that builds a root with debootstrap and chroots into it runs in a mount and PID
# namespace of its own (root_namespace_enter): every mount it makes is invisible to the host
# and vanishes with the namespace, and every process inside dies with it, however the script
# ends, kill -9 included. Paths are compared resolved, the way the kernel reports them.

# mounts_under DIR: prints every mount point at or below DIR, in mount order, one a line.
mounts_under() {
  local d t
  d=$(realpath -m -- "$1")
  findmnt -rn -o TARGET | while IFS= read -r t; do
    t=$(printf '%b' "$t") # findmnt writes a space as \x20
    if [ "$t" = "$d" ] || [ "${t#"$d"/}" != "$t" ]; then printf '%s\n' "$t"; fi
  done
}

# root_namespace_enter SCRIPT ARGS...: runs `bash SCRIPT ARGS...` as process 1 of a new PID
# namespace with a private copy of the mount table and waits for it; returns its status.
# The inner script must only run when ROOT_NAMESPACE=1 is set. A TERM, INT or HUP of the
# caller is passed on to the inner script, whose traps clean up; if the caller dies outright,
# unshare dies with it (setpriv's parent-death signal) and sends the inner script TERM.
root_namespace_enter() {
  local ns_pid inner status=0
  ROOT_NAMESPACE=1 setpriv --pdeathsig KILL \
    unshare --mount --pid --fork --kill-child=TERM --propagation private -- bash "$@" &
  ns_pid=$!
  # unshare itself ignores TERM and INT, so the signal goes to its child.
  # shellcheck disable=SC2317 # called by the traps
  _root_namespace_forward() {
    inner=""
    read -r inner _ <"/proc/$ns_pid/task/$ns_pid/children" 2>/dev/null || true
    [ -n "$inner" ] && kill -TERM "$inner" 2>/dev/null
    wait "$ns_pid" 2>/dev/null
    exit "$1"
  }
  trap '_root_namespace_forward 130' INT
  trap '_root_namespace_forward 143' TERM
  trap '_root_namespace_forward 129' HUP
  wait "$ns_pid" || status=$?
  trap - INT TERM HUP
  return "$status"
}

# root_namespace_kill_all: inside the namespace only (the script is process 1), kills every
# other process in it and reaps them.
root_namespace_kill_all() {
  [ "$$" -eq 1 ] || return 1
  # Quietly: bash would report each killed job.
  { kill -KILL -1; wait; sleep 0.2; } 2>/dev/null || true
}

# root_mount DIR: what a chroot into DIR needs: proc, /dev (a slave bind, so nothing mounted
# below it reaches the host's /dev even outside a private namespace), /dev/pts, and a tmpfs
# on dev/shm (a bare /dev bind leaves it root-only; Mesa and weston need it for every
# account), the host's resolver and its name in /etc/hosts (sudo complains without it).
root_mount() {
  local dir=$1
  mount -t proc proc "$dir/proc"
  mount --bind /dev "$dir/dev"
  mount --make-rslave "$dir/dev"
  mount --bind /dev/pts "$dir/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$dir/dev/shm"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  grep -q "[[:space:]]$(hostname)\$" "$dir/etc/hosts" || echo "127.0.1.1 $(hostname)" >>"$dir/etc/hosts"
}

# root_unmount DIR: unmounts everything at or below DIR, innermost first; returns 1 if
# anything is still mounted there afterwards.
root_unmount() {
  local dir=$1 targets i
  mapfile -t targets < <(mounts_under "$dir")
  for ((i = ${#targets[@]} - 1; i >= 0; i--)); do
    umount "${targets[$i]}" 2>/dev/null || umount -l "${targets[$i]}" 2>/dev/null || true
  done
  [ -z "$(mounts_under "$dir")" ]
}

# remove_tree DIR: removes DIR, but never while anything at or below it is mounted, and
# never across a file system boundary. Returns 1, removing nothing, if something is mounted.
remove_tree() {
  [ -e "$1" ] || return 0
  [ -z "$(mounts_under "$1")" ] || return 1
  rm -rf --one-file-system -- "$1"
}

# in_root DIR COMMAND...: runs COMMAND in the chroot DIR with a clean environment.
in_root() {
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
