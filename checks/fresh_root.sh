# shellcheck shell=bash
# Fresh Debian roots for the root-only checks. Source it after scripts/debian_mirror.sh; it
# only defines functions.
#
# A check runs twice. Outside, on the host, it refuses what cannot work, takes its lock and
# starts itself again as process 1 of a PID namespace with a private mount table (unshare;
# setpriv gives unshare a parent-death signal, and unshare gives one to process 1), in a
# session of its own, so that a terminal's signals reach the outside alone. Inside,
# mmdebstrap makes the roots and the steps run in them through chroot. Whatever the inside
# mounts is seen by nobody else and goes with the namespace, and every process inside dies
# with it, however the check ends, kill -9 included. Once the namespace is gone, the outside
# removes the roots. Not bubblewrap: it sets no_new_privs for everything it runs, and sudo,
# which the checks' users run inside the roots, refuses to work under it.

# The signals that end a check with its cleanup, and a status of 128 + their number.
fresh_root_signals=(INT TERM HUP QUIT)

# mounts_under DIR: prints every mount point at or below DIR, in mount order, one a line.
mounts_under() {
  local d t
  d=$(realpath -m -- "$1")
  findmnt -rn -o TARGET | while IFS= read -r t; do
    t=$(printf '%b' "$t") # findmnt writes a space as \x20
    if [ "$t" = "$d" ] || [ "${t#"$d"/}" != "$t" ]; then printf '%s\n' "$t"; fi
  done
}

# root_mount DIR: what a plain chroot into DIR needs beyond mmdebstrap's device nodes: DIR a
# mount of its own (unshare, as the tests inside use it, changes the propagation of /), proc,
# the host's terminals, and a /dev/shm that every account can write (Mesa and weston need
# it). Inside the namespace only, where the mounts go with it.
root_mount() {
  mount --bind "$1" "$1"
  mount -t proc proc "$1/proc"
  mount --bind /dev/pts "$1/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$1/dev/shm"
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

# fresh_root_in_namespace: true only inside, where the outside has mounted a tmpfs on
# work/.namespace. Outside nothing is mounted below work (it refuses to start otherwise), so
# no variable an environment carries, and no namespace a caller made, can skip the check's own.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_in_namespace() { mountpoint -q "$work/.namespace"; }

# fresh_root_outside SCRIPT ARG...: outside the namespace: refuses, with one line and exit 1,
# what cannot work (not root: exit 2; no mmdebstrap; no namespaces; something mounted under
# work; another check holding work's lock), then runs `bash SCRIPT ARG...` inside a
# namespace, removes the roots once it is gone (unless --keep) and exits with its status, or
# with 128 + the number of the first of fresh_root_signals that came, saying so. Every process
# inside inherits the lock, so it stays taken until the last one is gone.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_outside() {
  local name status=0 dir ns="" signal="" interrupted sig
  name=$(basename "$1" .sh)
  if [ "$(id -u)" -ne 0 ]; then
    echo "$name: mmdebstrap and chroot need root" >&2
    exit 2
  fi
  command -v mmdebstrap >/dev/null || { say "needs mmdebstrap (apt-get install mmdebstrap)"; exit 1; }
  if ! unshare --mount --pid --fork true 2>/dev/null; then
    say "this machine allows no new mount and PID namespaces (a container without them?), which the check needs"
    exit 1
  fi
  if [ -n "$(mounts_under "$work")" ]; then
    say "something is still mounted under $work; unmount it first: $(mounts_under "$work" | tr '\n' ' ')"
    exit 1
  fi
  mkdir -p "$work/.namespace" || { say "cannot make $work"; exit 1; }
  # High numbers: mmdebstrap hands its low free ones to dash, which reads only 0 to 9.
  exec 19>>"$work/lock"
  if ! flock -n 19; then
    say "another check of $release is running in this checkout (it holds $work/lock); wait for it to end"
    exit 1
  fi
  # A shared lock that every process inside inherits: free once the last of them has gone.
  exec 18>>"$work/alive"
  flock -s 18
  for sig in "${fresh_root_signals[@]}"; do
    # shellcheck disable=SC2064 # the signal's name now
    trap "_fresh_root_stop $sig" "$sig"
  done
  # shellcheck disable=SC2016 # expanded by the inner shell
  setpriv --pdeathsig KILL setsid unshare --pid --fork --kill-child=KILL --mount-proc --propagation private \
    -- bash -c 'mount -t tmpfs namespace "$0/.namespace" && exec bash "$@"' "$work" "$@" &
  ns=$!
  [ -z "$signal" ] || _fresh_root_stop "$signal"
  # A trapped signal ends wait early: wait again until unshare has ended (bash keeps its
  # status for a second wait). Quietly: bash would report a killed job.
  while :; do
    interrupted="" status=0
    wait "$ns" 2>/dev/null || status=$?
    [ -n "$interrupted" ] || break
  done
  trap '' "${fresh_root_signals[@]}"
  exec 18>&-
  flock -w 10 "$work/alive" true || say "a process of the check was still running 10 s after it ended"
  [ -n "$keep" ] || for dir in "${roots[@]}"; do rm -rf --one-file-system -- "$dir" || say "could not remove $dir"; done
  if [ -n "$signal" ]; then
    say "interrupted by SIG$signal; every process in the root$([ ${#roots[@]} -gt 1 ] && echo s) was stopped and every mount undone"
    status=$((128 + $(kill -l "$signal")))
  fi
  exit "$status"
}

# _fresh_root_stop SIGNAL: fresh_root_outside's trap: notes the first signal and ends the
# namespace (unshare's end kills its process 1, and with it every process inside). Nothing
# in it may fail: set -e would end the caller at once.
# shellcheck disable=SC2317 # called by the traps
_fresh_root_stop() {
  interrupted=yes
  [ -n "$signal" ] || signal=$1
  [ -z "$ns" ] || kill -KILL "$ns" 2>/dev/null || true
}

# fresh_root_inside: first thing inside: an unexpected failure (set -e) ends the check with a
# line that names the command that failed.
fresh_root_inside() {
  exec 17>&2
  trap '_fresh_root_failed $?' EXIT
}

# shellcheck disable=SC2317 # called by the trap
_fresh_root_failed() {
  # In a trap, BASH_COMMAND is still the command that ended the script.
  case "$1 $BASH_COMMAND" in
    "0 "* | *"exit "*) ;;
    *) say "stopped: \`$BASH_COMMAND\` failed with status $1" 2>&17 ;;
  esac
}

# fresh_root_step NAME COMMAND...: one step of a check: runs COMMAND with its output in
# logs/NAME.log, then says "NAME: ok in N s" with the log's test and screenshot lines, or
# FAILED with the log's last lines, counting it in failures. Returns COMMAND's status.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_step() {
  local name=$1 status=0 began=$SECONDS summary
  shift
  "$@" >"$logs/$name.log" 2>&1 || status=$?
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

# interruptible COMMAND...: runs COMMAND. Inside, nothing waits for a signal any more (the
# outside ends the whole namespace); kept for the checks that call it.
interruptible() { "$@"; }

# fresh_root_prepare: sets mirror to this machine's Debian mirror, removes the roots a check
# killed outright left, and empties logs. Exits 1, with one line, if there is no mirror.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_prepare() {
  local dir
  mirror=$(debian_mirror /etc/apt) || { say "no Debian mirror in this machine's apt sources"; exit 1; }
  for dir in "${roots[@]}" "$logs"; do rm -rf --one-file-system -- "$dir"; done
  mkdir -p "$logs"
}

# fresh_root_debootstrap DIR PACKAGES: a minbase root of release in DIR with PACKAGES
# (comma-separated) added, logged to mmdebstrap.log; exits 1 with its last lines if it fails.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_debootstrap() {
  local dir=$1 packages=$2 start=$SECONDS
  say "mmdebstrap --variant=minbase (${packages//,/ and } added) into $dir"
  if ! mmdebstrap --variant=minbase --include="$packages" "$release" "$dir" "$mirror" >"$logs/mmdebstrap.log" 2>&1; then
    tail -20 "$logs/mmdebstrap.log" >&2
    say "mmdebstrap failed"
    exit 1
  fi
  # sudo complains about a host name it cannot resolve.
  printf '127.0.0.1 localhost\n127.0.1.1 %s\n' "$(hostname)" >"$dir/etc/hosts"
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
