#!/usr/bin/env bats
# shellcheck shell=bats
# The test command's arguments: --help prints the usage and ends with 0, anything else the
# usage on stderr and 2, and neither starts set-up, a build or a test run. The command runs
# from a copy in a scratch checkout whose set-up, cmake and ctest only note that they ran,
# so a run that starts anything shows up. Needs no root.

bats_require_minimum_version 1.5.0

setup() {
  work=$BATS_TEST_TMPDIR
  checkout="$work/check out"
  started="$work/started"
  mkdir -p "$checkout/scripts" "$work/bin"
  cp "$BATS_TEST_DIRNAME/../scripts/test.sh" "$checkout/scripts/test.sh"
  local stand_in
  for stand_in in "$checkout/scripts/setup.sh" "$work/bin/cmake" "$work/bin/ctest"; do
    printf '#!/bin/sh\necho "%s $*" >> "%s"\nexit 1\n' "$(basename "$stand_in")" "$started" >"$stand_in"
    chmod +x "$stand_in"
  done
}

# test_command ARGS...: the test command with ARGS, from another folder, its stand-ins first
# on PATH.
test_command() {
  cd "$work" && PATH="$work/bin:$PATH" bash "$checkout/scripts/test.sh" "$@"
}

# arguments STATUS USAGE_ON ARGS...: the command with ARGS ends with STATUS, its usage on
# USAGE_ON (stdout or stderr) and the other stream empty, and nothing started. On stderr,
# the first line names the arguments.
# shellcheck disable=SC2154 # run --separate-stderr sets stderr and stderr_lines
arguments() {
  local expected=$1 usage_on=$2
  shift 2
  run -"$expected" --separate-stderr test_command "$@"
  local usage_stream=$output other_stream=$stderr
  [ "$usage_on" = stdout ] || { usage_stream=$stderr other_stream=$output; }
  [[ "$usage_stream" == *"usage: $checkout/scripts/test.sh"* ]] || { echo "no usage on $usage_on"; return 1; }
  [ -z "$other_stream" ] || { echo "the other stream is not empty: $other_stream"; return 1; }
  [ ! -e "$started" ] || { echo "started: $(cat "$started")"; return 1; }
  if [ "$usage_on" = stderr ]; then
    [ "${stderr_lines[0]}" = "test: unknown arguments:$(printf ' %q' "$@")" ] \
      || { echo "the first line does not name the arguments: ${stderr_lines[0]}"; return 1; }
  fi
}

#                                                                   status usage on arguments
@test "test.sh --help: the usage on stdout, 0"              { arguments 0      stdout   --help; }
@test "test.sh -h: the usage on stdout, 0"                  { arguments 0      stdout   -h; }
@test "test.sh --hlep: the usage on stderr, 2"              { arguments 2      stderr   --hlep; }
@test "test.sh --sanitize: the usage on stderr, 2"          { arguments 2      stderr   --sanitize; }
@test "test.sh build: the usage on stderr, 2"               { arguments 2      stderr   build; }
@test "test.sh '': the usage on stderr, 2"                  { arguments 2      stderr   ""; }
@test "test.sh --help --help: the usage on stderr, 2"       { arguments 2      stderr   --help --help; }
@test "test.sh --help extra: the usage on stderr, 2"        { arguments 2      stderr   --help extra; }
@test "test.sh extra --help: the usage on stderr, 2"        { arguments 2      stderr   extra --help; }

@test "test.sh without arguments starts with set-up" {
  # The stand-in's failure then ends the run.
  run ! test_command
  [ "$(head -n 1 "$started")" = "setup.sh " ]
}
