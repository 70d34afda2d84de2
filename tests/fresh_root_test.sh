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
#     checkout whose path has a space (debootstrap fails there);
#   - a running check_debian.sh (debootstrap's stand-in mounts the root's /proc and starts a
#     child) runs in a mount and PID namespace of its own, even with ROOT_NAMESPACE=1
#     inherited, or started as process 1 of a PID namespace without a mount namespace of its
#     own; and each of INT, TERM, HUP and QUIT, sent to it or to its process group, even
#     before it has set its traps, ends it with 128 + the signal's number and one line naming
#     the signal, no mount and no process left, the root removed.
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

# A running check_debian.sh, in a checkout without a space, with a stand-in for debootstrap,
# apt sources of the test's own (this namespace's /etc/apt) and apt's answer for their
# mirror, as if their lists had been fetched, so nothing is fetched.
checkout="$work/checkout"
mkdir -p "$checkout" "$work/bin" "$work/apt"
cp -r "$source_root/scripts" "$source_root/checks" "$checkout/"
echo "deb file:/nonexistent/debian bookworm main" >"$work/apt/sources.list"
mount --bind "$work/apt" /etc/apt
cat >"$work/bin/debootstrap" <<'EOF'
#!/usr/bin/env bash
# debootstrap's stand-in: what the real one leaves while it works (the root's /proc mounted,
# a child), then writes where it runs to ROOT.stand-in: its number and its child's as this
# test sees them (the first of NSpid, in the /proc it shares) and its namespaces. Waits.
set -eu
dir=${*: -2:1}
mkdir -p "$dir/proc" "$dir/dev" "$dir/etc"
mount -t proc proc "$dir/proc"
sleep 600 &
{ while read -r key value; do [ "$key" = NSpid: ] && me=${value%%[[:space:]]*}; done; } </proc/self/status
read -r child _ <"/proc/$me/task/$me/children" || [ -n "$child" ] # no newline at its end
echo "$me $child $(readlink /proc/self/ns/mnt) $(readlink /proc/self/ns/pid)" >"$dir.new"
mv "$dir.new" "$dir.stand-in"
wait
EOF
chmod +x "$work/bin/debootstrap"
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
[ "${1:-}" != indextargets ] && [ "${3:-}" != indextargets ] || { echo "file:/nonexistent/debian/"; exit 0; }
exec /usr/bin/apt-get "$@"
EOF
chmod +x "$work/bin/apt-get"
# For a signal that comes before the check has set its traps: inside the check's namespace,
# dirname (the check's first command) says so in EARLY and takes a second.
mkdir -p "$work/bin-early"
cat >"$work/bin-early/dirname" <<'EOF'
#!/usr/bin/env bash
if [ "$(readlink /proc/self/ns/pid)" != "$FRESH_ROOT_TEST_PID_NS" ]; then
  : >"$FRESH_ROOT_TEST_EARLY"
  sleep 1
fi
exec /usr/bin/dirname "$@"
EOF
chmod +x "$work/bin-early/dirname"
own_mnt=$(readlink /proc/self/ns/mnt)
own_pid=$(readlink /proc/self/ns/pid)
export FRESH_ROOT_TEST_PID_NS=$own_pid FRESH_ROOT_TEST_EARLY="$work/early"

# ended SIGNAL TARGET WHEN ENVIRONMENT [START...]: starts check_debian.sh bookworm in a
# session of its own, with ENVIRONMENT (- for none) and under START, if given, and sends
# SIGNAL to the check (TARGET pid) or its process group (group), WHEN debootstrap's stand-in
# runs (running; its namespaces are checked first) or before the check has set its traps
# (early: the signal reaches it once they are set, and it may have begun debootstrap by
# then). Then checks how the check ended and what it left.
ended() {
  local sig=$1 target=$2 when=$3 environment=$4 name out status tries me="" child="" mnt pidns
  local before left path=$work/bin ready=$checkout/build-debian-bookworm/root.stand-in
  local lock=$checkout/build-debian-bookworm/lock
  shift 4
  name="SIG$sig to the $target"
  [ "$when" = running ] || name="$name, $when"
  [ "$environment" = - ] || name="$name, with $environment"
  [ $# -eq 0 ] || name="$name, under $*"
  [ "$environment" = - ] && environment=
  [ "$when" = running ] || { path="$work/bin-early:$path" ready=$FRESH_ROOT_TEST_EARLY; }
  out="$work/check.out"
  rm -f "$checkout/build-debian-bookworm/root.stand-in" "$FRESH_ROOT_TEST_EARLY"
  before=$(findmnt -rn -o TARGET,SOURCE,FSTYPE)
  # shellcheck disable=SC2086 # ENVIRONMENT: one word or none
  setsid env --default-signal $environment PATH="$path:$PATH" "$@" \
    bash "$checkout/checks/check_debian.sh" bookworm >"$out" 2>&1 </dev/null &
  local check=$!
  for ((tries = 0; tries < 200; tries++)); do
    [ -e "$ready" ] || ! kill -0 "$check" 2>/dev/null && break
    sleep 0.05
  done
  if [ ! -e "$ready" ]; then
    fail "$name: the check never got there"
    kill -KILL -- "-$check" 2>/dev/null
    wait "$check"
    flock -w 10 "$lock" true || fail "$name: the check's lock is still held 10 s later"
    sed 's/^/  | /' "$out"
    return
  fi
  if [ "$when" = running ]; then
    read -r me child mnt pidns <"$ready"
    if [ "$mnt" = "$own_mnt" ] || [ "$pidns" = "$own_pid" ] || [ -n "$(mounts_under "$checkout")" ]; then
      fail "$name: the check runs without a mount and PID namespace of its own ($mnt $pidns; mounted here: $(mounts_under "$checkout" | paste -sd ' '))"
    fi
  fi
  if [ "$target" = group ]; then kill -s "$sig" -- "-$check"; else kill -s "$sig" "$check"; fi
  for ((tries = 0; tries < 200; tries++)); do
    kill -0 "$check" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$check" 2>/dev/null; then
    fail "$name: still running 10 s later"
    kill -KILL -- "-$check" 2>/dev/null
  fi
  wait "$check"
  status=$?
  # Every process of the check holds its lock (inherited), so a free lock means none is left.
  left=""
  flock -n "$lock" true || left=" (some holding the check's lock)"
  for pid in $me $child; do
    if kill -0 "$pid" 2>/dev/null; then
      left="$left $pid"
      kill -KILL "$pid" 2>/dev/null
    fi
  done
  # Whatever is left ends before the next case starts: killing the check outright stops its
  # namespace (TERM from unshare's end), and its stand-ins are killed above.
  flock -w 10 "$lock" true || fail "$name: the check's lock is still held 10 s later"
  if [ "$status" -ne $((128 + $(kill -l "$sig"))) ]; then
    fail "$name: status $status"
  elif ! tail -n 1 "$out" | grep -q "^check_debian\[bookworm\]: interrupted by SIG$sig; every process in the root was stopped and every mount undone\$" ||
       head -n -1 "$out" | grep -qv '^check_debian\[bookworm\]: debootstrap --variant=minbase '; then
    fail "$name: not one line naming the signal after debootstrap's (if it began)"
  elif [ -n "$left" ]; then
    fail "$name: processes left:$left"
  elif [ "$before" != "$(findmnt -rn -o TARGET,SOURCE,FSTYPE)" ]; then
    fail "$name: mounts left: $(mounts_under "$work" | paste -sd ' ')"
  elif [ -e "$checkout/build-debian-bookworm/root" ]; then
    fail "$name: the root was not removed"
  else
    echo "ok   $name: $status, $(tail -n 1 "$out")"
    return
  fi
  sed 's/^/  | /' "$out"
}
# signal, to whom, when, environment, started under: a terminal's ^C and hang-up reach the
# whole process group, kill and timeout the check alone.
while read -r sig target when environment start; do
  # shellcheck disable=SC2086 # START: words
  ended "$sig" "$target" "$when" "$environment" $start
done <<'EOF'
INT  group running -
TERM pid   running -
HUP  group running -
HUP  pid   running -
QUIT group running -
HUP  pid   early   -
TERM pid   running ROOT_NAMESPACE=1
TERM group running ROOT_NAMESPACE=1 unshare --pid --fork
EOF

[ "$failures" -eq 0 ]
