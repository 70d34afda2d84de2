# shellcheck shell=bash
# Fresh roots for the root-only checks: namespaces, mounts, debootstrap, one step at a time.
# Source it after scripts/debian_mirror.sh. It only defines functions.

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
  grep -qs "[[:space:]]$(hostname)\$" "$dir/etc/hosts" || echo "127.0.1.1 $(hostname)" >>"$dir/etc/hosts"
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

# --- A check on fresh roots, top to bottom ---------------------------------------------------
# What checks/check_debian.sh and checks/check_package.sh share. They use the caller's
# globals: say (its one-line messages), release, keep (non-empty for --keep), work (the
# check's folder, its lock beside its roots), roots (an array of the roots' paths) and logs.

# fresh_root_args OPTIONS ARG...: reads the script's arguments: bookworm|trixie into release,
# --keep into keep, and one of the words of OPTIONS (the first is the default; may be empty)
# into option. Anything else prints the usage and exits 2.
# shellcheck disable=SC2034 # sets the caller's globals
fresh_root_args() {
  local options=$1 arg word usage="usage: $0 bookworm|trixie"
  shift
  release="" keep="" option=${options%% *}
  [ -n "$options" ] && usage="$usage [${options// /|}]"
  for arg in "$@"; do
    case "$arg" in
      bookworm | trixie) release=$arg ;;
      --keep) keep=yes ;;
      *)
        for word in $options; do [ "$arg" = "$word" ] && option=$arg && continue 2; done
        release="" && break
        ;;
    esac
  done
  if [ -z "$release" ]; then
    echo "$usage [--keep]" >&2
    exit 2
  fi
}

# fresh_root_outside SCRIPT ARG...: outside the namespace: refuses, with one line and
# exit 1, what cannot work (not root: exit 2; a missing tool; no namespaces; something
# mounted under work; another check holding work's lock; a root path with a space), then
# runs `bash SCRIPT ARG...` inside a namespace and exits with its status. The lock is held by
# the namespace's processes as well, so it stays taken until the last one is gone.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_outside() {
  local tool status=0 dir name
  name=$(basename "$1" .sh)
  if [ "$(id -u)" -ne 0 ]; then
    echo "$name: debootstrap and chroot need root" >&2
    exit 2
  fi
  for tool in unshare setpriv findmnt flock chroot; do
    command -v "$tool" >/dev/null || { say "needs $tool (util-linux, coreutils)"; exit 1; }
  done
  if ! unshare --mount --pid --fork true 2>/dev/null; then
    say "this machine allows no new mount and PID namespaces (a container without them?), which the check needs"
    exit 1
  fi
  if [ -n "$(mounts_under "$work")" ]; then
    say "something is still mounted under $work; unmount it first: $(mounts_under "$work" | tr '\n' ' ')"
    exit 1
  fi
  mkdir -p "$work" || { say "cannot make $work"; exit 1; }
  exec 9>>"$work/lock"
  if ! flock -n 9; then
    say "another check of $release is running in this checkout (it holds $work/lock); wait for it to end"
    exit 1
  fi
  # debootstrap's own scripts fail in such a root ("Failure trying to run: chroot ...").
  for dir in "${roots[@]}"; do
    case "$dir" in
      *[[:space:]]*)
        say "debootstrap cannot build a root in a path with a space in it ($dir); clone the repository elsewhere"
        exit 1
        ;;
    esac
  done
  root_namespace_enter "$@" || status=$?
  # The inner script removes its roots itself, unless it was killed outright.
  if [ "$status" -ne 0 ] && [ -z "$keep" ]; then
    for dir in "${roots[@]}"; do
      [ -e "$dir" ] && say "ended without cleaning up (status $status); nothing is mounted (its namespace is gone), and the next check removes $dir"
    done
  fi
  exit "$status"
}

# fresh_root_inside: first thing inside the namespace (the script is its process 1): on any
# exit, stops every process in the namespace, unmounts what is below each root, innermost
# first, and removes the roots unless --keep, never anything still mounted. A signal exits
# with 128 + its number. The cleanup writes to the script's own output, kept here, as a
# signal can arrive while a step's output goes to its log.
fresh_root_inside() {
  exec 7>&1 8>&2
  trap _fresh_root_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# shellcheck disable=SC2317,SC2154 # called by the trap; the caller's globals
_fresh_root_cleanup() {
  local status=$? dir
  trap '' INT TERM HUP
  exec 1>&7 2>&8
  root_namespace_kill_all
  for dir in "${roots[@]}"; do
    if ! root_unmount "$dir"; then
      say "still mounted, leaving $dir in place: $(mounts_under "$dir" | tr '\n' ' ')"
    elif [ -z "$keep" ] && ! remove_tree "$dir"; then
      say "could not remove $dir"
    fi
  done
  [ "$status" -eq 130 ] || [ "$status" -eq 143 ] || [ "$status" -eq 129 ] || exit "$status"
  say "interrupted; every process in the root$([ ${#roots[@]} -gt 1 ] && echo s) was stopped and every mount undone"
  exit "$status"
}

# fresh_root_step NAME COMMAND...: one step of a check: runs COMMAND (interruptible) with its
# output in logs/NAME.log, then says "NAME: ok in N s" with the log's test and screenshot
# lines, or FAILED with the log's last lines, counting it in failures. Returns COMMAND's
# status.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_step() {
  local name=$1 status=0 began=$SECONDS summary
  shift
  interruptible "$@" >"$logs/$name.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    summary=$(grep -E 'tests passed|tests failed|Screenshot written' "$logs/$name.log" | tr '\n' ';' || true)
    say "$name: ok in $((SECONDS - began)) s${summary:+ $summary}"
  else
    say "$name: FAILED with status $status after $((SECONDS - began)) s (log: $logs/$name.log)"
    tail -25 "$logs/$name.log" >&2
    failures=$((failures + 1))
  fi
  return "$status"
}

# interruptible COMMAND...: runs COMMAND in the background and waits, so that a signal
# reaches the traps at once instead of when the current step ends.
interruptible() {
  "$@" &
  wait "$!"
}

# fresh_root_prepare: installs debootstrap if it is missing, sets mirror to this machine's
# Debian mirror, removes the roots left by a check killed outright and empties logs. Exits 1,
# with one line, if there is no mirror or something is mounted under a root.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_prepare() {
  local dir
  command -v debootstrap >/dev/null || {
    say "installing debootstrap"
    interruptible apt-get update -qq
    interruptible env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-upgrade --no-remove debootstrap
  }
  mirror=$(debian_mirror /etc/apt) || { say "no Debian mirror in this machine's apt sources"; exit 1; }
  for dir in "${roots[@]}"; do
    remove_tree "$dir" || { say "something is mounted under $dir; unmount it first"; exit 1; }
  done
  rm -rf --one-file-system "$logs"
  mkdir -p "$logs"
}

# fresh_root_debootstrap DIR PACKAGES: a minbase root of release in DIR with PACKAGES
# (comma-separated) added, logged to debootstrap.log; exits 1 with its last lines if it fails.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_debootstrap() {
  local dir=$1 packages=$2 start=$SECONDS
  say "debootstrap --variant=minbase (${packages//,/ and } added) into $dir"
  if ! interruptible debootstrap --variant=minbase --include="$packages" "$release" "$dir" "$mirror" \
         >"$logs/debootstrap.log" 2>&1; then
    tail -20 "$logs/debootstrap.log" >&2
    say "debootstrap failed"
    exit 1
  fi
  say "root ready in $((SECONDS - start)) s"
}

# fresh_root_add_user DIR USER: adds USER, with a home folder and passwordless sudo (sudo
# itself must be installed), to the mounted root DIR.
fresh_root_add_user() {
  local dir=$1 user=$2
  in_root "$dir" useradd -m -s /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD:ALL" >"$dir/etc/sudoers.d/$user"
  chmod 440 "$dir/etc/sudoers.d/$user"
}

# compiler_warnings FILE...: how many of the compiler's own warnings (FILE:LINE:COLUMN:
# warning:) the logs hold; apt's, which set-up shows, are not counted.
compiler_warnings() {
  cat "$@" | grep -cE '^[^ :]+:[0-9]+:[0-9]+: warning:' || true
}
