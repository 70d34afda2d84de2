#!/usr/bin/env bash
# One command from a fresh Debian 12 or 13 machine to a full test run: installs what is
# needed (scripts/setup.sh), builds the project twice (as shipped, and with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs every test in both. GL tests run on Mesa's
# software driver, each inside a private headless Wayland session.
set -euo pipefail

usage() {
  echo "usage: $0 [--help]"
  echo "Runs scripts/setup.sh, builds build/ and build-sanitize/ and runs every test in both."
}
if [ "$#" -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  usage
  exit 0
elif [ "$#" -gt 0 ]; then
  printf 'test: unknown arguments:' >&2
  printf ' %q' "$@" >&2
  echo >&2
  usage >&2
  exit 2
fi

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
# One test at a time per core, and no more than the free memory holds: a GL test with its
# session stays under 1 GB, even under the sanitizers with the small quarantine below.
cores=$(nproc)
free_gb=$(awk '$1 == "MemAvailable:" { print int($2 / 1048576) }' /proc/meminfo)
jobs=$(( free_gb < cores ? free_gb : cores ))
[ "$jobs" -ge 1 ] || jobs=1
# Tests run side by side, each on Mesa's software rasteriser: a few threads each keep the
# machine busy without starving the display servers of the sessions.
if [ "$jobs" -ge 4 ]; then export LP_NUM_THREADS=2; else export LP_NUM_THREADS=1; fi

bash "$root/scripts/setup.sh"

echo "== build: release"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$cores"

echo "== build: sanitizers"
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DSAND_SANITIZE=ON >/dev/null
cmake --build "$root/build-sanitize" -j"$cores"

# Every sanitizer test checks leaks. A directory can report a huge length, and the reader
# must then see malloc fail rather than the sanitizer stop the process. GCC 12's runtime
# takes a dynamic TLS block that starts 16 bytes into a page for an old glibc's block
# header, and its leak checker then scans a range read from the allocator's own chunk
# header and crashes; without that __tls_get_addr interceptor the checker still finds those
# blocks, through the thread's glibc vector of them.
asan_options=detect_leaks=1:allocator_may_return_null=1:intercept_tls_get_addr=0
# The GL tests and the programs they start also run:
# - with AddressSanitizer's quarantine at 16 MB: its default would keep 3 GB of the driver's
#   freed memory in each test, and 16 MB still catches a use after free;
# - with llvmpipe drawing on the calling thread (LP_NUM_THREADS=0), so that no driver thread
#   is still ending when the leak checker stops the process at exit;
# - with the driver's libraries kept loaded until then (keep_libraries_loaded), so that what
#   their globals hold is not taken for a leak;
# - excusing only the libraries named in tests/leak_suppressions.txt, none of this project;
# - without Mesa's shader cache, whose writer thread may still be busy at exit (and the
#   tests then leave nothing in the user's ~/.cache).
# The tests labelled gl (tests/CMakeLists.txt) are those that load the driver; those labelled
# scripts run no code of this build's compiler, so they run once, in the release build.
gl_env=(LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true
  LD_PRELOAD="$root/build-sanitize/tests/libkeep_libraries_loaded.so"
  ASAN_OPTIONS="$asan_options:quarantine_size_mb=16:verify_asan_link_order=0"
  LSAN_OPTIONS=suppressions="$root/tests/leak_suppressions.txt":print_suppressions=0
  UBSAN_OPTIONS=halt_on_error=1)
echo "== tests: sanitizers"
(cd "$root/build-sanitize" &&
  ASAN_OPTIONS=$asan_options ctest -j"$jobs" --no-tests=error --output-on-failure -L unit &&
  env "${gl_env[@]}" ctest -j"$jobs" --no-tests=error --output-on-failure -L gl)

# Root may read, write and trace any process, and people run the programs without those
# rights: as root, the GL tests run again as an id that no account on the machine holds,
# with a home and a TMPDIR of its own and the sanitizer build lent to it for the run. Like
# a real login it has a name (programs such as dbus-daemon refuse an id without one): an
# entry in copies of /etc/passwd and /etc/group, bound over them in a mount namespace of
# the run's own, so the machine's files are never touched and the mounts end with the run.
run_without_root() {
  user_id=''
  for candidate in $(seq 3900000000 3900000099); do
    if ! getent passwd "$candidate" >/dev/null && ! getent group "$candidate" >/dev/null; then
      user_id=$candidate
      break
    fi
  done
  [ -n "$user_id" ] || { echo "test: no free id for the run without root" >&2; exit 1; }
  as_user=(setpriv --reuid="$user_id" --regid="$user_id" --clear-groups)
  if ! "${as_user[@]}" test -r "$root/scripts/wayland_session.sh" -a -x "$root/build-sanitize"; then
    # A checkout only root can reach (a clone under /root, say) cannot be lent out; the
    # run as root above still stands, and this line says what was left out.
    echo "test: skipped the run without root: other accounts cannot read $root (every folder above it needs o+rx)" >&2
    return 0
  fi
  owner=$(stat -c %u:%g "$root/build-sanitize")
  user_home=$(mktemp -d)
  accounts=$(mktemp -d)
  # What the run leaves in /tmp (the tests' own folders there, when it is interrupted) can
  # only be its own: no account holds the id.
  give_back() {
    chown -R "$owner" "$root/build-sanitize"
    rm -rf "$user_home" "$accounts"
    find /tmp -mindepth 1 -maxdepth 1 -uid "$user_id" -exec rm -rf --one-file-system {} +
  }
  trap give_back EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  chmod 755 "$accounts"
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
      ctest -j"$jobs" --no-tests=error --output-on-failure -L gl)
  give_back
  trap - EXIT INT TERM
}
if [ "$(id -u)" -eq 0 ]; then
  echo "== tests: sanitizers, without root"
  run_without_root
fi

echo "== tests: release"
cd "$root/build"
ctest -j"$jobs" --no-tests=error --output-on-failure
