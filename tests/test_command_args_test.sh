#!/usr/bin/env bash
# The test command's arguments: --help prints the usage and ends with 0, anything else the
# usage on stderr and 2, and neither starts set-up, a build or a test run. The command runs
# from a copy in a scratch checkout whose set-up, cmake and ctest only note that they ran,
# so a run that starts anything shows up. Needs no root.
set -euo pipefail

source_root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sand-test-args.XXXXXX") || { echo "test_command_args_test: cannot make a folder"; exit 1; }
trap 'rm -rf "$work"' EXIT
checkout="$work/check out"
mkdir -p "$checkout/scripts" "$work/bin"
cp "$source_root/scripts/test.sh" "$checkout/scripts/test.sh"
started="$work/started"
for stand_in in "$checkout/scripts/setup.sh" "$work/bin/cmake" "$work/bin/ctest"; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\nexit 1\n' "$(basename "$stand_in")" "$started" > "$stand_in"
  chmod +x "$stand_in"
done

failures=0
# case STATUS USAGE_ON ARGS...: the command with ARGS ends with STATUS, its usage (and
# nothing else) on USAGE_ON (stdout or stderr), the other stream empty, nothing started.
case_() {
  local expected=$1 usage_on=$2 status=0 out err usage_stream other_stream
  shift 2
  rm -f "$started"
  out=$(cd "$work" && PATH="$work/bin:$PATH" bash "$checkout/scripts/test.sh" "$@" 2>"$work/err") || status=$?
  err=$(cat "$work/err")
  if [ "$usage_on" = stdout ]; then usage_stream=$out other_stream=$err; else usage_stream=$err other_stream=$out; fi
  local why=""
  [ "$status" -eq "$expected" ] || why+=" status $status, expected $expected;"
  [[ "$usage_stream" == *"usage: $checkout/scripts/test.sh"* ]] || why+=" no usage on $usage_on;"
  [ -z "$other_stream" ] || why+=" the other stream is not empty;"
  [ ! -e "$started" ] || why+=" started: $(tr '\n' ';' < "$started")"
  if [ "$usage_on" = stderr ] && [ "$(printf '%s\n' "$err" | head -n 1)" != "test: unknown arguments:$(printf ' %q' "$@")" ]; then
    why+=" first line does not name the arguments;"
  fi
  if [ -n "$why" ]; then
    echo "FAIL test.sh$(printf ' %q' "$@"):$why"
    { printf '%s\n' "$out" | sed 's/^/  out | /'; printf '%s\n' "$err" | sed 's/^/  err | /'; }
    failures=$((failures + 1))
  else
    echo "ok   test.sh$(printf ' %q' "$@")"
  fi
}
#     status usage on  arguments
case_ 0      stdout    --help
case_ 0      stdout    -h
case_ 2      stderr    --hlep
case_ 2      stderr    --sanitize
case_ 2      stderr    build
case_ 2      stderr    ""
case_ 2      stderr    --help --help
case_ 2      stderr    --help extra
case_ 2      stderr    extra --help

# Without arguments it does start: set-up first (the stand-in's failure then ends the run).
rm -f "$started"
status=0
(cd "$work" && PATH="$work/bin:$PATH" bash "$checkout/scripts/test.sh" >/dev/null 2>&1) || status=$?
if [ "$status" -ne 0 ] && [ "$(head -n 1 "$started" 2>/dev/null)" = "setup.sh " ]; then
  echo "ok   test.sh without arguments starts with set-up"
else
  echo "FAIL test.sh without arguments: status $status, started: $(tr "\n" ";" < "$started" 2>/dev/null)"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
