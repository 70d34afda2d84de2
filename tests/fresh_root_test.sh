#!/usr/bin/env bash
# The fresh-root machinery of checks/fresh_root.sh and checks/check_debian.sh's refusals, in a
# mount namespace of this test's own (nothing it mounts is seen outside), on a root whose
# path has a space and is reached through a symlink:
#   - mounting the root's /dev, /dev/pts and /dev/shm adds no mount anywhere else, even where
#     /dev is a shared mount (as on a systemd host);
#   - its mounts are found through the symlink, and the root is not removed while they are
#     there; once unmounted, it is, and the host's /dev is untouched;
#   - check_debian.sh refuses, with one line and touching nothing, while another check of the
#     same release holds its lock, while something is mounted below its folder, and in a
#     checkout whose path has a space (debootstrap fails there).
# Needs root.
set -u

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_root_test: needs root; skipped"
  exit 77
fi
source_root=$(cd "$(dirname "$0")/.." && pwd -P)
# A container may forbid namespaces even to root: then there is nothing to test here.
if ! unshare --mount true 2>/dev/null; then
  echo "fresh_root_test: this machine allows no new namespaces; skipped"
  exit 77
fi
if [ "${FRESH_ROOT_TEST_INSIDE:-}" != 1 ]; then
  FRESH_ROOT_TEST_INSIDE=1 exec unshare --mount --propagation private -- bash "$0" "$@"
fi
# shellcheck source=scripts/debian_mirror.sh
. "$source_root/scripts/debian_mirror.sh"
# shellcheck source=checks/fresh_root.sh
. "$source_root/checks/fresh_root.sh"
work=$(mktemp -d /tmp/sand-fresh-root-test.XXXXXX) || { echo "fresh_root_test: cannot make a folder in /tmp"; exit 1; }
# Whatever a failed check leaves mounted goes first, then the folder.
trap 'root_unmount "$work"; rm -rf --one-file-system "$work"' EXIT
mkdir -p "$work/real place/root"/{proc,dev,etc}
ln -s "real place" "$work/link"
dir="$work/link/root"
echo "127.0.0.1 localhost" >"$dir/etc/hosts"
echo keep >"$dir/etc/sentinel"

failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
# Every mount outside the test's folder, with what is mounted there.
outside() { findmnt -rn -o TARGET,SOURCE,FSTYPE,OPTIONS | grep -v "^${work//\//\\/}"; }

# As on a systemd host, whatever is mounted below /dev would otherwise reach the host's /dev.
mountpoint -q /dev && mount --make-rshared /dev
before=$(outside)
root_mount "$dir" || fail "root_mount failed"
after=$(outside)
if [ "$before" != "$after" ]; then
  fail "mounting the root changed mounts outside it:"
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | sed 's/^/  | /'
else
  echo "ok   the root's mounts add nothing outside it"
fi

found=$(mounts_under "$dir" | paste -sd ' ')
real="$work/real place/root"
if [ "$found" != "$real/proc $real/dev $real/dev/pts $real/dev/shm" ]; then
  fail "mounts under the root through its symlink: '$found'"
else
  echo "ok   the root's four mounts found through a symlink and a space"
fi

if remove_tree "$dir" || [ ! -e "$real/etc/sentinel" ]; then
  fail "the root was removed, or removal did not refuse, while mounts were below it"
else
  echo "ok   no removal while anything below is mounted"
fi

if ! root_unmount "$dir" || [ -n "$(mounts_under "$dir")" ]; then
  fail "still mounted after root_unmount: $(mounts_under "$dir")"
elif ! remove_tree "$dir/" || [ -e "$real" ] || ! [ -c /dev/null ] || [ -z "$(ls /dev/pts)" ]; then
  fail "the root was not removed, or the host's /dev lost something"
else
  echo "ok   unmounted, the root is removed and the host's /dev is whole"
fi

# check_debian.sh from a copy of the scripts, in a folder with a space.
repo="$work/a checkout"
mkdir -p "$repo"
cp -r "$source_root/scripts" "$source_root/checks" "$repo/"
# refuses NAME PATTERN: check_debian.sh bookworm must exit 1 at once, last line PATTERN,
# without making a root.
refuses() {
  local name=$1 pattern=$2 out status last
  out=$(timeout 30 bash "$repo/checks/check_debian.sh" bookworm 2>&1)
  status=$?
  last=$(printf '%s\n' "$out" | tail -n 1)
  if [ "$status" -ne 1 ] || ! [[ "$last" =~ $pattern ]] || [ -e "$repo/build-debian-bookworm/root/etc" ]; then
    fail "$name: status $status"
    printf '%s\n' "$out" | sed 's/^/  | /'
  else
    echo "ok   $name: $last"
  fi
}
mkdir -p "$repo/build-debian-bookworm"
exec 7>>"$repo/build-debian-bookworm/lock"
flock 7
refuses "a second check of one release" '^check_debian\[bookworm\]: another check of bookworm is running in this checkout'
exec 7>&-
mkdir -p "$repo/build-debian-bookworm/root/dev"
mount -t tmpfs tmpfs "$repo/build-debian-bookworm/root/dev"
refuses "something mounted below the check's folder" '^check_debian\[bookworm\]: something is still mounted under .*/a checkout/build-debian-bookworm'
umount "$repo/build-debian-bookworm/root/dev"
refuses "a checkout whose path has a space" '^check_debian\[bookworm\]: debootstrap cannot build a root in a path with a space in it'

[ "$failures" -eq 0 ]
