#!/usr/bin/env bats
# shellcheck shell=bats
# scripts/wayland_session.sh after every kind of end. Each case runs in a mount and network
# namespace of its own with an empty /tmp, so that display numbers are known (the first is
# :110) and no other session on the machine is seen or touched. Needs root (namespaces,
# mounts).

bats_require_minimum_version 1.5.0

setup() {
  [ "$(id -u)" -eq 0 ] || skip "needs root"
  # A container may forbid namespaces even to root: then there is nothing to test here.
  unshare --mount --net true 2>/dev/null || skip "this machine allows no new namespaces"
}

# enter_private_tmp: an empty tmpfs on /tmp, with the session script and what it sources
# copied into $work/scripts ($session). The checkout may itself lie under /tmp, which the
# mount hides: its scripts are read through a descriptor opened before.
enter_private_tmp() {
  exec 8<"$scripts"
  mount -t tmpfs -o mode=1777 tmpfs /tmp || { echo "cannot mount a private /tmp"; return 1; }
  work=$(mktemp -d /tmp/session-test.XXXXXX)
  mkdir "$work/scripts"
  cp "/proc/$$/fd/8/wayland_session.sh" "/proc/$$/fd/8/lib.sh" "$work/scripts/"
  exec 8<&-
  session="$work/scripts/wayland_session.sh"
}

# in_private_tmp CASE: the function CASE in a namespace of its own after enter_private_tmp.
# The leak-checked runs preload a library from the build folder, which the private /tmp may
# hide; every process would then say so, and a case counts lines.
in_private_tmp() {
  local scripts
  scripts=$(cd "$BATS_TEST_DIRNAME/../scripts" && pwd -P)
  run -0 unshare --mount --net --propagation private -- env -u LD_PRELOAD scripts="$scripts" bash -c \
    "set -u; $(declare -f enter_private_tmp gone wait_gone session_fails_at_once "$1"); enter_private_tmp && $1"
}

gone() { ! kill -0 "$1" 2>/dev/null; }
# wait_gone PID: up to 5 s for the process to end.
wait_gone() {
  for _ in $(seq 50); do gone "$1" && return 0; sleep 0.1; done
  return 1
}

# The command exits 3 and leaves a child behind.
child_left_behind() {
  local status=0 child
  bash "$session" bash -c 'sleep 300 & echo $! >"$0"; exit 3' "$work/child.pid" || status=$?
  child=$(cat "$work/child.pid")
  [ "$status" -eq 3 ] || { echo "exit status: $status, expected the command's 3"; return 1; }
  wait_gone "$child" || { echo "the command's child $child still runs after the session ended"; kill -KILL "$child"; return 1; }
}

# A session killed outright, all of it at once, as a test timeout does: the script, its
# servers (one process group, from setsid) and the command (a session of its own). It
# leaves its X lock, socket and folder, which the next session takes back.
killed_outright() {
  local first first_display first_runtime first_command n status=0 second
  # shellcheck disable=SC2016 # expanded by the inner shell
  setsid bash "$session" bash -c 'echo "$SESSION_DISPLAY $XDG_RUNTIME_DIR $$" >"$0"; exec sleep 300' "$work/first" &
  first=$!
  for _ in $(seq 100); do [ -s "$work/first" ] && break; sleep 0.1; done
  read -r first_display first_runtime first_command <"$work/first"
  n=${first_display#:}
  { kill -KILL -- "-$first" "$first_command"; wait "$first"; } 2>/dev/null
  sleep 0.5
  if ! { [ -e "/tmp/.X$n-lock" ] && [ -e "/tmp/.X11-unix/X$n" ] && [ -d "$first_runtime" ]; }; then
    echo "killing the first session left no stale lock, socket and folder to reclaim ($first_display, $first_runtime)"
    return 1
  fi
  # shellcheck disable=SC2016 # the same
  second=$(bash "$session" bash -c 'echo "$SESSION_DISPLAY"') || status=$?
  if [ "$status" -ne 0 ] || [ "$second" != "$first_display" ]; then
    echo "after a killed session on $first_display the next got '$second' (status $status), expected the same number"
    return 1
  fi
  [ ! -e "$first_runtime" ] || { echo "the killed session's folder $first_runtime is still there"; return 1; }
  if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
    echo "the X lock or socket of $first_display is still there after the next session ended"
    return 1
  fi
}

# session_fails_at_once [LINES]: the session fails at once with a wayland_session line last
# (and with LINES lines in all, if given), leaving nothing in /tmp.
session_fails_at_once() {
  local lines=${1:-} out status=0 last left
  out=$(timeout 60 bash "$session" true 2>&1) || status=$?
  printf '%s\n' "$out"
  last=$(printf '%s\n' "$out" | tail -n 1)
  [ "$status" -eq 1 ] || { echo "status $status, expected 1"; return 1; }
  [[ "$last" =~ ^wayland_session:\  ]] || { echo "the last line is not the session's"; return 1; }
  [ -z "$lines" ] || [ "$(printf '%s\n' "$out" | wc -l)" -eq "$lines" ] || { echo "not $lines lines"; return 1; }
  left=$(find /tmp -maxdepth 2 \( -name '.X1*-lock' -o -name 'X1*' -o -name 'sand-session*' \) 2>/dev/null)
  [ -z "$left" ] || { echo "left behind: $left"; return 1; }
}

read_only_tmp() {
  mount -o remount,ro /tmp || { echo "cannot make the private /tmp read-only"; return 1; }
  session_fails_at_once 1
}

full_tmp() {
  mount -o remount,rw,size=4m /tmp
  head -c 8m /dev/zero >/tmp/filler 2>/dev/null
  session_fails_at_once
}

@test "a child the command leaves is stopped, and the command's status kept" { in_private_tmp child_left_behind; }
@test "a session killed outright: the next takes its display, X lock, socket and folder back" { in_private_tmp killed_outright; }
@test "a read-only /tmp: one line, status 1, nothing left" { in_private_tmp read_only_tmp; }
@test "a full /tmp: the session's line last, status 1, nothing left" { in_private_tmp full_tmp; }
