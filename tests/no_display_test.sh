#!/usr/bin/env bash
# This build's tests on a machine without the headless session's servers, as in a package's
# build root: with Xvfb, weston or both missing from PATH, CTest still lists every gl test,
# and each gl program lists its tests, runs the unit tests (all pass), and reports each gl test as skipped, its output naming the
# missing server; nothing fails. Needs SAND_BUILD_DIR (a built tree). Needs no root.
set -euo pipefail

build=${SAND_BUILD_DIR:?SAND_BUILD_DIR must name the build folder}
source_root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/sand-no-display.XXXXXX) || { echo "no_display_test: cannot make a folder in /tmp"; exit 1; }
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# path_without NAME...: a folder of links to every command on PATH but NAME..., for PATH.
path_without() {
  local bin dir file name
  bin="$work/bin-${*// /-}"
  mkdir -p "$bin"
  IFS=: read -ra dirs <<<"$PATH"
  for dir in "${dirs[@]}"; do
    for file in "$dir"/*; do
      name=${file##*/}
      case " $* " in *" $name "*) continue ;; esac
      [ -e "$bin/$name" ] || [ ! -x "$file" ] || ln -s "$file" "$bin/$name"
    done
  done
  echo "$bin"
}

# ctest_in NAME ARGS...: ctest on this build's tests, from a folder of its own (its logs stay
# out of the build, where the suite's own ctest writes).
ctest_in() {
  local dir="$work/$1"
  shift
  mkdir -p "$dir"
  echo "subdirs(\"$build\")" >"$dir/CTestTestfile.cmake"
  (cd "$dir" && ctest "$@")
}

listed=$(ctest_in listed -N -L gl | grep -c ' Test *#' || true)
[ "$listed" -gt 0 ] || fail "this build lists no gl test even with the session's servers on PATH"

# Each set of servers hidden; the reason given is the first server missing, of those hidden
# and those this machine lacks.
for hidden in Xvfb weston "Xvfb weston"; do
  read -r -a names <<<"$hidden"
  bin=$(path_without "${names[@]}")
  for tool in Xvfb weston; do
    if [ -z "$(PATH=$bin command -v "$tool")" ]; then reason="$tool is not installed" && break; fi
  done
  status=0
  out=$(PATH=$bin ctest_in "gl-${hidden// /-}" -V -j4 -L gl 2>&1) || status=$?
  results=$(grep -E '^ *[0-9]+/[0-9]+ Test +#' <<<"$out" || true)
  skipped=$(grep -c '\*\*\*Skipped' <<<"$results" || true)
  others=$(grep -v '\*\*\*Skipped' <<<"$results" || true)
  # Each skipped test's output, as CTest prints it: "N: wayland_session: skipped: REASON".
  reasons=$(grep -cE "^[0-9]+: wayland_session: skipped: $reason" <<<"$out" || true)
  if [ "$status" -ne 0 ] || [ "$skipped" -ne "$listed" ] || [ -n "$others" ] || [ "$reasons" -ne "$listed" ]; then
    fail "without $hidden: status $status, $skipped of $listed gl tests skipped, $reasons naming \"$reason\"; not skipped: $(head -3 <<<"$others" | tr -s ' ' | tr '\n' ';')"
  else
    echo "ok   without $hidden: all $listed gl tests skipped, each saying \"$reason\""
  fi
done

bin=$(path_without Xvfb weston)
# What CTest runs to list a gl program's tests, which it does afresh for a new build.
for program in gl_tests program_tests frame_loop_test install_tests; do
  status=0
  out=$(PATH=$bin bash "$source_root/scripts/wayland_session.sh" "$build/tests/$program" --gtest_list_tests 2>&1) || status=$?
  if [ "$status" -ne 0 ] || [ "$out" != "$("$build/tests/$program" --gtest_list_tests 2>&1)" ]; then
    fail "$program --gtest_list_tests in the session without Xvfb and weston: status $status: $(head -2 <<<"$out" | tr '\n' ' ')"
  else
    echo "ok   $program lists its $(grep -c '^  ' <<<"$out") tests in the session without Xvfb and weston"
  fi
done

status=0
out=$(PATH=$bin ctest_in unit -j4 -L unit 2>&1) || status=$?
if [ "$status" -ne 0 ] || ! grep -q '^100% tests passed, 0 tests failed' <<<"$out" || grep -q '\*\*\*Skipped' <<<"$out"; then
  fail "the unit tests without Xvfb and weston: status $status: $(grep -E 'tests passed|Failed|Skipped|Not Run' <<<"$out" | head -5 | tr '\n' ';')"
else
  echo "ok   the unit tests without Xvfb and weston: $(grep '^100% tests passed' <<<"$out")"
fi

[ "$failures" -eq 0 ]
