# shellcheck shell=bash
# The start every tool shares; source it after setting root. It defines note and fail,
# which speak on standard error in the tool's name, and the two steps below.
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

# tool_start NAME BUILD: NAME speaks in note and fail; build is BUILD (relative to the
# checkout), or build/ when BUILD is empty.
tool_start() {
  tool_name=$1
  build=${2:-$root/build}
  case "$build" in /*) ;; *) build="$root/$build" ;; esac
}

note() { echo "$tool_name: $*" >&2; }
fail() { note "$*"; exit 1; }

# tool_build TARGET...: set-up, then a Release build of TARGETs in build; one line and exit 1
# when either fails.
tool_build() {
  note "checking dependencies"
  bash "$root/scripts/setup.sh" >&2 || fail "setting up the dependencies failed"
  note "building $* (Release) in $build"
  build_release "$root" "$build" "$@" || fail "the build failed"
}
