#!/usr/bin/env bash
# Checks the README's two commands on a fresh minimal Debian root, the way new users meet
# them: debootstrap builds the root from this machine's own mirror (minbase, plus git), sudo
# and a user are added to it, this repository's committed HEAD is cloned into it, and there
#   1. the user (passwordless sudo) runs `bash scripts/run.sh` (set-up installs through sudo),
#   2. root runs `bash scripts/run.sh` and `bash scripts/test.sh`, after the user's session,
#   3. the user runs `bash scripts/test.sh`, after root's sessions.
# Each step must succeed, and run.sh must leave its screenshot. Takes several minutes. Run as
# root.
#
# Everything happens in a mount and PID namespace of the script's own (scripts/lib.sh), so no
# mount it makes is ever seen by the host, and a kill, a timeout or a kill -9 stops every
# process in the root and drops every mount with it. One check per release and checkout runs
# at a time: a second one refuses.
#
# Usage: scripts/check_debian.sh bookworm|trixie [one-line|deb822] [--keep]
#   one-line (default) keeps debootstrap's /etc/apt/sources.list; deb822 turns it into
#   /etc/apt/sources.list.d/debian.sources. --keep leaves the root in
#   build-debian-RELEASE/root. Logs go to build-debian-RELEASE/logs.
set -euo pipefail

# Resolved, because the kernel reports mount points that way.
root=$(cd "$(dirname "$0")/.." && pwd -P)
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

release="" sources=one-line keep=""
for arg in "$@"; do
  case "$arg" in
    bookworm | trixie) release=$arg ;;
    one-line | deb822) sources=$arg ;;
    --keep) keep=yes ;;
    *) release="" && break ;;
  esac
done
if [ -z "$release" ]; then
  echo "usage: $0 bookworm|trixie [one-line|deb822] [--keep]" >&2
  exit 2
fi
say() { echo "check_debian[$release]: $*" >&2; }

work="$root/build-debian-$release"
dir="$work/root"
logs="$work/logs"
user=sand

# --- outside: refuse what cannot work, take the lock, enter the namespace -----------------
if [ "${ROOT_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "check_debian: debootstrap and chroot need root" >&2
    exit 2
  fi
  for tool in unshare setpriv findmnt flock chroot; do
    command -v "$tool" >/dev/null || { say "needs $tool (util-linux, coreutils)"; exit 1; }
  done
  if [ -n "$(mounts_under "$work")" ]; then
    say "something is still mounted under $work; unmount it first: $(mounts_under "$work" | tr '\n' ' ')"
    exit 1
  fi
  mkdir -p "$work" || { say "cannot make $work"; exit 1; }
  # Held by the namespace's processes as well, so it stays taken until the last one is gone.
  exec 9>>"$work/lock"
  if ! flock -n 9; then
    say "another check of $release is running in this checkout (it holds $work/lock); wait for it to end"
    exit 1
  fi
  status=0
  root_namespace_enter "$0" "$@" || status=$?
  exit "$status"
fi

# --- inside the namespace (this script is its process 1) ----------------------------------
# The script's own output, kept for cleanup: a signal can arrive while a step's output goes
# to its log.
exec 7>&1 8>&2
# Stops every process in the namespace, unmounts what is below the root, innermost first,
# and removes the root unless --keep; never removes anything that is still mounted.
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  local status=$?
  trap '' INT TERM HUP
  exec 1>&7 2>&8
  root_namespace_kill_all
  if ! root_unmount "$dir"; then
    say "still mounted, leaving $dir in place: $(mounts_under "$dir" | tr '\n' ' ')"
  elif [ -z "$keep" ] && ! remove_tree "$dir"; then
    say "could not remove $dir"
  fi
  [ "$status" -eq 130 ] || [ "$status" -eq 143 ] || [ "$status" -eq 129 ] || exit "$status"
  say "interrupted; every process in the root was stopped and every mount undone"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# bg COMMAND...: runs COMMAND in the background and waits, so that a signal reaches the
# traps at once instead of when the current step ends.
bg() {
  "$@" &
  wait "$!"
}

command -v debootstrap >/dev/null || {
  say "installing debootstrap"
  bg apt-get update -qq
  DEBIAN_FRONTEND=noninteractive bg apt-get install -y -q --no-upgrade --no-remove debootstrap
}
mirror=$(debian_mirror) || { say "no Debian mirror in this machine's apt sources"; exit 1; }

if ! remove_tree "$dir"; then
  say "something is mounted under $dir; unmount it first"
  exit 1
fi
rm -rf --one-file-system "$logs"
mkdir -p "$logs"
say "debootstrap --variant=minbase (git added) into $dir"
start=$SECONDS
if ! bg debootstrap --variant=minbase --include=git "$release" "$dir" "$mirror" >"$logs/debootstrap.log" 2>&1; then
  tail -20 "$logs/debootstrap.log" >&2
  say "debootstrap failed"
  exit 1
fi
say "root ready in $((SECONDS - start)) s"

if [ "$sources" = deb822 ]; then
  line=$(grep -m1 '^deb ' "$dir/etc/apt/sources.list")
  read -r _ uri suite components <<<"$line"
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$suite" "$components" >"$dir/etc/apt/sources.list.d/debian.sources"
  rm "$dir/etc/apt/sources.list"
fi

root_mount "$dir"

as_root() { in_root "$dir" HOME=/root bash -c "cd /root/sand && $1"; }
as_user() {
  in_root "$dir" HOME="/home/$user" USER="$user" \
    setpriv --reuid="$user" --regid="$user" --init-groups bash -c "cd ~/sand && $1"
}

# A user with passwordless sudo, and one clone of HEAD for each account.
bg in_root "$dir" apt-get update -qq >"$logs/sudo.log" 2>&1
bg in_root "$dir" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo >>"$logs/sudo.log" 2>&1
in_root "$dir" useradd -m -s /bin/bash "$user"
echo "$user ALL=(ALL) NOPASSWD:ALL" >"$dir/etc/sudoers.d/$user"
chmod 440 "$dir/etc/sudoers.d/$user"
bg git clone -q "$root" "$dir/root/sand"
bg git clone -q "$root" "$dir/home/$user/sand"
in_root "$dir" chown -R "$user:$user" "/home/$user/sand"

failures=0
# step NAME ACCOUNT COMMAND: runs COMMAND in that account's clone, logging to NAME.log.
step() {
  local name=$1 account=$2 command=$3 status=0 began=$SECONDS
  bg "as_$account" "$command" >"$logs/$name.log" 2>&1 || status=$?
  local summary
  summary=$(grep -E 'tests passed|tests failed|Screenshot written' "$logs/$name.log" | tr '\n' ';' || true)
  if [ "$status" -eq 0 ]; then
    say "$name: ok in $((SECONDS - began)) s ${summary}"
  else
    say "$name: FAILED with status $status after $((SECONDS - began)) s (log: $logs/$name.log)"
    tail -25 "$logs/$name.log" >&2
    failures=$((failures + 1))
  fi
}

step user-run user "bash scripts/run.sh && test -s build/screenshot-falling_sand.png"
step root-run root "bash scripts/run.sh && test -s build/screenshot-falling_sand.png"
step root-test root "bash scripts/test.sh"
step user-test user "bash scripts/test.sh"

warnings=$(cat "$logs"/*-test.log "$logs"/*-run.log | grep -c 'warning:' || true)
say "compiler: $(in_root "$dir" g++ --version | head -1); build warnings: $warnings"
if [ "$failures" -ne 0 ]; then
  say "$failures step(s) failed"
  exit 1
fi
say "all steps passed (logs in $logs)"
