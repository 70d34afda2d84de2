#!/usr/bin/env bats
# shellcheck shell=bats
# The fresh-root machinery of checks/fresh_root.sh, through checks/check_debian.sh, in a
# checkout whose path has a space, with stand-ins for mmdebstrap and the mirror, so nothing is
# fetched: a root's mounts stay inside, the refusals, every signal and kill -9 (no process, no
# mount, the lock free), and failed steps counted. Needs root; whatever it mounts itself, it
# mounts in a namespace of its own.

bats_require_minimum_version 1.5.0

setup_file() {
  export FRESH_ROOT_TEST_SKIP=""
  if [ "$(id -u)" -ne 0 ]; then
    FRESH_ROOT_TEST_SKIP="needs root"
  elif ! unshare --mount true 2>/dev/null; then
    FRESH_ROOT_TEST_SKIP="this machine allows no new namespaces"
  fi
  [ -z "$FRESH_ROOT_TEST_SKIP" ] || return 0
  command -v pgrep >/dev/null # procps, which scripts/setup.sh installs
  source_root=$(cd "$BATS_TEST_DIRNAME/.." && pwd -P)
  work=$(mktemp -d /tmp/sand-fresh-root-test.XXXXXX)
  checkout="$work/a checkout"
  mkdir -p "$checkout/scripts" "$work/bin" "$work/bin-early"
  ln -s "a checkout" "$work/link"
  cp -r "$source_root/checks" "$checkout/"
  cat >"$checkout/scripts/debian_mirror.sh" <<'END'
# The mirror's stand-in: one that is never reached.
debian_mirror() { echo file:/nonexistent/debian; }
END
  # run.sh and test.sh stand in for the README's commands; the file failing names the steps
  # that fail.
  cat >"$checkout/scripts/run.sh" <<'END'
if [ "$(id -u)" -eq 0 ]; then who=root; else who=user; fi
grep -qx "$who-run" failing && { echo "run.sh of $who fails"; exit 3; }
mkdir -p build && echo picture >build/screenshot-falling_sand.png
END
  cat >"$checkout/scripts/test.sh" <<'END'
if [ "$(id -u)" -eq 0 ]; then who=root; else who=user; fi
grep -qx "$who-test" failing && { echo "50% tests passed, 1 tests failed out of 2"; exit 8; }
echo "100% tests passed, 0 tests failed out of 2"
END
  : >"$checkout/failing"
  git -C "$checkout" init -q
  git -C "$checkout" add -A
  git -C "$checkout" -c user.name=test -c user.email=test@invalid commit -qm stand-ins
  cat >"$work/bin/mmdebstrap" <<'END'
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
END
  # For a signal that comes early: inside the check's namespace, dirname (the check's first
  # command) says so in EARLY and takes a second.
  cat >"$work/bin-early/dirname" <<'END'
#!/usr/bin/env bash
if [ "$(readlink /proc/self/ns/pid)" != "$FRESH_ROOT_TEST_PID_NS" ]; then
  : >"$FRESH_ROOT_TEST_EARLY"
  sleep 1
fi
exec /usr/bin/dirname "$@"
END
  chmod +x "$work/bin/mmdebstrap" "$work/bin-early/dirname"
  export source_root work checkout build="$checkout/build-debian-bookworm" out="$work/check.out"
  export FRESH_ROOT_TEST_PID_NS FRESH_ROOT_TEST_EARLY="$work/early" FRESH_ROOT_TEST_WORK=$work
  FRESH_ROOT_TEST_PID_NS=$(readlink /proc/self/ns/pid)
}

teardown_file() {
  [ -z "${work:-}" ] || rm -rf --one-file-system -- "$work"
}

setup() {
  [ -z "$FRESH_ROOT_TEST_SKIP" ] || skip "$FRESH_ROOT_TEST_SKIP"
  # shellcheck source=checks/fresh_root.sh
  . "$source_root/checks/fresh_root.sh"
}

# A failed case shows what the check said, and ends whatever of it is left.
teardown() {
  local pids
  [ -n "${work:-}" ] || return 0
  [ -n "${BATS_TEST_COMPLETED:-}" ] || sed 's/^/  | /' "$out" 2>/dev/null || true
  if pids=$(pgrep -d ' ' -f -- "$work/"); then
    # shellcheck disable=SC2086 # numbers
    kill -KILL $pids 2>/dev/null || true
  fi
  flock -w 10 "$build/lock" true 2>/dev/null || true
  mounts_under "$work" | tac | xargs -r -d '\n' umount -l
  rm -rf --one-file-system "$build" "$FRESH_ROOT_TEST_EARLY" "$out"
}

# no_process_left: none whose command line names this test's folder (the check, unshare, the
# stand-in and its child).
no_process_left() { run -1 pgrep -a -f -- "$work/"; }

# no_root_made: the check made no root and no logs.
no_root_made() {
  [ ! -e "$build/logs" ]
  [ ! -e "$build/root.stand-in" ]
}

@test "a root's mounts add nothing outside it under a shared /dev, found through a symlink and a space" {
  inside() {
    local real="$2/real place/root" before
    . "$1/checks/fresh_root.sh"
    mkdir -p "$real"/{proc,dev/pts,dev/shm}
    ln -s "real place" "$2/link"
    # As on a systemd host, whatever is mounted below /dev would otherwise reach the host's /dev.
    ! mountpoint -q /dev || mount --make-rshared /dev
    before=$(findmnt -rn -o TARGET,SOURCE,FSTYPE,OPTIONS | grep -vF "$2")
    root_mount "$2/link/root"
    diff <(echo "$before") <(findmnt -rn -o TARGET,SOURCE,FSTYPE,OPTIONS | grep -vF "$2")
    [ "$(mounts_under "$2/link/root" | paste -sd ' ')" = "$real $real/proc $real/dev/pts $real/dev/shm" ]
  }
  run -0 unshare --mount --propagation private -- \
    bash -euc "$(declare -f inside); inside \"\$@\"" _ "$source_root" "$work/mounts"
}

@test "a second check of one release refuses while the first holds the lock" {
  mkdir -p "$build"
  exec 7>>"$build/lock"
  flock 7
  # Through a link to the checkout: the lock is found where the link points.
  FRESH_ROOT_TEST_ROOT=wait PATH="$work/bin:$PATH" \
    run -1 timeout 30 bash "$work/link/checks/check_debian.sh" bookworm
  exec 7>&-
  [[ "${lines[-1]}" == "check_debian[bookworm]: another check of bookworm is running in this checkout"* ]]
  no_root_made
}

@test "a check refuses while something is mounted below its folder" {
  mkdir -p "$build/root/dev"
  # shellcheck disable=SC2016 # expanded by the inner shell
  FRESH_ROOT_TEST_ROOT=wait PATH="$work/bin:$PATH" run -1 unshare --mount --propagation private -- \
    bash -c 'mount -t tmpfs tmpfs "$0/root/dev" && exec timeout 30 bash "$1" bookworm' \
    "$build" "$checkout/checks/check_debian.sh"
  [[ "${lines[-1]}" == "check_debian[bookworm]: something is still mounted under $build; unmount it first: $build/root/dev"* ]]
  no_root_made
}

# ended SIGNAL TARGET WHEN [ENVIRONMENT...] [-- START...]: starts the check in a session of
# its own, with ENVIRONMENT and under START, and sends SIGNAL to the check (pid) or its process
# group (group), WHEN mmdebstrap's stand-in runs (running: its namespaces are checked first)
# or early, once the check has started again inside its namespace. Then checks how it ended.
ended() {
  local sig=$1 target=$2 when=$3 path=$work/bin ready=$build/root.stand-in check status=0 mnt pidns
  local -a environment=()
  shift 3
  while [ $# -gt 0 ] && [ "$1" != -- ]; do environment+=("$1") && shift; done
  [ $# -eq 0 ] || shift
  [ "$when" = running ] || path="$work/bin-early:$path" ready=$FRESH_ROOT_TEST_EARLY
  setsid env --default-signal "${environment[@]}" FRESH_ROOT_TEST_ROOT=wait PATH="$path:$PATH" "$@" \
    bash "$checkout/checks/check_debian.sh" bookworm >"$out" 2>&1 </dev/null &
  check=$!
  for _ in {1..200}; do
    [ -e "$ready" ] || ! kill -0 "$check" 2>/dev/null && break
    sleep 0.05
  done
  [ -e "$ready" ] # the check got there
  if [ "$when" = running ]; then
    read -r mnt pidns <"$ready"
    # In mount and PID namespaces of its own, its mounts unseen here.
    [ "$mnt" != "$(readlink /proc/self/ns/mnt)" ]
    [ "$pidns" != "$FRESH_ROOT_TEST_PID_NS" ]
    [ -z "$(mounts_under "$checkout")" ]
  fi
  if [ "$target" = group ]; then kill -s "$sig" -- "-$check"; else kill -s "$sig" "$check"; fi
  # Ended within 10 s. Quietly: bash reports a job killed by a signal once it notices.
  { timeout 10 tail --pid="$check" -f /dev/null; } 2>/dev/null
  wait "$check" 2>/dev/null || status=$?
  [ "$status" -eq $((128 + $(kill -l "$sig"))) ]
  if [ "$sig" = KILL ]; then
    # Nothing is left to clean up after it: the namespace goes by itself, within moments.
    flock -w 10 "$build/lock" true
  else
    # Every process of the check holds its lock (inherited), so all of them are gone.
    flock -n "$build/lock" true
    [ "$(tail -n 1 "$out")" = "check_debian[bookworm]: interrupted by SIG$sig; every process in the root was stopped and every mount undone" ]
    # Before it, at most mmdebstrap's line, if it began. Not `! grep`: set -e ignores it.
    # shellcheck disable=SC2143
    [ -z "$(head -n -1 "$out" | grep -v '^check_debian\[bookworm\]: mmdebstrap --variant=minbase ')" ]
    [ ! -e "$build/root" ]
  fi
  # A terminal's signals, sent to the check's group, reach the check alone.
  [ ! -e "$build/root.signalled" ]
  no_process_left
  # No mount left. Only under the test's folder: other work on this machine mounts and unmounts
  # elsewhere meanwhile, and the first case shows that a root's mounts stay below it.
  run -0 mounts_under "$work"
  [ -z "$output" ]
}

# A terminal's ^C and hang-up reach the whole process group; kill and timeout the check alone.
#                                                               signal target when
@test "SIGINT to the check's group ends it cleanly"             { ended INT  group running; }
@test "SIGTERM to the check ends it cleanly"                    { ended TERM pid   running; }
@test "SIGHUP to the check's group ends it cleanly"             { ended HUP  group running; }
@test "SIGHUP to the check ends it cleanly"                     { ended HUP  pid   running; }
@test "SIGQUIT to the check's group ends it cleanly"            { ended QUIT group running; }
@test "SIGHUP to the check, early, ends it cleanly"             { ended HUP  pid   early; }
@test "SIGKILL to the check leaves nothing and frees the lock"  { ended KILL pid   running; }
@test "SIGKILL to the group leaves nothing and frees the lock"  { ended KILL group running; }
@test "SIGKILL to the check, early, leaves nothing"             { ended KILL pid   early; }
@test "SIGTERM to the check, with ROOT_NAMESPACE=1 inherited"   { ended TERM pid   running ROOT_NAMESPACE=1; }
@test "SIGTERM to the group, under unshare --pid" {
  ended TERM group running ROOT_NAMESPACE=1 -- unshare --pid --fork
}

# steps FAILING STATUS LAST: the whole check on a root the steps run in (this system under an
# overlay), with the steps in FAILING (comma-separated, - for none) failing: each step is
# reported ok or FAILED, in order, the check exits STATUS with its last line matching LAST,
# and leaves no process, no mount and no root.
steps() {
  local failing=${1#-} step expected
  tr ',' '\n' <<<"$failing" >"$checkout/failing"
  git -C "$checkout" -c user.name=test -c user.email=test@invalid commit -qam "$BATS_TEST_DESCRIPTION" --allow-empty
  FRESH_ROOT_TEST_ROOT=system PATH="$work/bin:$PATH" \
    run timeout 120 bash "$checkout/checks/check_debian.sh" bookworm </dev/null
  printf '%s\n' "$output" >"$out"
  [ "$status" -eq "$2" ]
  [[ "${lines[-1]}" =~ $3 ]]
  for step in user-run root-run root-test user-test; do
    expected=ok
    [[ ",$failing," != *",$step,"* ]] || expected=FAILED
    grep -q "^check_debian\[bookworm\]: $step: $expected " "$out"
  done
  flock -n "$build/lock" true
  no_process_left
  run -0 mounts_under "$work" # no mount left
  [ -z "$output" ]
  [ ! -e "$build/root" ]
}

#                                                        failing             status last line
@test "no step failing: the check passes"              { steps -                  0 '^check_debian\[bookworm\]: all steps passed'; }
@test "the user's two failed steps are counted"        { steps user-run,user-test 1 '^check_debian\[bookworm\]: 2 step\(s\) failed$'; }
@test "root's run failing, the steps after it still run" { steps root-run         1 '^check_debian\[bookworm\]: 1 step\(s\) failed$'; }

@test "a clone that fails outside the steps ends the check, naming the command" {
  mv "$checkout/.git" "$work/git-away"
  FRESH_ROOT_TEST_ROOT=system PATH="$work/bin:$PATH" \
    run timeout 120 bash "$checkout/checks/check_debian.sh" bookworm </dev/null
  mv "$work/git-away" "$checkout/.git"
  printf '%s\n' "$output" >"$out"
  [ "$status" -eq 128 ]
  # shellcheck disable=SC2016 # the command as the check names it
  [ "${lines[-1]}" = 'check_debian[bookworm]: stopped: `git clone -q "$root" "$dir/root/sand"` failed with status 128' ]
  no_process_left
  [ ! -e "$build/root" ]
}
