#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on Debian 12 or 13, and
# provides GLFW 3.4: the archive's own where it has 3.4 or later (Debian 13), else Debian
# 13's packages unpacked into .deps/glfw (Debian 12 only has 3.3). Idempotent and quick when
# everything is already there; never upgrades what is installed. Any failure ends with one
# line naming what could not be installed, and exit status 1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix="$root/.deps/glfw"
# shellcheck source=scripts/lib.sh
. "$root/scripts/lib.sh"

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

packages=(
  # build
  build-essential cmake pkg-config libgtest-dev python3-glad
  # run: Mesa's software GL over EGL, the libraries GLFW loads at run time, window decorations
  libgl1 libegl1 libegl-mesa0 libgl1-mesa-dri libwayland-client0 libwayland-cursor0
  libwayland-egl1 libxkbcommon0 libdecor-0-0 libdecor-0-plugin-1-cairo libglx0 libopengl0
  libx11-6 libx11-xcb1 libxcursor1 libxext6 libxi6 libxinerama1 libxrandr2 libxrender1
  # headless session and screenshots
  weston xvfb x11-apps xdotool imagemagick
  # the install tests check the menu entries; the Debian package (cpack finds its
  # dependencies with file and dpkg-shlibdeps)
  desktop-file-utils file dpkg-dev
)

fail() {
  echo "setup: $*" >&2
  exit 1
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
version_at_least() { [ -n "$1" ] && dpkg --compare-versions "$1" ge "$2"; }
# The version the archive would install, or "(none)" / nothing when it has none.
archive_version() { apt-cache policy "$1" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }'; }

updated=""
update_lists() {
  [ -n "$updated" ] && return 0
  "${sudo[@]}" apt-get update -qq || true
  updated=yes
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

# GLFW: the system's own 3.4 or later wins; then the archive's, if it has one; then ours.
glfw_complete() { [ -f "$prefix/usr/lib/x86_64-linux-gnu/cmake/glfw3/glfw3Config.cmake" ]; }
fetch_glfw=""
if ! version_at_least "$(dpkg-query -W -f='${Version}' libglfw3-dev 2>/dev/null || true)" 3.4 \
   && ! glfw_complete; then
  update_lists
  if version_at_least "$(archive_version libglfw3-dev)" 3.4; then
    missing+=(libglfw3-dev)
  else
    fetch_glfw=yes
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  update_lists
  # Name the packages this archive does not have at all, rather than apt's first complaint.
  unknown=()
  for p in "${missing[@]}"; do
    candidate=$(archive_version "$p")
    [ -n "$candidate" ] && [ "$candidate" != "(none)" ] || unknown+=("$p")
  done
  if [ ${#unknown[@]} -gt 0 ]; then
    fail "could not install ${unknown[*]}: not found in this machine's package archive (is it reachable?)"
  fi
  if ! DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
         "${missing[@]}" >/dev/null; then
    fail "could not install ${missing[*]} (apt-get install failed, see above)"
  fi
fi

[ -n "$fetch_glfw" ] || exit 0

# Debian 13's GLFW runs on Debian 12's libraries. Fetch it with an apt configuration of our
# own, on the mirror the system already uses, without touching the system's package set.
# It is unpacked beside the prefix and moved into place whole, so an interrupted or failed
# run never leaves a prefix that a later run would take for complete.
mirror=$(debian_mirror) || fail "could not install GLFW 3.4: no Debian mirror in /etc/apt/sources.list or /etc/apt/sources.list.d"
apt_dir="$root/.deps/apt"
staging="$prefix.tmp"
trap 'rm -rf "$staging"' EXIT
rm -rf "$staging" "$apt_dir/debs"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$staging"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "APT::Sandbox::User=$(id -un)"
)
echo "setup: fetching GLFW 3.4 from Debian 13 into $prefix"
apt-get "${apt_opts[@]}" update -qq \
  && (cd "$apt_dir/debs" && apt-get "${apt_opts[@]}" download libglfw3 libglfw3-dev >/dev/null) \
  || fail "could not install GLFW 3.4: libglfw3 and libglfw3-dev could not be fetched from Debian 13 on $mirror"
for deb in "$apt_dir/debs"/libglfw3*.deb; do
  version=$(dpkg-deb -f "$deb" Version)
  version_at_least "$version" 3.4 || fail "could not install GLFW 3.4: Debian 13 offers GLFW $version"
  dpkg-deb -x "$deb" "$staging" || fail "could not install GLFW 3.4: $deb did not unpack"
done
[ -f "$staging/usr/lib/x86_64-linux-gnu/cmake/glfw3/glfw3Config.cmake" ] \
  || fail "could not install GLFW 3.4: the fetched packages hold no CMake package"
rm -rf "$prefix"
mv "$staging" "$prefix"
