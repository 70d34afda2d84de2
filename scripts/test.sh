#!/usr/bin/env bash
# One command from a fresh Debian 12 or 13 machine to a full test run: set-up, then the
# project built as shipped and with the sanitizers, every test run in both. See
# docs/contributing.md, "What the test command does". Usage: scripts/test.sh [--help]
set -euo pipefail

usage() {
  echo "usage: $0 [--help]"
  echo "Runs scripts/setup.sh, builds build/ and build-sanitize/ and runs every test in both."
}
if [ "$#" -eq 1 ] && [[ $1 == --help || $1 == -h ]]; then
  usage
  exit 0
elif [ "$#" -gt 0 ]; then
  echo "test: unknown arguments:$(printf ' %q' "$@")" >&2
  usage >&2
  exit 2
fi

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
# One test at a time per core, and no more than the free memory holds: a GL test with its
# session stays under 1 GB, even under the sanitizers.
cores=$(nproc)
free_gb=$(awk '$1 == "MemAvailable:" { print int($2 / 1048576) }' /proc/meminfo)
jobs=$(( free_gb < cores ? free_gb : cores ))
(( jobs >= 1 )) || jobs=1
# A few rasteriser threads per test keep the machine busy without starving the sessions'
# display servers.
export LP_NUM_THREADS=$(( jobs >= 4 ? 2 : 1 ))
ctest_args=(-j"$jobs" --no-tests=error --output-on-failure)

bash "$root/scripts/setup.sh"

echo "== build: release"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$cores"

echo "== build: sanitizers"
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DSAND_SANITIZE=ON >/dev/null
cmake --build "$root/build-sanitize" -j"$cores"

# The leak-check settings, and why each: docs/contributing.md, "Leak checks".
asan_options=detect_leaks=1:allocator_may_return_null=1:intercept_tls_get_addr=0
gl_env=(LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true
  LD_PRELOAD="$root/build-sanitize/tests/libkeep_libraries_loaded.so"
  ASAN_OPTIONS="$asan_options:quarantine_size_mb=16:verify_asan_link_order=0"
  LSAN_OPTIONS=suppressions="$root/tests/leak_suppressions.txt":print_suppressions=0
  UBSAN_OPTIONS=halt_on_error=1)
echo "== tests: sanitizers"
(cd "$root/build-sanitize" &&
  ASAN_OPTIONS=$asan_options ctest "${ctest_args[@]}" -L unit &&
  env "${gl_env[@]}" ctest "${ctest_args[@]}" -L gl)

# As root, the gl tests run again as an id no account holds (docs/contributing.md), named in
# copies of /etc/passwd and /etc/group bound over them in a mount namespace of the run's own.
run_without_root() {
  # Free: no account holds it, and no other run uses it (a run's home in /tmp is the id's).
  user_id=$(for id in $(seq 3900000000 3900000099); do
    getent passwd "$id" >/dev/null || getent group "$id" >/dev/null ||
      [ -n "$(find /tmp -mindepth 1 -maxdepth 1 -uid "$id" -print -quit)" ] || { echo "$id"; break; }
  done)
  [ -n "$user_id" ] || { echo "test: no free id for the run without root" >&2; exit 1; }
  as_user=(setpriv --reuid="$user_id" --regid="$user_id" --clear-groups)
  if ! "${as_user[@]}" test -r "$root/scripts/wayland_session.sh" -a -x "$root/build-sanitize"; then
    echo "test: skipped the run without root: other accounts cannot read $root (every folder above it needs o+rx)" >&2
    return 0
  fi
  owner=$(stat -c %u:%g "$root/build-sanitize")
  user_home=$(mktemp -d)
  accounts=$(mktemp -d)
  # What the run leaves in /tmp (when it is interrupted) is its own: no account holds the id.
  give_back() {
    chown -R "$owner" "$root/build-sanitize"
    rm -rf "$user_home" "$accounts"
    find /tmp -mindepth 1 -maxdepth 1 -uid "$user_id" -exec rm -rf --one-file-system {} +
  }
  trap give_back EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  { cat /etc/passwd; echo "sand-test:x:$user_id:$user_id::$user_home:/bin/sh"; } >"$accounts/passwd"
  { cat /etc/group; echo "sand-test:x:$user_id:"; } >"$accounts/group"
  chmod 644 "$accounts/passwd" "$accounts/group"
  chown "$user_id:$user_id" "$user_home"
  chown -R "$user_id:$user_id" "$root/build-sanitize"
  # shellcheck disable=SC2016 # the inner shell expands them
  (cd "$root/build-sanitize" &&
    unshare --mount --propagation private sh -c \
      'mount --bind "$1/passwd" /etc/passwd && mount --bind "$1/group" /etc/group && shift && exec "$@"' \
      sh "$accounts" "${as_user[@]}" env -u XDG_RUNTIME_DIR HOME="$user_home" TMPDIR="$user_home" "${gl_env[@]}" \
      ctest "${ctest_args[@]}" -L gl)
  give_back
  trap - EXIT INT TERM
}
if [ "$(id -u)" -eq 0 ]; then
  echo "== tests: sanitizers, without root"
  run_without_root
fi

echo "== tests: release"
cd "$root/build"
ctest "${ctest_args[@]}"
