#!/usr/bin/env bash
# debian_mirror (scripts/debian_mirror.sh) on apt source folders written every way a Debian
# machine has them: one-line and deb822, options in brackets, disabled and commented entries,
# the security archive first, and third-party repositories beside Debian's own. The
# archives are local folders whose Release files say whose they are, as the real ones do;
# a real `apt-get update` on an apt state of the test's own fetches their lists. Needs no
# root.
set -u

# shellcheck source=scripts/debian_mirror.sh
. "$(dirname "$0")/../scripts/debian_mirror.sh"
work=$(mktemp -d /tmp/sand-mirror-test.XXXXXX) || { echo "debian_mirror_test: cannot make a folder in /tmp"; exit 1; }
trap 'rm -rf --one-file-system "$work"' EXIT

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
archive debian Debian Debian bookworm main
archive debian Debian Debian bookworm-updates main
archive debian Debian Debian trixie "main contrib"
archive second Debian Debian trixie "main contrib"
archive debian-security Debian Debian-Security bookworm-security main
archive vendor Vendor Vendor bookworm "main stable"
debian="file:$work/debian/"
security="file:$work/debian-security"
vendor="file:$work/vendor"

failures=0
# check NAME EXPECTED FILE=CONTENT...: writes the files into a fresh apt folder and fetches
# its lists; debian_mirror must print EXPECTED, or fail when EXPECTED is "".
check() {
  local name=$1 expected=$2 case_dir="$work/case-$RANDOM$RANDOM" got status source
  shift 2
  mkdir -p "$case_dir/etc/sources.list.d" "$case_dir/etc/apt.conf.d" "$case_dir/etc/preferences.d" "$case_dir/lists/partial" "$case_dir/cache/archives/partial"
  for source in "$@"; do printf '%s\n' "${source#*=}" >"$case_dir/etc/${source%%=*}"; done
  : >"$case_dir/status"
  cat >"$case_dir/apt.conf" <<EOF
Dir::Etc "$case_dir/etc";
Dir::State::Lists "$case_dir/lists";
Dir::State::status "$case_dir/status";
Dir::Cache "$case_dir/cache";
APT::Architecture "amd64";
APT::Architectures { "amd64"; };
APT::Sandbox::User "$(id -un)";
Acquire::Languages "none";
EOF
  [ "$name" = "lists never fetched: none" ] || APT_CONFIG="$case_dir/apt.conf" apt-get update -qq >"$case_dir/update.log" 2>&1
  # shellcheck disable=SC2119 # the machine's own configuration folder, as setup.sh asks
  got=$(APT_CONFIG="$case_dir/apt.conf" debian_mirror)
  status=$?
  if { [ -n "$expected" ] && [ "$status" -eq 0 ] && [ "$got" = "$expected" ]; } ||
     { [ -z "$expected" ] && [ "$status" -ne 0 ] && [ -z "$got" ]; }; then
    echo "ok   $name: ${got:-(none)}"
  else
    echo "FAIL $name: got '$got' (status $status), expected '${expected:-(none)}'"
    sed 's/^/  | /' "$case_dir/update.log" 2>/dev/null
    failures=$((failures + 1))
  fi
}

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

check "one-line sources.list beside a third-party deb822 file" "$debian" \
  "sources.list=deb [trusted=yes] $debian bookworm main" "sources.list.d/a-vendor.sources=$vendor_stanza"
check "deb822 only, security stanza first" "$debian" \
  "sources.list.d/debian.sources=$security_stanza"$'\n\n'"$stanza"
check "comments and deb-src before the mirror, options in brackets" "file:$work/second/" \
  "sources.list=# deb [trusted=yes] $debian bookworm main
deb-src [trusted=yes] $debian bookworm main
deb [arch=amd64 trusted=yes] file:$work/second trixie main contrib"
check "a third party's repository first, with a main component" "$debian" \
  "sources.list.d/a-vendor.list=deb [trusted=yes] $vendor bookworm main" \
  "sources.list.d/debian.sources=$stanza"
check "Debian's contrib alone first, then main" "$debian" \
  "sources.list=deb [trusted=yes] file:$work/second trixie contrib
deb [trusted=yes] $debian bookworm main"
check "a disabled stanza is skipped" "file:$work/second/" \
  "sources.list.d/debian.sources=Enabled: no
${stanza}

Types: deb
URIs: file:$work/second
Suites: trixie
Components: main contrib
Trusted: yes"
check "only security and third-party sources: none" "" \
  "sources.list=deb [trusted=yes] $security bookworm-security main" \
  "sources.list.d/a-vendor.sources=$vendor_stanza"
check "no sources at all: none" ""
check "lists never fetched: none" "" "sources.list=deb [trusted=yes] $debian bookworm main"

[ "$failures" -eq 0 ]
