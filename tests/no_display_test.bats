#!/usr/bin/env bats
# shellcheck shell=bats
# This build's tests on a machine without the headless session's servers, as in a package's
# build root: with Xvfb, weston or both missing from PATH, CTest still lists every gl test,
# and each gl program lists its tests, runs the unit tests (all pass), and reports each gl
# test as skipped, its output naming the missing server; nothing fails. Needs
# SAND_BUILD_DIR (a built tree). Needs no root.

bats_require_minimum_version 1.5.0

setup() {
  build=${SAND_BUILD_DIR:-}
  [ -n "$build" ] || { echo "SAND_BUILD_DIR must name the build folder"; return 1; }
}

# path_without NAME...: a folder of links to every command on PATH but NAME..., for PATH.
# Where PATH has a name twice, the first folder's is linked, as PATH finds it.
path_without() {
  local bin dir dirs files name
  bin="$BATS_TEST_TMPDIR/bin-${*// /-}"
  mkdir -p "$bin"
  IFS=: read -ra dirs <<<"$PATH"
  for dir in "${dirs[@]}"; do
    files=("$dir"/*)
    [ -e "${files[0]}" ] || continue
    ln -s "${files[@]}" "$bin/" 2>/dev/null || true  # names already linked stay
  done
  for name; do rm -f "$bin/$name"; done
  echo "$bin"
}

# ctest_in NAME PATH ARGS...: ctest on this build's tests with PATH, from a folder of its own
# (its logs stay out of the build, where the suite's own ctest writes).
ctest_in() {
  local dir="$BATS_TEST_TMPDIR/$1" path=$2
  shift 2
  mkdir -p "$dir"
  echo "subdirs(\"$build\")" >"$dir/CTestTestfile.cmake"
  (cd "$dir" && PATH=$path ctest "$@")
}

# gl_tests_skipped_without SERVER...: with SERVER... hidden, ctest -L gl passes, every gl
# test it lists with them is skipped, and each one's output gives as the reason the first
# server missing, of those hidden and those this machine lacks.
gl_tests_skipped_without() {
  local listed bin tool reason results skipped reasons
  listed=$(ctest_in listed "$PATH" -N -L gl | grep -c ' Test *#' || true)
  [ "$listed" -gt 0 ] || { echo "this build lists no gl test even with the session's servers on PATH"; return 1; }
  bin=$(path_without "$@")
  for tool in Xvfb weston; do
    if [ -z "$(PATH=$bin command -v "$tool")" ]; then reason="$tool is not installed" && break; fi
  done
  # CTest's whole output is long: only its verdicts are shown.
  local out status=0
  out=$(ctest_in gl "$bin" -V -j4 -L gl 2>&1) || status=$?
  results=$(grep -E '^ *[0-9]+/[0-9]+ Test +#' <<<"$out" || true)
  skipped=$(grep -c '\*\*\*Skipped' <<<"$results" || true)
  # Each skipped test's output, as CTest prints it: "N: wayland_session: skipped: REASON".
  reasons=$(grep -cE "^[0-9]+: wayland_session: skipped: $reason" <<<"$out" || true)
  if [ "$status" -ne 0 ] || [ "$skipped" -ne "$listed" ] || [ "$reasons" -ne "$listed" ]; then
    echo "ctest: status $status; $skipped of $listed gl tests skipped, $reasons naming \"$reason\"; not skipped:"
    grep -v '\*\*\*Skipped' <<<"$results" | head -3
    return 1
  fi
}

# lists_its_tests PROGRAM: PROGRAM --gtest_list_tests in the session without Xvfb and
# weston, which is what CTest runs to list a gl program's tests (afresh for a new build),
# gives the program's own list.
lists_its_tests() {
  local bin
  bin=$(path_without Xvfb weston)
  run -0 env PATH="$bin" bash "$BATS_TEST_DIRNAME/../scripts/wayland_session.sh" "$build/tests/$1" --gtest_list_tests
  [ "$output" = "$("$build/tests/$1" --gtest_list_tests 2>&1)" ]
}

#                                                                                   hidden
@test "without Xvfb every gl test is skipped, saying Xvfb is not installed"        { gl_tests_skipped_without Xvfb; }
@test "without weston every gl test is skipped, saying weston is not installed"    { gl_tests_skipped_without weston; }
@test "without Xvfb and weston every gl test is skipped, saying Xvfb is not installed" { gl_tests_skipped_without Xvfb weston; }

#                                                                                   program
@test "gl_tests lists its tests in a session without Xvfb and weston"              { lists_its_tests gl_tests; }
@test "program_tests lists its tests in a session without Xvfb and weston"         { lists_its_tests program_tests; }
@test "frame_loop_test lists its tests in a session without Xvfb and weston"       { lists_its_tests frame_loop_test; }
@test "install_tests lists its tests in a session without Xvfb and weston"         { lists_its_tests install_tests; }

@test "the unit tests pass without Xvfb and weston, none skipped" {
  run -0 ctest_in unit "$(path_without Xvfb weston)" -j4 -L unit
  grep -q '^100% tests passed, 0 tests failed' <<<"$output"
  run ! grep '\*\*\*Skipped' <<<"$output"
}
