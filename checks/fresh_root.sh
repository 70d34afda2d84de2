# shellcheck shell=bash
# Fresh Debian roots for the root-only checks, each in a mount and PID namespace of its own
# (docs/checks.md, "Fresh roots"). Source it after scripts/debian_mirror.sh; it only defines
# functions.

# mounts_under DIR: every mount point at or below DIR, in mount order, one a line.
mounts_under() {
  findmnt -ln -o TARGET \
    | D=$(realpath -m -- "$1") awk '$0 == ENVIRON["D"] || index($0, ENVIRON["D"] "/") == 1'
}

# root_mount DIR: what a chroot into DIR needs beyond mmdebstrap's device nodes: DIR a mount of
# its own (unshare, as the tests inside use it, changes the propagation of /), proc, the
# host's terminals and a /dev/shm every account can write (Mesa and weston need it).
root_mount() {
  mount --bind "$1" "$1"
  mount -t proc proc "$1/proc"
  mount --bind /dev/pts "$1/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$1/dev/shm"
}

# in_root DIR COMMAND...: runs COMMAND in the chroot DIR with a clean environment.
in_root() { chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "${@:2}"; }

# The rest is what checks/check_debian.sh and checks/check_package.sh share, through their
# globals: say (one-line messages), release, keep, option, work (the check's folder, with its
# lock), roots (the roots' paths), logs, mirror and failures.

# fresh_root_args OPTIONS ARG...: bookworm|trixie into release, --keep into keep, one word of
# OPTIONS (the first is the default; may be empty) into option; else the usage and exit 2.
# shellcheck disable=SC2034 # sets the caller's globals
fresh_root_args() {
  local options=$1 arg
  shift
  release="" keep="" option=${options%% *}
  for arg in "$@"; do
    case "$arg" in
      bookworm | trixie) release=$arg ;;
      --keep) keep=yes ;;
      *)
        if [ -z "$arg" ] || [[ " $options " != *" $arg "* ]]; then release="" && break; fi
        option=$arg
        ;;
    esac
  done
  if [ -z "$release" ]; then
    echo "usage: $0 bookworm|trixie${options:+ [${options// /|}]} [--keep]" >&2
    exit 2
  fi
}

# fresh_root_in_namespace: true only inside, where the outside mounts a tmpfs on work/.namespace.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_in_namespace() { mountpoint -q "$work/.namespace"; }

# fresh_root_outside SCRIPT ARG...: on the host: refuses what cannot work, runs `bash SCRIPT ARG...`
# in a namespace, removes the roots (unless --keep), exits with its status or 128 + a signal's number.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_outside() {
  local status ns="" signal="" interrupted sig
  [ "$(id -u)" -eq 0 ] || { echo "$(basename "$1" .sh): mmdebstrap and chroot need root" >&2; exit 2; }
  command -v mmdebstrap >/dev/null || _fresh_root_refuse "needs mmdebstrap (apt-get install mmdebstrap)"
  unshare --mount --pid --fork true 2>/dev/null || _fresh_root_refuse "this machine allows no new mount" \
    "and PID namespaces (a container without them?), which the check needs"
  [ -z "$(mounts_under "$work")" ] || _fresh_root_refuse "something is still mounted under $work;" \
    "unmount it first: $(mounts_under "$work" | tr '\n' ' ')"
  mkdir -p "$work/.namespace"
  # High numbers: mmdebstrap hands its low free ones to dash, which reads only 0 to 9.
  exec 19>>"$work/lock"
  flock -n 19 || _fresh_root_refuse "another check of $release is running in this checkout" \
    "(it holds $work/lock); wait for it to end"
  # Shared and inherited by every process inside: free once the last of them has gone.
  exec 18>>"$work/alive"
  flock -s 18
  for sig in INT TERM HUP QUIT; do
    # shellcheck disable=SC2064 # the signal's name now
    trap "_fresh_root_stop $sig" "$sig"
  done
  # Its own session, so that a terminal's signals reach this side alone; the kernel ends every
  # process inside with unshare, and unshare with this shell.
  # shellcheck disable=SC2016 # expanded by the inner shell
  setpriv --pdeathsig KILL setsid unshare --pid --fork --kill-child=KILL --mount-proc --propagation private \
    -- bash -c 'mount -t tmpfs namespace "$0/.namespace" && exec bash "$@"' "$work" "$@" &
  ns=$!
  [ -z "$signal" ] || _fresh_root_stop "$signal"
  # A trapped signal ends wait early; bash keeps unshare's status for the next wait. Quietly:
  # bash would report a killed job.
  while interrupted="" status=0; wait "$ns" 2>/dev/null || status=$?; [ -n "$interrupted" ]; do :; done
  trap '' INT TERM HUP QUIT
  exec 18>&-
  flock -w 10 "$work/alive" true || say "a process of the check was still running 10 s after it ended"
  [ -n "$keep" ] || rm -rf --one-file-system -- "${roots[@]}" || say "could not remove ${roots[*]}"
  if [ -n "$signal" ]; then
    say "interrupted by SIG$signal; every process in the root$([ ${#roots[@]} -gt 1 ] && echo s) was stopped and every mount undone"
    status=$((128 + $(kill -l "$signal")))
  fi
  exit "$status"
}

# _fresh_root_refuse WORDS...: one line and exit 1, before the check has begun.
_fresh_root_refuse() { say "$*"; exit 1; }

# _fresh_root_stop SIGNAL: the outside's trap: notes the first signal and ends the namespace.
# It must not fail: set -e would end the caller at once.
# shellcheck disable=SC2317 # called by the traps
_fresh_root_stop() {
  interrupted=yes
  [ -n "$signal" ] || signal=$1
  [ -z "$ns" ] || kill -KILL "$ns" 2>/dev/null || true
}

# fresh_root_inside: first thing inside: an unexpected failure (set -e) ends the check with a
# line naming the command that failed (in an EXIT trap BASH_COMMAND still holds it).
fresh_root_inside() {
  exec 17>&2
  trap '_fresh_root_failed $?' EXIT
}

# shellcheck disable=SC2317 # called by the trap
_fresh_root_failed() {
  [[ $1 -eq 0 || $BASH_COMMAND == *"exit "* ]] \
    || say "stopped: \`$BASH_COMMAND\` failed with status $1" 2>&17
}

# fresh_root_step NAME COMMAND...: COMMAND, its output in logs/NAME.log, said "NAME: ok in N s"
# (with the log's test and screenshot lines) or FAILED (its last lines, counted); its status.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_step() {
  local name=$1 status=0 began=$SECONDS summary
  "${@:2}" >"$logs/$name.log" 2>&1 || status=$?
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

# fresh_root_prepare: sets mirror to this machine's Debian mirror (or exits 1 with one line),
# removes the roots a check killed outright left, and empties logs.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_prepare() {
  mirror=$(debian_mirror /etc/apt) || { say "no Debian mirror in this machine's apt sources"; exit 1; }
  rm -rf --one-file-system -- "${roots[@]}" "$logs"
  mkdir -p "$logs"
}

# fresh_root_debootstrap DIR PACKAGES: a minbase root of release in DIR with PACKAGES
# (comma-separated) added, logged to mmdebstrap.log; exits 1 with its last lines if it fails.
# shellcheck disable=SC2154 # the caller's globals
fresh_root_debootstrap() {
  local dir=$1 start=$SECONDS
  say "mmdebstrap --variant=minbase (${2//,/ and } added) into $dir"
  if ! mmdebstrap --variant=minbase --include="$2" "$release" "$dir" "$mirror" >"$logs/mmdebstrap.log" 2>&1; then
    tail -20 "$logs/mmdebstrap.log" >&2
    say "mmdebstrap failed"
    exit 1
  fi
  # sudo complains about a host name it cannot resolve.
  printf '127.0.0.1 localhost\n127.0.1.1 %s\n' "$(hostname)" >"$dir/etc/hosts"
  say "root ready in $((SECONDS - start)) s"
}

# fresh_root_add_user DIR USER: USER, with a home and passwordless sudo (installed), in the mounted DIR.
fresh_root_add_user() {
  in_root "$1" useradd -m -s /bin/bash "$2"
  install -m 440 /dev/stdin "$1/etc/sudoers.d/$2" <<<"$2 ALL=(ALL) NOPASSWD:ALL"
}

# compiler_warnings FILE...: how many of the compiler's own warnings (FILE:LINE:COLUMN:
# warning:) FILE... hold; apt's, which set-up shows, are not counted.
compiler_warnings() { cat "$@" | grep -cE '^[^ :]+:[0-9]+:[0-9]+: warning:' || true; }
