#!/usr/bin/env bats
# shellcheck shell=bats
# debian_mirror (scripts/debian_mirror.sh) on apt source folders written every way a Debian
# machine has them: one-line and deb822, options in brackets, disabled and commented entries,
# the security archive first, and third-party repositories beside Debian's own. The
# archives are local folders whose Release files say whose they are, as the real ones do;
# a real `apt-get update` on an apt state of the test's own fetches their lists. Needs no
# root.

bats_require_minimum_version 1.5.0

# shellcheck source=scripts/debian_mirror.sh
. "$BATS_TEST_DIRNAME/../scripts/debian_mirror.sh"

work=$BATS_FILE_TMPDIR
debian="file:$work/debian/"
second="file:$work/second/"
security="file:$work/debian-security"
vendor="file:$work/vendor"
vendor_stanza="Types: deb
URIs: $vendor
Suites: bookworm
Components: stable main
Trusted: yes"
stanza="Types: deb
URIs: $debian
Suites: bookworm bookworm-updates
Components: main
Trusted: yes"
security_stanza="Types: deb
URIs: $security
Suites: bookworm-security
Components: main
Trusted: yes"

# archive NAME ORIGIN LABEL SUITE COMPONENTS: an archive at file:$work/NAME/ with one suite,
# an amd64 package list per component, and a Release file naming its origin and label.
archive() {
  local dir="$work/$1/dists/$4" c list
  mkdir -p "$dir"
  printf 'Origin: %s\nLabel: %s\nSuite: %s\nCodename: %s\nDate: %s\nArchitectures: amd64\nComponents: %s\nSHA256:\n' \
    "$2" "$3" "$4" "$4" "$(date -Ru)" "$5" >"$dir/Release"
  for c in $5; do
    list="$dir/$c/binary-amd64/Packages"
    mkdir -p "${list%/*}"
    # apt keeps no list of an empty index.
    printf 'Package: stub\nVersion: 1\nArchitecture: all\nFilename: pool/stub_1_all.deb\nSize: 1\nDescription: a stub\n' >"$list"
    printf ' %s %s %s/binary-amd64/Packages\n' "$(sha256sum <"$list" | cut -d' ' -f1)" "$(stat -c %s "$list")" "$c" >>"$dir/Release"
  done
}

setup_file() {
  archive debian Debian Debian bookworm main
  archive debian Debian Debian bookworm-updates main
  archive debian Debian Debian trixie "main contrib"
  archive second Debian Debian trixie "main contrib"
  archive debian-security Debian Debian-Security bookworm-security main
  archive vendor Vendor Vendor bookworm "main stable"
}

# sources FILE=CONTENT...: a fresh apt folder of the case's own ($apt), its sources the
# FILEs (under etc/) with their CONTENT, and no lists yet.
sources() {
  local source
  apt=$BATS_TEST_TMPDIR
  mkdir -p "$apt/etc/sources.list.d" "$apt/etc/apt.conf.d" "$apt/etc/preferences.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  for source in "$@"; do printf '%s\n' "${source#*=}" >"$apt/etc/${source%%=*}"; done
  : >"$apt/status"
  cat >"$apt/apt.conf" <<EOF
Dir::Etc "$apt/etc";
Dir::State::Lists "$apt/lists";
Dir::State::status "$apt/status";
Dir::Cache "$apt/cache";
APT::Architecture "amd64";
APT::Architectures { "amd64"; };
APT::Sandbox::User "$(id -un)";
Acquire::Languages "none";
EOF
}

fetch_lists() { run -0 env APT_CONFIG="$apt/apt.conf" apt-get update -qq; }

# mirror_is EXPECTED: debian_mirror prints EXPECTED; with EXPECTED "", it fails and prints
# nothing.
mirror_is() {
  export APT_CONFIG="$apt/apt.conf"
  if [ -n "$1" ]; then
    # shellcheck disable=SC2119 # the machine's own configuration folder, as setup.sh asks
    run -0 debian_mirror
    [ "$output" = "$1" ]
  else
    # shellcheck disable=SC2119 # the same
    run -1 debian_mirror
    [ -z "$output" ]
  fi
}

@test "one-line sources.list beside a third-party deb822 file" {
  sources "sources.list=deb [trusted=yes] $debian bookworm main" "sources.list.d/a-vendor.sources=$vendor_stanza"
  fetch_lists
  mirror_is "$debian"
}

@test "deb822 only, security stanza first" {
  sources "sources.list.d/debian.sources=$security_stanza"$'\n\n'"$stanza"
  fetch_lists
  mirror_is "$debian"
}

@test "comments and deb-src before the mirror, options in brackets" {
  sources "sources.list=# deb [trusted=yes] $debian bookworm main
deb-src [trusted=yes] $debian bookworm main
deb [arch=amd64 trusted=yes] file:$work/second trixie main contrib"
  fetch_lists
  mirror_is "$second"
}

@test "a third party's repository first, with a main component" {
  sources "sources.list.d/a-vendor.list=deb [trusted=yes] $vendor bookworm main" "sources.list.d/debian.sources=$stanza"
  fetch_lists
  mirror_is "$debian"
}

@test "Debian's contrib alone first, then main" {
  sources "sources.list=deb [trusted=yes] file:$work/second trixie contrib
deb [trusted=yes] $debian bookworm main"
  fetch_lists
  mirror_is "$debian"
}

@test "a disabled stanza is skipped" {
  sources "sources.list.d/debian.sources=Enabled: no
${stanza}

Types: deb
URIs: file:$work/second
Suites: trixie
Components: main contrib
Trusted: yes"
  fetch_lists
  mirror_is "$second"
}

@test "only security and third-party sources: none" {
  sources "sources.list=deb [trusted=yes] $security bookworm-security main" "sources.list.d/a-vendor.sources=$vendor_stanza"
  fetch_lists
  mirror_is ""
}

@test "no sources at all: none" {
  sources
  fetch_lists
  mirror_is ""
}

@test "lists never fetched: none" {
  sources "sources.list=deb [trusted=yes] $debian bookworm main"
  mirror_is ""
}
