#!/usr/bin/env bats
# shellcheck shell=bats
# scripts/setup.sh on a machine whose archive cannot be reached or cannot deliver: it must
# end with one line naming what it could not install, exit 1, and leave no .deps/glfw.
# A copy of the scripts runs against stand-ins: dpkg-query reports chosen packages as not
# installed, apt reads an archive on a closed local port (or a local Debian archive, whose
# lists name the mirror), and the GLFW fetch can be made to fail.
# Needs root (as a user, setup.sh goes through sudo, which drops the stand-ins).

bats_require_minimum_version 1.5.0

work=$BATS_FILE_TMPDIR

setup_file() {
  [ "$(id -u)" -eq 0 ] || return 0
  mkdir -p "$work/bin" "$work/apt/lists/partial" "$work/apt/cache" "$work/repo"
  cp -r "$BATS_TEST_DIRNAME/../scripts" "$work/repo/"
  : >"$work/apt/status"

  cat >"$work/bin/dpkg-query" <<'EOF_'
#!/bin/bash
for a in "$@"; do
  for p in $NOT_INSTALLED; do [ "$a" = "$p" ] && exit 1; done
done
exec /usr/bin/dpkg-query "$@"
EOF_
  cat >"$work/bin/apt-get" <<'EOF_'
#!/bin/bash
# With FAIL_PRIVATE, every call on set-up's own apt configuration (the GLFW fetch) fails.
for a in "$@"; do
  case "$a" in *"/.deps/apt/"*) [ -n "${FAIL_PRIVATE:-}" ] && { echo "E: fetch refused" >&2; exit 100; } ;; esac
done
exec /usr/bin/apt-get "$@"
EOF_
  chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"

  # An archive nobody answers for, and no installed packages to fall back on.
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://127.0.0.1:9/debian bookworm main" \
    >"$work/apt/sources.list"
  cat >"$work/apt/apt.conf" <<EOF_
Dir::Etc::SourceList "$work/apt/sources.list";
Dir::Etc::SourceParts "/dev/null";
Dir::State::Lists "$work/apt/lists";
Dir::Cache "$work/apt/cache";
Dir::State::status "$work/apt/status";
Acquire::Retries "0";
EOF_

  # A local archive that says it is Debian's, with its own lists, state and cache: apt takes
  # the mirror from its lists, which set-up fetches itself when there are none.
  local local_archive="$work/debian/dists/bookworm"
  mkdir -p "$local_archive/main/binary-amd64" "$work/local/lists/partial" "$work/local/cache"
  printf 'Package: stub\nVersion: 1\nArchitecture: all\nFilename: pool/stub_1_all.deb\nSize: 1\nDescription: a stub\n' \
    >"$local_archive/main/binary-amd64/Packages"
  printf 'Origin: Debian\nLabel: Debian\nSuite: bookworm\nCodename: bookworm\nDate: %s\nArchitectures: amd64\nComponents: main\nSHA256:\n %s %s main/binary-amd64/Packages\n' \
    "$(date -Ru)" "$(sha256sum <"$local_archive/main/binary-amd64/Packages" | cut -d' ' -f1)" \
    "$(stat -c %s "$local_archive/main/binary-amd64/Packages")" >"$local_archive/Release"
  echo "deb [trusted=yes] file:$work/debian bookworm main" >"$work/local/sources.list"
  cat >"$work/local/apt.conf" <<EOF_
Dir::Etc::SourceList "$work/local/sources.list";
Dir::Etc::SourceParts "/dev/null";
Dir::State::Lists "$work/local/lists";
Dir::Cache "$work/local/cache";
Dir::State::status "$work/apt/status";
APT::Architecture "amd64";
Acquire::Languages "none";
EOF_
}

setup() {
  [ "$(id -u)" -eq 0 ] || skip "needs root"
}

# last_line_of_setup PATTERN ENV...: setup.sh with ENV exits 1, its last line matches
# PATTERN (an extended regular expression), and it leaves no .deps/glfw.
last_line_of_setup() {
  local pattern=$1
  shift
  rm -rf "$work/repo/.deps"
  run -1 env PATH="$work/bin:$PATH" "$@" bash "$work/repo/scripts/setup.sh"
  [[ "${lines[-1]}" =~ $pattern ]]
  [ ! -e "$work/repo/.deps/glfw" ] || { echo "setup left a .deps/glfw"; return 1; }
}

@test "an unreachable archive: the last line names it and the packages" {
  last_line_of_setup '^setup: could not install weston xdotool: the package archive could not be reached \(W: Failed to fetch http://127\.0\.0\.1:9/debian/dists/bookworm/InRelease Could not connect' \
    NOT_INSTALLED="weston xdotool" APT_CONFIG="$work/apt/apt.conf"
}

@test "a GLFW fetch that fails: the last line names Debian 13's packages and the mirror" {
  last_line_of_setup "^setup: could not install GLFW 3\\.4: libglfw3 and libglfw3-dev could not be fetched from Debian 13 on file:$work/debian/\$" \
    NOT_INSTALLED="libglfw3-dev" APT_CONFIG="$work/local/apt.conf" FAIL_PRIVATE=1
}

@test "no Debian archive in apt's lists: the last line says so" {
  last_line_of_setup "^setup: could not install GLFW 3\\.4: apt's package lists name no Debian archive" \
    NOT_INSTALLED="libglfw3-dev" APT_CONFIG="$work/apt/apt.conf"
}
