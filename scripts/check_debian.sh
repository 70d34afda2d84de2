#!/usr/bin/env bash
# Checks the README's two commands on a fresh minimal Debian root, the way new users meet
# them: debootstrap builds the root from this machine's own mirror with only git added,
# this repository's committed HEAD is cloned into it, and there
#   1. a user with passwordless sudo runs `bash scripts/run.sh` (set-up installs through sudo),
#   2. root runs `bash scripts/run.sh` and `bash scripts/test.sh`, after the user's session,
#   3. the user runs `bash scripts/test.sh`, after root's sessions.
# Each step must succeed, and run.sh must leave its screenshot. Every mount the script makes
# is undone, and every process left inside the root is stopped, however it ends. Takes
# several minutes. Run as root.
#
# Usage: scripts/check_debian.sh bookworm|trixie [one-line|deb822] [--keep]
#   one-line (default) keeps debootstrap's /etc/apt/sources.list; deb822 turns it into
#   /etc/apt/sources.list.d/debian.sources. --keep leaves the root in build-debian-RELEASE.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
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
if [ "$(id -u)" -ne 0 ]; then
  echo "check_debian: debootstrap and chroot need root" >&2
  exit 2
fi

say() { echo "check_debian[$release]: $*" >&2; }

dir="$root/build-debian-$release"
logs="$root/build-debian-$release.logs"
user=sand
mounted=()

mounts_under() { findmnt -rn -o TARGET | awk -v d="$dir" 'index($0, d "/") == 1'; }

# Stops what is still running inside the root (a session a failed step left behind), by PID,
# then unmounts in reverse order; the root itself goes unless --keep.
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  local pid i
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$dir" ] && kill -KILL "$pid" 2>/dev/null
  done
  sleep 0.5
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}"
  done
  mounted=()
  if [ -n "$(mounts_under)" ]; then
    say "still mounted, leaving $dir in place: $(mounts_under | tr '\n' ' ')"
  elif [ -z "$keep" ]; then
    rm -rf "$dir"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [ -n "$(mounts_under)" ]; then
  say "something is still mounted under $dir; unmount it first"
  exit 1
fi

command -v debootstrap >/dev/null || {
  say "installing debootstrap"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null
}
mirror=$(debian_mirror) || { say "no Debian mirror in this machine's apt sources"; exit 1; }

rm -rf "$dir" "$logs"
mkdir -p "$logs"
say "debootstrap --variant=minbase (only git added) into $dir"
start=$SECONDS
if ! debootstrap --variant=minbase --include=git "$release" "$dir" "$mirror" >"$logs/debootstrap.log" 2>&1; then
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

mount -t proc proc "$dir/proc" && mounted+=("$dir/proc")
mount --bind /dev "$dir/dev" && mounted+=("$dir/dev")
mount --bind /dev/pts "$dir/dev/pts" && mounted+=("$dir/dev/pts")
# A bare /dev bind leaves /dev/shm root-only; Mesa and weston need it for every account.
mount -t tmpfs -o mode=1777 tmpfs "$dir/dev/shm" && mounted+=("$dir/dev/shm")
cp /etc/resolv.conf "$dir/etc/resolv.conf"
echo "127.0.1.1 $(hostname)" >>"$dir/etc/hosts"

in_root() { chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
as_root() { in_root HOME=/root bash -c "cd /root/sand && $1"; }
as_user() {
  in_root HOME="/home/$user" USER="$user" \
    setpriv --reuid="$user" --regid="$user" --init-groups bash -c "cd ~/sand && $1"
}

# A user with passwordless sudo, and one clone of HEAD for each account.
in_root apt-get update -qq >"$logs/sudo.log" 2>&1
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sudo >>"$logs/sudo.log" 2>&1
in_root useradd -m -s /bin/bash "$user"
echo "$user ALL=(ALL) NOPASSWD:ALL" >"$dir/etc/sudoers.d/$user"
chmod 440 "$dir/etc/sudoers.d/$user"
git clone -q "$root" "$dir/root/sand"
git clone -q "$root" "$dir/home/$user/sand"
in_root chown -R "$user:$user" "/home/$user/sand"

failures=0
# step NAME ACCOUNT COMMAND: runs COMMAND in that account's clone, logging to NAME.log.
step() {
  local name=$1 account=$2 command=$3 status=0 began=$SECONDS
  "as_$account" "$command" >"$logs/$name.log" 2>&1 || status=$?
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
say "compiler: $(in_root g++ --version | head -1); build warnings: $warnings"
if [ "$failures" -ne 0 ]; then
  say "$failures step(s) failed"
  exit 1
fi
say "all steps passed (logs in $logs)"
