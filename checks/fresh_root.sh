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

# The signals that end a check with its whole cleanup, and a status of 128 + their number.
# QUIT stays last (see _root_namespace_pass).
fresh_root_signals=(INT TERM HUP QUIT)

# root_namespace_enter SCRIPT ARGS...: runs `bash SCRIPT ARGS...` as process 1 of a new PID
# namespace with a private copy of the mount table, waits until the namespace is gone and
# returns the script's status, or 128 + the number of the first of fresh_root_signals that
# reached the caller. The namespace is a session of its own, so a signal meant for the
# caller's process group (a terminal's ^C or hang-up) reaches the caller alone, which
# passes it on to the inner script, whose traps clean up; unshare never dies of it before
# the inner script has finished. If the caller dies outright, unshare dies with it
# (setpriv's parent-death signal) and sends the inner script TERM. The inner script starts
# with default signal handling (a background job of a script ignores INT and QUIT, and a
# script cannot trap a signal that was ignored when it started).
root_namespace_enter() {
  local ns_pid="" ns_proc="" ns_depth=0 status=0 signal="" interrupted sig
  for sig in "${fresh_root_signals[@]}"; do
    # shellcheck disable=SC2064 # the signal's name now
    trap "_root_namespace_signal $sig" "$sig"
  done
  setpriv --pdeathsig KILL setsid unshare --mount --pid --fork --kill-child=TERM --propagation private \
    -- env --default-signal bash "$@" &
  ns_pid=$!
  [ -z "$signal" ] || _root_namespace_pass "$signal"
  # A trapped signal ends wait early: wait again until unshare, the namespace's last
  # process, has ended (bash keeps its status for a second wait).
  while :; do
    interrupted="" status=0
    wait "$ns_pid" || status=$?
    [ -n "$interrupted" ] || break
  done
  trap - "${fresh_root_signals[@]}"
  [ -z "$signal" ] || status=$((128 + $(kill -l "$signal")))
  return "$status"
}

# _root_namespace_signal SIGNAL: root_namespace_enter's trap: notes the first signal and
# passes each on. Nothing in it may fail: set -e would end the caller at once.
# shellcheck disable=SC2317 # called by the traps
_root_namespace_signal() {
  local -
  set +e
  interrupted=yes
  [ -n "$signal" ] || signal=$1
  [ -z "$ns_pid" ] || _root_namespace_pass "$1"
}

# _root_namespace_pass SIGNAL: sends SIGNAL to the namespace's process 1 once it traps all
# of fresh_root_signals: the kernel drops any signal but KILL to a namespace's process 1 that
# has no handler for it, so a signal sent before the inner script has set its traps would be
# lost. Bash catches INT, TERM and HUP on its own at times (all three once it has an EXIT
# trap), never QUIT: fresh_root_inside sets QUIT's trap last. Gives up once unshare has
# ended or after 5 s.
# shellcheck disable=SC2317 # called by the traps
_root_namespace_pass() {
  local -
  set +e
  local inner tries key value caught state sig mask=0
  local -a nspid
  for sig in "${fresh_root_signals[@]}"; do mask=$((mask | 1 << ($(kill -l "$sig") - 1))); done
  for ((tries = 0; tries < 100; tries++)); do
    _root_namespace_find
    [ -n "$ns_proc" ] || return 0
    state="" inner="" caught=0
    { while read -r key value; do [ "$key" = State: ] && state=$value; done; } 2>/dev/null <"/proc/$ns_proc/status"
    case "$state" in "" | Z*) return 0 ;; esac
    { read -r inner _; } 2>/dev/null <"/proc/$ns_proc/task/$ns_proc/children"
    if [ -n "$inner" ]; then
      nspid=()
      { while read -r key value; do
          case "$key" in SigCgt:) caught=$value ;; NSpid:) read -ra nspid <<<"$value" ;; esac
        done; } 2>/dev/null <"/proc/$inner/status"
      # kill takes its number in this script's namespace, one after /proc's number for it.
      if (((16#${caught:-0} & mask) == mask)) && [ -n "${nspid[ns_depth]:-}" ]; then
        kill -s "$1" "${nspid[ns_depth]}" 2>/dev/null
        return 0
      fi
    fi
    sleep 0.05
  done
}

# _root_namespace_find: sets ns_proc to unshare's number as /proc shows it, and ns_depth to
# how many PID namespaces this script's own lies below /proc's, once. Usually they are
# ns_pid and 0; not where this script is process 1 of a PID namespace that kept the /proc of
# the one around it (as under `unshare --pid`): a process's NSpid then lists its number in
# each namespace, /proc's first, its own last.
# shellcheck disable=SC2317 # called by the traps
_root_namespace_find() {
  local key value me="" child nspid
  local -a children=() own=()
  [ -z "$ns_proc" ] || return 0
  { while read -r key value; do [ "$key" = NSpid: ] && read -ra own <<<"$value"; done; } 2>/dev/null </proc/self/status
  me=${own[0]:-}
  [ -n "$me" ] || return 0
  ns_depth=$((${#own[@]} - 1))
  { read -ra children; } 2>/dev/null <"/proc/$me/task/$me/children"
  for child in "${children[@]}"; do
    nspid=""
    { while read -r key value; do [ "$key" = NSpid: ] && nspid=$value; done; } 2>/dev/null <"/proc/$child/status"
    [ "${nspid##*[[:space:]]}" != "$ns_pid" ] || ns_proc=$child
  done
}

# fresh_root_in_namespace: true only in the script that root_namespace_enter started,
# whatever the environment holds. That script is process 1 of a PID namespace ($$ is 1 only
# there) and still sees the /proc of the namespace around it (none is mounted for it), where
# it has a parent, unshare, that moved itself into a new mount namespace before it forked:
# unshare's own parent is in another mount namespace than the script. Anything else makes a
# namespace of its own: a script that merely inherited a variable ($$ is not 1), one started
# by `unshare --pid` without --mount (its mount namespace is its caller's), a container's
# first process (no parent in its /proc).
fresh_root_in_namespace() {
  local key value parent=0 grandparent=0 own outer
  [ "$$" -eq 1 ] || return 1
  { while read -r key value; do [ "$key" = PPid: ] && parent=$value; done; } 2>/dev/null </proc/self/status
  [ "$parent" -gt 0 ] || return 1
  { while read -r key value; do [ "$key" = PPid: ] && grandparent=$value; done; } 2>/dev/null <"/proc/$parent/status"
  [ "$grandparent" -gt 0 ] || return 1
  own=$(readlink /proc/self/ns/mnt) || return 1
  outer=$(readlink "/proc/$grandparent/ns/mnt") || return 1
  [ -n "$own" ] && [ -n "$outer" ] && [ "$own" != "$outer" ]
}

# root_namespace_kill_all: inside the namespace only (the script is process 1), kills every
# other process in it and reaps them; returns 1, killing nothing, anywhere else.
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
  for tool in unshare setpriv setsid findmnt flock chroot; do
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
      [ ! -e "$dir" ] || say "ended without cleaning up (status $status); nothing is mounted (its namespace is gone), and the next check removes $dir" || true
    done
  fi
  exit "$status"
}

# fresh_root_inside: first thing inside the namespace (the script is its process 1): on any
# exit, stops every process in the namespace, unmounts what is below each root, innermost
# first, and removes the roots unless --keep, never anything still mounted. Each of
# fresh_root_signals exits with 128 + its number and one line naming it. The cleanup writes
# to the script's own output, kept here, as a signal can arrive while a step's output goes
# to its log.
fresh_root_inside() {
  local sig
  exec 7>&1 8>&2
  _fresh_root_signal="" _fresh_root_ending=""
  trap _fresh_root_cleanup EXIT
  # In their order: QUIT's trap, the last, tells root_namespace_enter that all are set.
  for sig in "${fresh_root_signals[@]}"; do
    # shellcheck disable=SC2064 # the signal's name now
    trap "_fresh_root_on_signal $sig" "$sig"
  done
}

# _fresh_root_on_signal SIGNAL: exits with 128 + SIGNAL's number, noting SIGNAL for the
# cleanup; does nothing once the cleanup has begun, which a second signal must not cut short.
# shellcheck disable=SC2317 # called by the traps
_fresh_root_on_signal() {
  [ -z "$_fresh_root_ending" ] || return 0
  _fresh_root_signal=$1
  exit $((128 + $(kill -l "$1")))
}

# The cleanup runs to its end whatever fails in it (set -e is off): each part reports what
# it could not do, and the script's status stays the one it ended with.
# shellcheck disable=SC2317,SC2154 # called by the trap; the caller's globals
_fresh_root_cleanup() {
  local status=$? dir undone=""
  _fresh_root_ending=yes
  set +e
  trap '' "${fresh_root_signals[@]}"
  exec 1>&7 2>&8
  root_namespace_kill_all || { say "not process 1 of a namespace of its own: stopped nothing"; undone=yes; }
  for dir in "${roots[@]}"; do
    if ! root_unmount "$dir"; then
      say "still mounted, leaving $dir in place: $(mounts_under "$dir" | tr '\n' ' ')"
      undone=yes
    elif [ -z "$keep" ] && ! remove_tree "$dir"; then
      say "could not remove $dir"
    fi
  done
  if [ -n "$_fresh_root_signal" ]; then
    if [ -z "$undone" ]; then
      say "interrupted by SIG$_fresh_root_signal; every process in the root$([ ${#roots[@]} -gt 1 ] && echo s) was stopped and every mount undone"
    else
      say "interrupted by SIG$_fresh_root_signal"
    fi
  fi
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
