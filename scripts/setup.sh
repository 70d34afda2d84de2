#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on Debian 12, and provides
# GLFW 3.4 (the system's when it is new enough, else Debian 13's packages unpacked into
# .deps/glfw). Idempotent and quick when everything is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
prefix="$root/.deps/glfw"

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
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# GLFW: the system's own 3.4 or later wins.
system_glfw=$(dpkg-query -W -f='${Version}' libglfw3-dev 2>/dev/null || true)
if [ -n "$system_glfw" ] && dpkg --compare-versions "$system_glfw" ge 3.4; then
  exit 0
fi
if [ -f "$prefix/usr/lib/x86_64-linux-gnu/cmake/glfw3/glfw3Config.cmake" ]; then
  exit 0
fi

# Debian 13's GLFW runs on Debian 12's libraries. Fetch it with an apt configuration of our
# own, on the mirror the system already uses, without touching the system's package set.
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  mirror=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^(https?|file):/ && $i !~ /security/) { print $i; exit } }' /etc/apt/sources.list)
fi
if [ -z "$mirror" ]; then
  echo "setup: no Debian mirror found in /etc/apt/sources.list or /etc/apt/sources.list.d" >&2
  exit 1
fi

apt_dir="$root/.deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=/var/lib/dpkg/status"
  -o "APT::Sandbox::User=root"
)
echo "setup: fetching GLFW 3.4 from Debian 13 into $prefix"
apt-get "${apt_opts[@]}" update -qq
rm -f "$apt_dir/debs"/*.deb
(cd "$apt_dir/debs" && apt-get "${apt_opts[@]}" download libglfw3 libglfw3-dev >/dev/null)
rm -rf "$prefix.tmp"
mkdir -p "$prefix.tmp"
for deb in "$apt_dir/debs"/libglfw3*.deb; do
  version=$(dpkg-deb -f "$deb" Version)
  if ! dpkg --compare-versions "$version" ge 3.4; then
    echo "setup: Debian 13 offers GLFW $version, older than 3.4" >&2
    exit 1
  fi
  dpkg-deb -x "$deb" "$prefix.tmp"
done
rm -rf "$prefix"
mv "$prefix.tmp" "$prefix"
