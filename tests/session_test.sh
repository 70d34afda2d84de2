#!/usr/bin/env bash
# scripts/wayland_session.sh after every kind of end, in a mount and network namespace of
# its own with an empty /tmp, so that no other session on the machine is seen or touched:
#   - the command ends and leaves a child running: the child is stopped, the status kept;
#   - a session killed outright (kill -9 of everything) leaves its X socket and folder: the
#     next session reclaims that number and removes the folder;
#   - a read-only or a full /tmp: one line, status 1, nothing left running.
# Needs root (namespaces, mounts).
set -u
# The leak-checked runs preload a library from the build folder, which the private /tmp
# below may hide; every process would then say so, and the test counts lines.
unset LD_PRELOAD

if [ "$(id -u)" -ne 0 ]; then
  echo "session_test: needs root; skipped"
  exit 77
fi
session=$(cd "$(dirname "$0")/.." && pwd -P)/scripts/wayland_session.sh
# A container may forbid namespaces even to root: then there is nothing to test here.
if ! unshare --mount --net true 2>/dev/null; then
  echo "session_test: this machine allows no new namespaces; skipped"
  exit 77
fi
if [ "${SESSION_TEST_INSIDE:-}" != 1 ]; then
  SESSION_TEST_INSIDE=1 exec unshare --mount --net --propagation private -- bash "$0" "$@"
fi
# The checkout may itself lie under /tmp, which the private /tmp hides: the session script
# and what it sources are copied in, read through a descriptor opened before the mount.
exec 8<"$(dirname "$session")"
mount -t tmpfs -o mode=1777 tmpfs /tmp || { echo "session_test: cannot mount a private /tmp"; exit 1; }
work=$(mktemp -d /tmp/session-test.XXXXXX)
mkdir "$work/scripts"
cp "/proc/$$/fd/8/wayland_session.sh" "/proc/$$/fd/8/lib.sh" "$work/scripts/"
exec 8<&-
session="$work/scripts/wayland_session.sh"

failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
gone() { ! kill -0 "$1" 2>/dev/null; }
# wait_gone PID: up to 5 s for the process to end.
wait_gone() {
  for _ in $(seq 50); do gone "$1" && return 0; sleep 0.1; done
  return 1
}

# 1. The command exits 3 and leaves a child behind.
bash "$session" bash -c 'sleep 300 & echo $! >"$0"; exit 3' "$work/child.pid"
status=$?
child=$(cat "$work/child.pid")
if [ "$status" -ne 3 ]; then fail "exit status: $status, expected the command's 3"; fi
if ! wait_gone "$child"; then fail "the command's child $child still runs after the session ended"; kill -KILL "$child"; fi
[ "$failures" -eq 0 ] && echo "ok   a child the command left is stopped, and its status kept"

# 2. A session killed outright, all of it at once, as a test timeout does: the script, its
# servers (one process group, from setsid) and the command (a session of its own).
# shellcheck disable=SC2016 # expanded by the inner shell
setsid bash "$session" bash -c 'echo "$SESSION_DISPLAY $XDG_RUNTIME_DIR $$" >"$0"; exec sleep 300' "$work/first" &
first=$!
for _ in $(seq 100); do [ -s "$work/first" ] && break; sleep 0.1; done
read -r first_display first_runtime first_command <"$work/first"
n=${first_display#:}
{ kill -KILL -- "-$first" "$first_command"; wait "$first"; } 2>/dev/null
sleep 0.5
if [ -e "/tmp/.X11-unix/X$n" ] && [ -d "$first_runtime" ]; then
  bash "$session" bash -c 'echo "$SESSION_DISPLAY"' >"$work/second"
  status=$?
  second=$(cat "$work/second")
  if [ "$status" -ne 0 ] || [ "$second" != "$first_display" ]; then
    fail "after a killed session on $first_display the next got '$second' (status $status), expected the same number"
  elif [ -e "$first_runtime" ]; then
    fail "the killed session's folder $first_runtime is still there"
  elif [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
    fail "the X lock or socket of $first_display is still there after the next session ended"
  else
    echo "ok   a killed session's $first_display, X socket and folder are taken back"
  fi
else
  fail "killing the first session left no stale socket and folder to reclaim ($first_display, $first_runtime)"
fi

# 3. /tmp read-only, then full: one line, status 1, no server left.
# check_tmp NAME [LINES]: the session must fail at once with a wayland_session line last
# (and with LINES lines in all, if given), leaving nothing in /tmp.
check_tmp() {
  local name=$1 lines=${2:-} out status last
  out=$(timeout 60 bash "$session" true 2>&1)
  status=$?
  last=$(printf '%s\n' "$out" | tail -n 1)
  if [ "$status" -ne 1 ] || ! [[ "$last" =~ ^wayland_session:\  ]] ||
     { [ -n "$lines" ] && [ "$(printf '%s\n' "$out" | wc -l)" -ne "$lines" ]; }; then
    fail "$name: status $status, last line '$last'"
    printf '%s\n' "$out" | sed 's/^/  | /'
  elif [ -n "$(find /tmp -maxdepth 2 \( -name '.X*-lock' -o -name '.tX*-lock' -o -name 'X[0-9]*' -o -name 'sand-session*' \) 2>/dev/null)" ]; then
    fail "$name: left behind: $(find /tmp -maxdepth 2 \( -name '.X*-lock' -o -name '.tX*-lock' -o -name 'X[0-9]*' -o -name 'sand-session*' \))"
  else
    echo "ok   $name: $last"
  fi
}
# A server of the sessions above may still be closing a file it wrote in /tmp, which keeps a
# read-only remount busy for a moment on a loaded machine.
for _ in $(seq 50); do mount -o remount,ro /tmp 2>/dev/null && break; sleep 0.1; done
if mount -o remount,ro /tmp; then
  check_tmp "read-only /tmp" 1
else
  fail "cannot make the private /tmp read-only"
fi
mount -o remount,rw,size=4m /tmp
head -c 8m /dev/zero >/tmp/filler 2>/dev/null
check_tmp "full /tmp"

# Room again in /tmp, and nothing in it but this test's folder, for the cases below.
find /tmp -mindepth 1 -maxdepth 1 -not -path "$work" -exec rm -rf --one-file-system {} +
mount -o remount,rw,size=256m /tmp

# 4. Sessions started at the same moment: each gets a display of its own (Xvfb's own choice,
# with no lock of ours), and once they have ended nothing of theirs is left in /tmp.
together=6
mkdir "$work/together"
pids=()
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
statuses=""
for pid in "${pids[@]}"; do wait "$pid"; statuses+="$? "; done
displays=$(cat "$work"/together/display.* 2>/dev/null | sort)
distinct=$(cut -d' ' -f1 <<<"$displays" | sort -u | grep -c .)
left=$(find /tmp -mindepth 1 -not -path "$work" -not -path "$work/*" -not -path /tmp/.X11-unix)
if [ "$statuses" != "$(printf '0 %.0s' $(seq "$together"))" ] || [ "$distinct" -ne "$together" ] ||
   grep -qv ' 1280 1024$' <<<"$displays"; then
  fail "$together sessions at once: statuses $statuses, displays and screens: $(tr '\n' ';' <<<"$displays")"
elif [ -n "$left" ]; then
  fail "$together sessions at once left behind: $(tr '\n' ' ' <<<"$left")"
else
  echo "ok   $together sessions at once each had a display of its own, and left nothing in /tmp"
fi

# 5. A server that does not come up: a weston that does not answer on its socket or ends
# first, an Xvfb that ends or never says its display. A stand-in for the server acts each
# part out (weston on the socket it is given); the command says whether it could connect.
mkdir "$work/fake-weston" "$work/fake-Xvfb"
cat >"$work/fake-weston/weston" <<'FAKE'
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
cat >"$work/fake-Xvfb/Xvfb" <<'FAKE'
#!/bin/bash
echo $$ >"$FAKE_PID"
[ "$FAKE_PART" = exits ] && exit 1
exec sleep 120
FAKE
chmod +x "$work/fake-weston/weston" "$work/fake-Xvfb/Xvfb"
# The last line's pattern has _ for a space, after "wayland_session: "; - is no line to check.
# server part             status  the command  the last line
while read -r server part expected command_says last; do
  rm -f "$work/said" "$work/fake.pid"
  # shellcheck disable=SC2016 # expanded by the inner shell
  out=$(FAKE_PART=$part FAKE_PID="$work/fake.pid" PATH="$work/fake-$server:$PATH" timeout 90 \
    bash "$session" bash -c '
      perl -MIO::Socket::UNIX -e "IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => \$ARGV[0]) or exit 1" \
        "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" && echo connected >"$0" || echo refused >"$0"' "$work/said" 2>&1)
  status=$?
  said=$(cat "$work/said" 2>/dev/null || echo nothing)
  got_last=$(printf '%s\n' "$out" | tail -n 1)
  fake=$(cat "$work/fake.pid" 2>/dev/null)
  if [ "$status" -ne "$expected" ] || [ "$said" != "$command_says" ] ||
     { [ "$last" != - ] && ! [[ "$got_last" =~ ^wayland_session:\ ${last//_/ }$ ]]; }; then
    fail "$server that $part: status $status, the command said $said, last line '$got_last'"
  elif [ -n "$fake" ] && ! wait_gone "$fake"; then
    fail "$server that $part: it still runs after the session ended"
    kill -KILL "$fake"
  else
    [ "$last" = - ] && got_last="" || got_last="; $got_last"
    echo "ok   $server that $part: status $status, the command said $said$got_last"
  fi
done <<'CASES'
weston listens-late     0  connected  -
weston binds-and-exits  1  nothing    weston_did_not_start:_weston_exited_\(status_1\)_before_its_socket_wayland-sand_answered
weston never-listens    1  nothing    weston_did_not_start:_its_socket_wayland-sand_did_not_answer_within_[0-9]+_s_\(Connection_refused\)
weston exits            1  nothing    weston_did_not_start:_weston_exited_\(status_1\)_before_its_socket_wayland-sand_answered
Xvfb   exits            1  nothing    Xvfb_did_not_start
Xvfb   never-says       1  nothing    Xvfb_gave_no_display_number_within_[0-9]+_s
CASES

[ "$failures" -eq 0 ]
