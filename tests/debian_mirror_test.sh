#!/usr/bin/env bash
# debian_mirror (scripts/debian_mirror.sh) on apt source folders written every way a Debian machine
# has them: one-line and deb822, options in brackets, disabled and commented entries, the
# security archive first, and third-party repositories beside Debian's own. Needs no root.
set -u

# shellcheck source=scripts/debian_mirror.sh
. "$(dirname "$0")/../scripts/debian_mirror.sh"
work=$(mktemp -d /tmp/sand-mirror-test.XXXXXX) || { echo "debian_mirror_test: cannot make a folder in /tmp"; exit 1; }
trap 'rm -rf --one-file-system "$work"' EXIT

failures=0
# check NAME EXPECTED FILE=CONTENT...: writes the files into a fresh apt folder; debian_mirror
# must print EXPECTED, or fail when EXPECTED is "".
check() {
  local name=$1 expected=$2 etc="$work/$RANDOM$RANDOM" got status source
  shift 2
  mkdir -p "$etc/sources.list.d"
  for source in "$@"; do printf '%s\n' "${source#*=}" >"$etc/${source%%=*}"; done
  got=$(debian_mirror "$etc")
  status=$?
  if { [ -n "$expected" ] && [ "$status" -eq 0 ] && [ "$got" = "$expected" ]; } ||
     { [ -z "$expected" ] && [ "$status" -ne 0 ] && [ -z "$got" ]; }; then
    echo "ok   $name: ${got:-(none)}"
  else
    echo "FAIL $name: got '$got' (status $status), expected '${expected:-(none)}'"
    failures=$((failures + 1))
  fi
}

debian='http://mirror.example/debian'
docker=$'Types: deb\nURIs: https://vendor.example/linux/debian\nSuites: bookworm\nComponents: stable\nSigned-By: /etc/apt/keyrings/vendor.asc'
stanza=$'Types: deb\nURIs: http://mirror.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg'
security=$'Types: deb\nURIs: http://mirror.example/debian-security\nSuites: bookworm-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg'

check "one-line sources.list beside a third-party deb822 file" "$debian" \
  "sources.list=deb $debian bookworm main" "sources.list.d/docker.sources=$docker"
check "deb822 only, security stanza first" "$debian" \
  "sources.list.d/debian.sources=$security"$'\n\n'"$stanza"
check "cdrom, comments and deb-src before the mirror" "http://other.example/debian/" \
  "sources.list=# deb $debian bookworm main
deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_]/ bookworm main
deb-src $debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://other.example/debian/ bookworm main contrib"
check "a vendor's own key with a main component is not Debian's" "$debian" \
  "sources.list.d/a-vendor.list=deb [signed-by=/usr/share/keyrings/vendor.gpg] https://vendor.example/debian bookworm main" \
  "sources.list.d/debian.sources=$stanza"
check "a disabled stanza is skipped" "http://second.example/debian" \
  "sources.list.d/debian.sources=Enabled: no
${stanza}

Types: deb
URIs: http://second.example/debian
Suites: trixie
Components: main contrib"
check "only security and third-party sources: none" "" \
  "sources.list=deb http://mirror.example/debian-security bookworm-security main" \
  "sources.list.d/docker.sources=$docker"
check "no sources at all: none" ""

[ "$failures" -eq 0 ]
