#!/usr/bin/env bats
# shellcheck shell=bats
# scripts/wayland_session.sh after every kind of end, and when its servers do not come up.
# Each case runs in a mount and network namespace of its own with an empty /tmp, so that no
# other session on the machine is seen or touched. Needs root (namespaces, mounts).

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

# in_private_tmp CASE [ARG...]: the function CASE, given ARGs, in a namespace of its own
# after enter_private_tmp.
# The leak-checked runs preload a library from the build folder, which the private /tmp may
# hide; every process would then say so, and a case counts lines.
in_private_tmp() {
  local scripts
  scripts=$(cd "$BATS_TEST_DIRNAME/../scripts" && pwd -P)
  run -0 unshare --mount --net --propagation private -- env -u LD_PRELOAD scripts="$scripts" bash -c \
    "set -u; $(declare -f enter_private_tmp gone wait_gone session_fails_at_once "$1"); enter_private_tmp && \"\$@\"" \
    bash "$@"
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
# leaves its X socket and folder, which the next session takes back.
killed_outright() {
  local first first_display first_runtime first_command n status=0 second
  # shellcheck disable=SC2016 # expanded by the inner shell
  setsid bash "$session" bash -c 'echo "$SESSION_DISPLAY $XDG_RUNTIME_DIR $$" >"$0"; exec sleep 300' "$work/first" &
  first=$!
  for _ in $(seq 100); do [ -s "$work/first" ] && break; sleep 0.1; done
  read -r first_display first_runtime first_command <"$work/first"
  n=${first_display#:}
  { kill -KILL -- "-$first" "$first_command"; wait "$first"; } 2>/dev/null
  # A killed process frees its memory before its descriptors, so on a loaded machine the
  # folder's lock can stay taken for a while after the kill.
  for _ in $(seq 100); do
    flock -n "$first_runtime" true 2>/dev/null && break
    sleep 0.1
  done
  if ! { [ -e "/tmp/.X11-unix/X$n" ] && [ -d "$first_runtime" ]; }; then
    echo "killing the first session left no stale socket and folder to reclaim ($first_display, $first_runtime)"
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
  left=$(find /tmp -maxdepth 2 \( -name '.X*-lock' -o -name '.tX*-lock' -o -name 'X[0-9]*' -o -name 'sand-session*' \) 2>/dev/null)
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

# Sessions started at the same moment: each gets a display of its own (Xvfb's own choice,
# with no lock of ours), and once they have ended nothing of theirs is left in /tmp.
sessions_together() {
  local together=6 pids=() pid statuses="" displays distinct left
  mkdir "$work/together"
  for _ in $(seq "$together"); do
    # shellcheck disable=SC2016 # expanded by the inner shell
    bash "$session" bash -c '
      touch "$0/up.$$"
      # Everybody up before anybody ends, so that all the displays are in use at once.
      for _ in $(seq 300); do
        [ "$(find "$0" -name "up.*" | wc -l)" -ge "$1" ] && break
        sleep 0.1
      done
      size=$(DISPLAY=$SESSION_DISPLAY xdotool getdisplaygeometry)
      echo "$SESSION_DISPLAY $size" >"$0/display.$$"' "$work/together" "$together" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; statuses+="$? "; done
  displays=$(cat "$work"/together/display.* 2>/dev/null | sort)
  distinct=$(cut -d' ' -f1 <<<"$displays" | sort -u | grep -c .)
  if [ "$statuses" != "$(printf '0 %.0s' $(seq "$together"))" ] || [ "$distinct" -ne "$together" ] ||
    grep -qv ' 1280 1024$' <<<"$displays"; then
    echo "statuses $statuses, displays and screens: $(tr '\n' ';' <<<"$displays")"
    return 1
  fi
  left=$(find /tmp -mindepth 1 -not -path "$work" -not -path "$work/*" -not -path /tmp/.X11-unix)
  [ -z "$left" ] || { echo "left behind: $(tr '\n' ' ' <<<"$left")"; return 1; }
}

# server_does_not_come_up SERVER PART STATUS SAID LAST: a stand-in for SERVER (weston, on
# the socket it is given, or Xvfb) acts PART out; the session ends with STATUS, its command
# could connect to weston or not (SAID: connected, refused, or nothing when it never ran),
# and the last line, after "wayland_session: ", matches LAST (- for none to check); the
# stand-in is gone once the session has ended.
server_does_not_come_up() {
  local server=$1 part=$2 expected=$3 command_says=$4 last=$5 out status=0 said got_last fake
  mkdir -p "$work/fake"
  cat >"$work/fake/weston" <<'FAKE'
#!/bin/bash
for arg; do case $arg in --socket=*) socket=$XDG_RUNTIME_DIR/${arg#--socket=} ;; esac; done
echo $$ >"$FAKE_PID"
exec perl -MSocket -e '
  my ($part, $path) = @ARGV;
  exit 1 if $part eq "exits";
  socket(my $s, PF_UNIX, SOCK_STREAM, 0) or die "$!\n";
  bind($s, pack_sockaddr_un($path)) or die "$!\n";
  exit 1 if $part eq "binds-and-exits";
  if ($part eq "listens-late") { sleep 2; listen($s, 5) or die "$!\n"; }
  sleep 120' -- "$FAKE_PART" "$socket"
FAKE
  cat >"$work/fake/Xvfb" <<'FAKE'
#!/bin/bash
echo $$ >"$FAKE_PID"
[ "$FAKE_PART" = exits ] && exit 1
exec sleep 120
FAKE
  chmod +x "$work/fake/weston" "$work/fake/Xvfb"
  mkdir "$work/path"
  ln -s "$work/fake/$server" "$work/path/$server"
  # shellcheck disable=SC2016 # expanded by the inner shell
  out=$(FAKE_PART=$part FAKE_PID="$work/fake.pid" PATH="$work/path:$PATH" timeout 90 \
    bash "$session" bash -c '
      perl -MIO::Socket::UNIX -e "IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => \$ARGV[0]) or exit 1" \
        "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" && echo connected >"$0" || echo refused >"$0"' "$work/said" 2>&1) || status=$?
  said=$(cat "$work/said" 2>/dev/null || echo nothing)
  got_last=$(printf '%s\n' "$out" | tail -n 1)
  fake=$(cat "$work/fake.pid" 2>/dev/null || true)
  if [ "$status" -ne "$expected" ] || [ "$said" != "$command_says" ] ||
    { [ "$last" != - ] && ! [[ "$got_last" =~ ^wayland_session:\ ${last}$ ]]; }; then
    printf '%s\n' "$out"
    echo "status $status, the command said $said, last line '$got_last'"
    return 1
  fi
  if [ -n "$fake" ] && ! wait_gone "$fake"; then
    kill -KILL "$fake"
    echo "the stand-in $server still runs after the session ended"
    return 1
  fi
}

@test "a child the command leaves is stopped, and the command's status kept" { in_private_tmp child_left_behind; }
@test "a session killed outright: the next takes its display, X socket and folder back" { in_private_tmp killed_outright; }
@test "a read-only /tmp: one line, status 1, nothing left" { in_private_tmp read_only_tmp; }
@test "a full /tmp: the session's line last, status 1, nothing left" { in_private_tmp full_tmp; }
@test "six sessions at once: a display each, nothing left in /tmp" { in_private_tmp sessions_together; }
#                                                                                      server part            status said       last line
@test "a weston that listens late: the command starts once it answers" { in_private_tmp server_does_not_come_up weston listens-late 0 connected -; }
@test "a weston that binds its socket and exits: one line, status 1"  { in_private_tmp server_does_not_come_up weston binds-and-exits 1 nothing 'weston did not start: weston exited \(status 1\) before its socket wayland-sand answered'; }
@test "a weston that never listens: one line, status 1"               { in_private_tmp server_does_not_come_up weston never-listens 1 nothing 'weston did not start: its socket wayland-sand did not answer within [0-9]+ s \(Connection refused\)'; }
@test "a weston that exits at once: one line, status 1"               { in_private_tmp server_does_not_come_up weston exits 1 nothing 'weston did not start: weston exited \(status 1\) before its socket wayland-sand answered'; }
@test "an Xvfb that exits: one line, status 1"                        { in_private_tmp server_does_not_come_up Xvfb exits 1 nothing 'Xvfb did not start'; }
@test "an Xvfb that never says its display: one line, status 1"       { in_private_tmp server_does_not_come_up Xvfb never-says 1 nothing 'Xvfb gave no display number within [0-9]+ s'; }
