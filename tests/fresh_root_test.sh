#!/usr/bin/env bash
# The fresh-root machinery of checks/fresh_root.sh, through checks/check_debian.sh, in a mount
# namespace of this test's own (nothing it mounts is seen outside), in a checkout whose path
# has a space, with stand-ins for mmdebstrap and for the mirror, so nothing is fetched:
#   - mounting a root for chroot adds no mount anywhere else, even where /dev is a shared
#     mount (as on a systemd host), and its mounts are found through a symlink and a space;
#   - the check refuses, with one line and touching nothing, while another check of the same
#     release holds its lock, and while something is mounted below its folder;
#   - a running check (mmdebstrap's stand-in has mounted the root's /proc and started a
#     child) runs in mount and PID namespaces of its own, even with ROOT_NAMESPACE=1
#     inherited or started as process 1 of a PID namespace; INT, TERM, HUP and QUIT, sent to
#     it or to its process group (whose signals reach the check alone), even early, end it
#     with 128 + the signal's number and one line naming the signal, its lock free, no
#     process and no mount left, the root removed;
#     KILL ends it with no process and no mount left and its lock freed;
#   - on a root the steps can run in (the host's own system under an overlay), each failed
#     step is reported and counted, the steps after it still run, and the check exits 1;
#     with none failed it exits 0; a command that fails outside any step ends the check with a
#     line naming it.
# Needs root.
set -u

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_root_test: needs root; skipped"
  exit 77
fi
source_root=$(cd "$(dirname "$0")/.." && pwd -P)
command -v pgrep >/dev/null || { echo "fresh_root_test: needs pgrep (procps, which scripts/setup.sh installs)"; exit 1; }
# A container may forbid namespaces even to root: then there is nothing to test here.
if ! unshare --mount true 2>/dev/null; then
  echo "fresh_root_test: this machine allows no new namespaces; skipped"
  exit 77
fi
if [ "${FRESH_ROOT_TEST_INSIDE:-}" != 1 ]; then
  FRESH_ROOT_TEST_INSIDE=1 exec unshare --mount --propagation private -- bash "$0" "$@"
fi
# shellcheck source=checks/fresh_root.sh
. "$source_root/checks/fresh_root.sh"
work=$(mktemp -d /tmp/sand-fresh-root-test.XXXXXX) || { echo "fresh_root_test: cannot make a folder in /tmp"; exit 1; }
# Whatever a failed case leaves mounted goes first, then the folder.
trap 'mounts_under "$work" | tac | xargs -r -d "\n" umount -l; rm -rf --one-file-system "$work"' EXIT

failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
# Every mount outside the test's folder, with what is mounted there.
outside() { findmnt -rn -o TARGET,SOURCE,FSTYPE,OPTIONS | grep -v "^${work//\//\\/}"; }

# --- a root mounted for chroot ---------------------------------------------------------------
mkdir -p "$work/real place/root"/{proc,dev/pts,dev/shm}
ln -s "real place" "$work/link"
real="$work/real place/root"
# As on a systemd host, whatever is mounted below /dev would otherwise reach the host's /dev.
mountpoint -q /dev && mount --make-rshared /dev
before=$(outside)
root_mount "$work/link/root" || fail "root_mount failed"
after=$(outside)
if [ "$before" != "$after" ]; then
  fail "mounting the root changed mounts outside it:"
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | sed 's/^/  | /'
else
  echo "ok   the root's mounts add nothing outside it"
fi
found=$(mounts_under "$work/link/root" | paste -sd ' ')
if [ "$found" != "$real $real/proc $real/dev/pts $real/dev/shm" ]; then
  fail "mounts under the root through its symlink: '$found'"
else
  echo "ok   the root's four mounts found through a symlink and a space"
fi
mounts_under "$real" | tac | xargs -d '\n' umount
[ -z "$(mounts_under "$real")" ] || fail "the root's mounts would not go"

# --- a checkout with stand-ins ------------------------------------------------------------------
checkout="$work/a checkout"
mkdir -p "$checkout/scripts" "$work/bin" "$work/bin-early"
cp -r "$source_root/checks" "$checkout/"
cat >"$checkout/scripts/debian_mirror.sh" <<'EOF'
# The mirror's stand-in: one that is never reached.
debian_mirror() { echo file:/nonexistent/debian; }
EOF
# run.sh and test.sh stand in for the README's commands; the file failing names the steps
# that fail.
cat >"$checkout/scripts/run.sh" <<'EOF'
if [ "$(id -u)" -eq 0 ]; then who=root; else who=user; fi
grep -qx "$who-run" failing && { echo "run.sh of $who fails"; exit 3; }
mkdir -p build && echo picture >build/screenshot-falling_sand.png
EOF
cat >"$checkout/scripts/test.sh" <<'EOF'
if [ "$(id -u)" -eq 0 ]; then who=root; else who=user; fi
grep -qx "$who-test" failing && { echo "50% tests passed, 1 tests failed out of 2"; exit 8; }
echo "100% tests passed, 0 tests failed out of 2"
EOF
: >"$checkout/failing"
git -C "$checkout" init -q
git -C "$checkout" add -A
git -C "$checkout" -c user.name=test -c user.email=test@invalid commit -qm stand-ins
build="$checkout/build-debian-bookworm"
lock="$build/lock"

cat >"$work/bin/mmdebstrap" <<'EOF'
#!/usr/bin/env bash
# mmdebstrap's stand-in. FRESH_ROOT_TEST_ROOT=wait: what mmdebstrap leaves while it works (the
# root's /proc mounted, a child), then writes its namespaces to ROOT.stand-in and waits; notes
# in ROOT.signalled a signal that reached it.
# =system: a root the steps can run in: this system under an overlay, writes to a tmpfs.
set -eu
dir=${*: -2:1}
mkdir -p "$dir"
if [ "$FRESH_ROOT_TEST_ROOT" = wait ]; then
  for sig in INT TERM HUP QUIT; do trap "echo $sig >>'$dir.signalled'" "$sig"; done
  mkdir -p "$dir/proc"
  mount -t proc proc "$dir/proc"
  (exec -a "$FRESH_ROOT_TEST_WORK/stand-in child" sleep 600) &
  echo "$(readlink /proc/self/ns/mnt) $(readlink /proc/self/ns/pid)" >"$dir.new"
  mv "$dir.new" "$dir.stand-in"
  while :; do wait; done
fi
mount -t tmpfs tmpfs "$dir"
mkdir "$dir/upper" "$dir/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$dir/upper,workdir=$dir/work" "$dir"
mount --rbind /dev "$dir/dev"
# Without the check's own user and clones, which this system may have (as a check's root does).
sed -i '/^sand:/d' "$dir"/etc/{passwd,shadow,group,gshadow}
rm -rf "$dir/home/sand" "$dir/root/sand"
EOF
# For a signal that comes early: inside the check's namespace, dirname (the check's first
# command) says so in EARLY and takes a second.
cat >"$work/bin-early/dirname" <<'EOF'
#!/usr/bin/env bash
if [ "$(readlink /proc/self/ns/pid)" != "$FRESH_ROOT_TEST_PID_NS" ]; then
  : >"$FRESH_ROOT_TEST_EARLY"
  sleep 1
fi
exec /usr/bin/dirname "$@"
EOF
chmod +x "$work/bin/mmdebstrap" "$work/bin-early/dirname"
own_mnt=$(readlink /proc/self/ns/mnt)
own_pid=$(readlink /proc/self/ns/pid)
export FRESH_ROOT_TEST_PID_NS=$own_pid FRESH_ROOT_TEST_EARLY="$work/early" FRESH_ROOT_TEST_WORK=$work
out="$work/check.out"

# left: the processes of the check still there, any whose command line names this test's
# folder (the check, unshare, the stand-in and its child); killed.
left() {
  local pids
  pids=$(pgrep -d ' ' -f -- "$work/") || return 0
  echo " processes left: $pids"
  # shellcheck disable=SC2086 # numbers
  kill -KILL $pids 2>/dev/null
}

# --- refusals -------------------------------------------------------------------------------
# refuses NAME PATTERN: the check must exit 1 at once, last line PATTERN, without making a root.
refuses() {
  local name=$1 pattern=$2 status last
  FRESH_ROOT_TEST_ROOT=wait PATH="$work/bin:$PATH" timeout 30 bash "$work/link/../a checkout/checks/check_debian.sh" bookworm >"$out" 2>&1
  status=$?
  last=$(tail -n 1 "$out")
  if [ "$status" -ne 1 ] || ! [[ "$last" =~ $pattern ]] || [ -e "$build/logs" ] || [ -e "$build/root.stand-in" ]; then
    fail "$name: status $status"
    sed 's/^/  | /' "$out"
  else
    echo "ok   $name: $last"
  fi
}
mkdir -p "$build"
exec 7>>"$lock"
flock 7
refuses "a second check of one release" '^check_debian\[bookworm\]: another check of bookworm is running in this checkout'
exec 7>&-
mkdir -p "$build/root/dev"
mount -t tmpfs tmpfs "$build/root/dev"
refuses "something mounted below the check's folder" '^check_debian\[bookworm\]: something is still mounted under .*/a checkout/build-debian-bookworm'
umount "$build/root/dev"
rm -rf "$build/root"

# --- signals ------------------------------------------------------------------------------------
# ended SIGNAL TARGET WHEN ENVIRONMENT [START...]: starts the check in a session of its own,
# with ENVIRONMENT (- for none) and under START, if given, and sends SIGNAL to the check
# (TARGET pid) or its process group (group), WHEN mmdebstrap's stand-in runs (running; its
# namespaces are checked first) or early, once the check has started again inside its
# namespace. Then checks how the check ended and what it left.
ended() {
  local sig=$1 target=$2 when=$3 environment=$4 name status tries mnt pidns check
  local before path=$work/bin ready=$build/root.stand-in problem=""
  shift 4
  name="SIG$sig to the $target"
  [ "$when" = running ] || name="$name, $when"
  [ "$environment" = - ] || name="$name, with $environment"
  [ $# -eq 0 ] || name="$name, under $*"
  [ "$environment" = - ] && environment=
  [ "$when" = running ] || { path="$work/bin-early:$path" ready=$FRESH_ROOT_TEST_EARLY; }
  rm -f "$build/root.stand-in" "$build/root.signalled" "$FRESH_ROOT_TEST_EARLY"
  before=$(findmnt -rn -o TARGET,SOURCE,FSTYPE)
  # shellcheck disable=SC2086 # ENVIRONMENT: one word or none
  setsid env --default-signal $environment FRESH_ROOT_TEST_ROOT=wait PATH="$path:$PATH" "$@" \
    bash "$checkout/checks/check_debian.sh" bookworm >"$out" 2>&1 </dev/null &
  check=$!
  for ((tries = 0; tries < 200; tries++)); do
    [ -e "$ready" ] || ! kill -0 "$check" 2>/dev/null && break
    sleep 0.05
  done
  if [ ! -e "$ready" ]; then
    fail "$name: the check never got there"
    kill -KILL -- "-$check" 2>/dev/null
    wait "$check"
    sed 's/^/  | /' "$out"
    flock -w 10 "$lock" true
    left >/dev/null
    return
  fi
  if [ "$when" = running ]; then
    read -r mnt pidns <"$ready"
    if [ "$mnt" = "$own_mnt" ] || [ "$pidns" = "$own_pid" ] || [ -n "$(mounts_under "$checkout")" ]; then
      problem="$problem runs without mount and PID namespaces of its own ($mnt $pidns; mounted here: $(mounts_under "$checkout" | paste -sd ' '));"
    fi
  fi
  if [ "$target" = group ]; then kill -s "$sig" -- "-$check"; else kill -s "$sig" "$check"; fi
  # Quietly: bash reports a job killed by a signal once it notices.
  { for ((tries = 0; tries < 200; tries++)); do
      kill -0 "$check" || break
      sleep 0.05
    done; } 2>/dev/null
  if kill -0 "$check" 2>/dev/null; then
    problem="$problem still running 10 s later;"
    kill -KILL -- "-$check" 2>/dev/null
  fi
  wait "$check" 2>/dev/null
  status=$?
  if [ "$sig" = KILL ]; then
    # Nothing is left to clean up after it: the namespace goes by itself, within moments.
    flock -w 10 "$lock" true || problem="$problem its lock still held 10 s later;"
  else
    # Every process of the check holds its lock (inherited), so all of them are gone.
    flock -n "$lock" true || problem="$problem its lock still held;"
    if ! tail -n 1 "$out" | grep -q "^check_debian\[bookworm\]: interrupted by SIG$sig; every process in the root was stopped and every mount undone\$" ||
         head -n -1 "$out" | grep -qv '^check_debian\[bookworm\]: mmdebstrap --variant=minbase '; then
      problem="$problem not one line naming the signal after mmdebstrap's (if it began);"
    fi
    [ ! -e "$build/root" ] || problem="$problem the root was not removed;"
  fi
  # A terminal's signals, sent to the check's group, reach the check alone.
  [ ! -e "$build/root.signalled" ] || problem="$problem the stand-in got SIG$(paste -sd, "$build/root.signalled");"
  problem="$problem$(left)"
  [ "$status" -eq $((128 + $(kill -l "$sig"))) ] || problem="$problem status $status;"
  [ "$before" = "$(findmnt -rn -o TARGET,SOURCE,FSTYPE)" ] || problem="$problem mounts left: $(mounts_under "$work" | paste -sd ' ');"
  if [ -n "$problem" ]; then
    fail "$name:$problem"
    sed 's/^/  | /' "$out"
  else
    [ "$sig" != KILL ] || echo "no process, no mount, lock free" >>"$out"
    echo "ok   $name: $status, $(tail -n 1 "$out")"
  fi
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
KILL pid   running -
KILL group running -
KILL pid   early   -
TERM pid   running ROOT_NAMESPACE=1
TERM group running ROOT_NAMESPACE=1 unshare --pid --fork
EOF

# --- steps --------------------------------------------------------------------------------------
# steps NAME FAILING STATUS LAST: the whole check on a root the steps run in, with FAILING (the
# steps whose command fails, comma-separated, - for none): each step must be reported, ok or
# FAILED as FAILING says, in order; the check must exit STATUS with LAST (a pattern) as its
# last line, and leave no process, no mount and no root.
steps() {
  local name=$1 failing=$2 want=$3 pattern=$4 status before step expected problem=""
  tr ',' '\n' <<<"${failing#-}" >"$checkout/failing"
  [ ! -d "$checkout/.git" ] || git -C "$checkout" -c user.name=test -c user.email=test@invalid commit -qam "$name" --allow-empty
  before=$(findmnt -rn -o TARGET,SOURCE,FSTYPE)
  FRESH_ROOT_TEST_ROOT=system PATH="$work/bin:$PATH" timeout 120 \
    bash "$checkout/checks/check_debian.sh" bookworm >"$out" 2>&1 </dev/null
  status=$?
  [ "$status" -eq "$want" ] || problem="$problem status $status;"
  tail -n 1 "$out" | grep -qE "$pattern" || problem="$problem last line not /$pattern/;"
  if [ "$want" -ne 128 ]; then
    for step in user-run root-run root-test user-test; do
      expected=ok
      [[ ",$failing," != *",$step,"* ]] || expected=FAILED
      grep -q "^check_debian\[bookworm\]: $step: $expected " "$out" || problem="$problem $step not $expected;"
    done
  fi
  flock -n "$lock" true || problem="$problem its lock still held;"
  problem="$problem$(left)"
  [ "$before" = "$(findmnt -rn -o TARGET,SOURCE,FSTYPE)" ] || problem="$problem mounts left;"
  [ ! -e "$build/root" ] || problem="$problem the root was not removed;"
  if [ -n "$problem" ]; then
    fail "$name:$problem"
    sed 's/^/  | /' "$out"
  else
    echo "ok   $name: $status, $(tail -n 1 "$out")"
  fi
}
steps "no step failing" - 0 '^check_debian\[bookworm\]: all steps passed'
steps "the user's two steps failing" user-run,user-test 1 '^check_debian\[bookworm\]: 2 step\(s\) failed$'
steps "root's run failing, the steps after it run" root-run 1 '^check_debian\[bookworm\]: 1 step\(s\) failed$'
# A checkout git cannot clone: the check stops before the steps, naming the command.
mv "$checkout/.git" "$work/git-away"
# shellcheck disable=SC2016 # the command as the check names it
steps "the clone failing" - 128 '^check_debian\[bookworm\]: stopped: `git clone -q "\$root" "\$dir/root/sand"` failed with status 128$'
mv "$work/git-away" "$checkout/.git"

[ "$failures" -eq 0 ]
