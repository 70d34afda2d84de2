#!/usr/bin/env bash
# scripts/setup.sh against stand-ins for id, sudo, dpkg-query, apt-cache and apt-get, so that
# every answer apt and sudo can give is one table row away and nothing on this machine is
# installed or locked. Each case checks the exit status, the last line, and which apt-get
# calls were made (and with what environment, after sudo). Needs no root.
set -u

source_root=$(cd "$(dirname "$0")/.." && pwd -P)
work=$(mktemp -d /tmp/sand-setup-apt-test.XXXXXX) || { echo "setup_apt_test: cannot make a folder in /tmp"; exit 1; }
trap 'rm -rf --one-file-system "$work"' EXIT
# A checkout whose path has a space in it.
repo="$work/a checkout"
mkdir -p "$work/bin" "$repo"
cp -r "$source_root/scripts" "$repo/"
# The stand-ins read the case from files: sudo resets the environment, as the real one does.
case_dir="$work/case"

# id: the uid the case chooses; everything else from the real id.
cat >"$work/bin/id" <<EOF
#!/bin/bash
[ "\$*" = "-u" ] && { cat "$case_dir/uid"; exit 0; }
exec /usr/bin/id "\$@"
EOF
# sudo: refuses like sudo does, or runs the command with a reset environment plus the
# VAR=value words in front of it.
cat >"$work/bin/sudo" <<EOF
#!/bin/bash
if [ -e "$case_dir/sudo-refuses" ]; then
  echo "sudo: a password is required" >&2
  exit 1
fi
vars=()
while [[ "\$1" == *=* ]]; do vars+=("\$1"); shift; done
exec env -i PATH="$work/bin:/usr/bin:/bin" "\${vars[@]}" "\$@"
EOF
# dpkg-query: every package installed at 1.0 (libglfw3-dev at 3.4-3), but those listed in
# missing are not, and those listed in held are installed with a hold on them.
cat >"$work/bin/dpkg-query" <<EOF
#!/bin/bash
format="" pkg=""
for a in "\$@"; do
  case "\$a" in -f=*) format=\${a#-f=} ;; -W) ;; -*) ;; *) pkg=\$a ;; esac
done
if grep -qxF "\$pkg" "$case_dir/missing"; then
  echo "dpkg-query: no packages found matching \$pkg" >&2
  exit 1
fi
version=1.0 want=install
[ "\$pkg" = libglfw3-dev ] && version=3.4-3
grep -qxF "\$pkg" "$case_dir/held" && want=hold
format=\${format//'\${db:Status-Status}'/installed}
format=\${format//'\${Status}'/"\$want ok installed"}
printf '%s' "\${format//'\${Version}'/\$version}"
EOF
# apt-cache policy: a candidate for every package but those the archive lacks.
cat >"$work/bin/apt-cache" <<EOF
#!/bin/bash
pkg=\${!#}
candidate=2.0
grep -qxF "\$pkg" "$case_dir/lacking" && candidate="(none)"
printf '%s:\n  Installed: (none)\n  Candidate: %s\n' "\$pkg" "\$candidate"
EOF
# apt-get: logs each call with DEBIAN_FRONTEND; a held lock fails update and install the way
# apt does; a simulation plans the packages asked for plus the case's extra lines.
cat >"$work/bin/apt-get" <<EOF
#!/bin/bash
echo "DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-} \$*" >>"$case_dir/calls"
lock() {
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
}
simulate="" command=""
for a in "\$@"; do
  case "\$a" in -s) simulate=yes ;; update | install) command=\$a ;; esac
done
case "\$command" in
  update) [ -e "$case_dir/locked" ] && lock; exit 0 ;;
  install)
    if [ -n "\$simulate" ]; then
      for a in "\$@"; do case "\$a" in -*|install) ;; *) echo "Inst \$a (2.0 Debian:12 [amd64])" ;; esac; done
      cat "$case_dir/plan-extra"
      exit 0
    fi
    [ -e "$case_dir/locked" ] && lock
    [ -e "$case_dir/slow" ] && sleep 30
    echo "The following NEW packages will be installed:"
    echo "  \${!#}"
    exit 0 ;;
esac
exit 0
EOF
chmod +x "$work/bin"/*

failures=0
fail_case() {
  echo "FAIL $1: $2"
  printf '%s\n' "$out" | sed 's/^/  | /'
  [ -s "$case_dir/calls" ] && sed 's/^/  apt-get /' "$case_dir/calls"
  failures=$((failures + 1))
}

# run_case NAME UID MISSING HELD LACKING FLAGS STATUS LAST CALLS
#   FLAGS: words among sudo-refuses, locked, upgrade, remove.
#   LAST: a pattern the last line must match. CALLS: a pattern every apt-get call, joined
#   by ";", must match ("" for no call at all).
run_case() {
  local name=$1 uid=$2 missing=$3 held=$4 lacking=$5 flags=$6 want_status=$7 want_last=$8 want_calls=$9
  local status last calls f
  rm -rf "$case_dir" "$repo/.deps"
  mkdir -p "$case_dir"
  echo "$uid" >"$case_dir/uid"
  printf '%s\n' $missing >"$case_dir/missing"
  printf '%s\n' $held >"$case_dir/held"
  printf '%s\n' $lacking >"$case_dir/lacking"
  : >"$case_dir/plan-extra"
  : >"$case_dir/calls"
  for f in $flags; do
    case "$f" in
      upgrade) echo "Inst libc6 [2.36-9] (2.36-9+deb12u9 Debian:12.9/stable [amd64])" >>"$case_dir/plan-extra" ;;
      remove) echo "Remv libgl1-amber-dri [21.3.9-1]" >>"$case_dir/plan-extra" ;;
      *) : >"$case_dir/$f" ;;
    esac
  done
  out=$(env -u DEBIAN_FRONTEND PATH="$work/bin:$PATH" bash "$repo/scripts/setup.sh" 2>&1 </dev/null)
  status=$?
  last=$(printf '%s\n' "$out" | tail -n 1)
  calls=$(paste -sd ';' "$case_dir/calls")
  if [ "$status" -ne "$want_status" ]; then
    fail_case "$name" "status $status, expected $want_status"
  elif ! [[ "$last" =~ $want_last ]]; then
    fail_case "$name" "last line does not match /$want_last/"
  elif ! [[ "$calls" =~ ^${want_calls}$ ]]; then
    fail_case "$name" "apt-get calls do not match /^$want_calls\$/"
  else
    echo "ok   $name: $last"
  fi
}

I='DEBIAN_FRONTEND=noninteractive install -y -q --no-install-recommends --no-upgrade --no-remove'
U='DEBIAN_FRONTEND=noninteractive update -q'
S='DEBIAN_FRONTEND= -s -q install --no-install-recommends'
#        name                               uid  missing         held     lacking  flags         status last line                                                       apt-get calls
run_case "all there: nothing to do"          0   ""              ""       ""       ""            0 '^$'                                                                   ''
run_case "a held package counts as installed" 1000 ""            "weston" ""       ""            0 '^$'                                                                   ''
run_case "root installs what is missing"     0   "xdotool"       ""       ""       ""            0 '^  xdotool$'                                                          "$U;$S xdotool;$I xdotool"
run_case "DEBIAN_FRONTEND passes sudo"       1000 "xdotool weston" ""     ""       ""            0 '^  xdotool$'                                                          "$U;$S weston xdotool;$I weston xdotool"
run_case "sudo refused"                      1000 "xdotool"      ""       ""       "sudo-refuses" 1 '^setup: could not install xdotool: sudo refused \(sudo: a password is required\)' ''
run_case "apt lock held"                     0   "xdotool"       ""       ""       "locked"      1 "^setup: could not install xdotool: apt is busy, another process holds its lock \\(Could not get lock" "$U"
run_case "package the archive lacks"         0   "xdotool weston" ""      "weston" ""            1 "^setup: could not install weston: not found in this machine's package archive$" "$U"
run_case "would upgrade an installed package" 0  "xdotool"       ""       ""       "upgrade"     1 '^setup: installing xdotool would also upgrade libc6, which set-up never does' "$U;$S xdotool"
run_case "would remove an installed package" 1000 "xdotool"      ""       ""       "remove upgrade" 1 '^setup: installing xdotool would also upgrade libc6 and remove libgl1-amber-dri,' "$U;$S xdotool"

# Two set-ups of one checkout take turns: while another holds .deps/setup.lock, set-up says
# it waits and does nothing; once the lock is free it goes on.
rm -rf "$case_dir" "$repo/.deps"
mkdir -p "$case_dir" "$repo/.deps"
echo 0 >"$case_dir/uid"
echo xdotool >"$case_dir/missing"
: >"$case_dir/held"; : >"$case_dir/lacking"; : >"$case_dir/plan-extra"; : >"$case_dir/calls"
exec 7>>"$repo/.deps/setup.lock"
flock 7
# Without this test's own descriptor 7, which holds the lock.
env -u DEBIAN_FRONTEND PATH="$work/bin:$PATH" bash "$repo/scripts/setup.sh" >"$work/second.log" 2>&1 </dev/null 7>&- &
second=$!
sleep 1
out=$(cat "$work/second.log")
if ! kill -0 "$second" 2>/dev/null || [ -s "$case_dir/calls" ] || ! grep -q '^setup: another set-up of this checkout is running; waiting' "$work/second.log"; then
  fail_case "second set-up waits" "it did not wait for the lock, or called apt-get while it was held"
fi
exec 7>&-
wait "$second"
status=$?
out=$(cat "$work/second.log")
if [ "$status" -ne 0 ] || ! grep -q 'install' "$case_dir/calls"; then
  fail_case "second set-up goes on" "status $status after the lock was released"
else
  echo "ok   second set-up waited for the first and then installed"
fi

# Stopped while apt runs (a signal to the whole process group, as Ctrl-C sends): one line.
: >"$case_dir/calls"
: >"$case_dir/slow"
setsid env -u DEBIAN_FRONTEND PATH="$work/bin:$PATH" bash "$repo/scripts/setup.sh" >"$work/stopped.log" 2>&1 </dev/null &
stopped=$!
for _ in $(seq 50); do grep -q ' install -y' "$case_dir/calls" && break; sleep 0.1; done
kill -TERM -- "-$stopped"
wait "$stopped"
status=$?
out=$(cat "$work/stopped.log")
if [ "$status" -ne 1 ] || [ "$(tail -n 1 "$work/stopped.log")" != "setup: interrupted; run it again to finish" ]; then
  fail_case "stopped set-up" "status $status"
else
  echo "ok   stopped while apt runs: $(tail -n 1 "$work/stopped.log")"
fi

[ "$failures" -eq 0 ]
