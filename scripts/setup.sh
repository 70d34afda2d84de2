#!/usr/bin/env bash
# Installs what the build, the programs and the tests need on Debian 12 or 13, GLFW 3.4 among
# them (into .deps/glfw where the archive lacks it). What it promises: docs/running.md#set-up.
# Usage: scripts/setup.sh   (no arguments)
set -euo pipefail

usage="usage: $0   (installs what the build, the programs and the tests need; no arguments)"
if [ "${1-}" = -h ] || [ "${1-}" = --help ]; then
  echo "$usage"
  exit 0
elif [ $# -gt 0 ]; then
  printf "setup: unknown argument '%s'\n%s\n" "$1" "$usage" >&2
  exit 2
fi

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
prefix="$root/.deps/glfw"
glfw_config=usr/lib/x86_64-linux-gnu/cmake/glfw3/glfw3Config.cmake
# shellcheck source=scripts/debian_mirror.sh
. "$root/scripts/debian_mirror.sh"

packages=(
  build-essential cmake pkg-config libgtest-dev python3-glad # the build
  # run: Mesa's software GL over EGL, the libraries GLFW loads at run time, window decorations
  libgl1 libegl1 libegl-mesa0 libgl1-mesa-dri libwayland-client0 libwayland-cursor0
  libwayland-egl1 libxkbcommon0 libdecor-0-0 libdecor-0-plugin-1-cairo libglx0 libopengl0
  libx11-6 libx11-xcb1 libxcursor1 libxext6 libxi6 libxinerama1 libxrandr2 libxrender1
  weston xvfb x11-apps xdotool imagemagick # the headless session and screenshots
  desktop-file-utils file dpkg-dev strace dbus-daemon dbus-bin libglib2.0-bin # the install tests
  man-db groff-base appstream # the documentation test: manual pages, the AppStream entry
  procps bats # pgrep, for any process a check left behind; bats runs the shell tests
)

fail() {
  echo "setup: $*" >&2
  exit 1
}

# Unpacked beside the prefix, then moved in whole: a later run never takes half a one for complete.
staging="$prefix.tmp"
trap 'rm -rf --one-file-system "$staging"' EXIT
trap 'fail "interrupted; run it again to finish"' INT TERM HUP

mkdir -p "$root/.deps" 2>/dev/null || fail "cannot write $root/.deps"
exec 8>>"$root/.deps/setup.lock" || fail "cannot write $root/.deps/setup.lock"
if ! flock -n 8; then
  echo "setup: another set-up of this checkout is running; waiting for it to finish"
  flock 8
fi
apt_log="$root/.deps/apt-output.log"

# Root runs apt itself; anyone else through sudo, with the variables on its command line.
if [ "$(id -u)" -eq 0 ]; then as_root=(env); else as_root=(sudo); fi

# apt_as_root [VAR=value...] apt-get ARGS...: as root, shown and kept in apt_log. On
# failure apt_failure says why where apt's own errors do not: sudo refused, or apt's lock.
apt_failure=""
apt_as_root() {
  local line
  "${as_root[@]}" DEBIAN_FRONTEND=noninteractive "$@" 2>&1 | tee "$apt_log" && return 0
  if [ "${as_root[0]}" = sudo ] && line=$(grep -m1 '^sudo: ' "$apt_log"); then
    apt_failure="sudo refused ($line); run set-up as root or as a user with sudo"
  elif line=$(grep -m1 'Could not get lock' "$apt_log"); then
    apt_failure="apt is busy, another process holds its lock (${line#E: }); run set-up again once it has finished"
  fi
  return 1
}

# Installed means installed, whatever apt is told to want for it (a held package is).
installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }
version_at_least() { [ -n "$1" ] && dpkg --compare-versions "$1" ge "$2"; }
# The version the archive would install; nothing when it has none.
archive_version() { apt-cache policy "$1" 2>/dev/null | awk '$1 == "Candidate:" && $2 != "(none)" { print $2 }'; }

# held_not_installed PACKAGES...: those held and not installed, on one line.
held_not_installed() {
  local p found=()
  for p in "$@"; do
    [ "$(dpkg-query -W -f='${db:Status-Want}' "$p" 2>/dev/null)" != hold ] || installed "$p" || found+=("$p")
  done
  echo "${found[*]}"
}
hold_advice() { echo "held by the user (apt-mark hold) and not installed; set-up never changes a hold: apt-mark unhold $1 if it should be installed"; }

# update_lists WHAT: apt-get update, once, before installing WHAT. No sudo, a refused one or a
# held lock ends set-up; an archive out of reach does not (old lists or apt's cache may do), and
# apt exits 0 then: update_trouble keeps its failed fetch, else its error, else its warning.
updated="" update_trouble=""
update_lists() {
  [ -z "$updated" ] || return 0
  updated=yes
  [ "${as_root[0]}" = env ] || command -v sudo >/dev/null \
    || fail "could not install $1: not root, and sudo is not installed; run set-up as root"
  echo "setup: apt-get update"
  apt_as_root apt-get update -q || [ -z "$apt_failure" ] || fail "could not install $1: $apt_failure"
  update_trouble=$(awk '/Failed to fetch/ && !fetches++ { fetch = $0 }
    /^E: / && error == "" { error = $0 }
    /^W: / && !/^W: Some index files failed to download/ && warning == "" { warning = $0 }
    END { line = fetch != "" ? fetch : error != "" ? error : warning
      gsub(/[ \t]+/, " ", line)
      print line (fetches > 1 ? "; " fetches - 1 " more failed" : "") }' "$apt_log")
}

unreachable() { echo "the package archive could not be reached (${1:-$update_trouble}); check the network and the sources in /etc/apt, then run set-up again"; }

# install_failure: why the install failed, from apt_failure and apt's output (the hook's too).
install_failure() {
  local line="" changes
  changes=$(sed -n 's/^setup: not planned: //p' "$apt_log" | paste -sd , | sed 's/,/, /g')
  if [ -n "$apt_failure" ]; then
    echo "$apt_failure"
  elif [ -n "$changes" ] || line=$(grep -m1 "^E: Version '.*' for '.*' was not found" "$apt_log"); then
    echo "the archive changed after set-up planned the install${changes:+: apt would now $changes}${line:+ ($line)};" \
      "nothing was installed, run set-up again"
  elif line=$(grep -m1 'Failed to fetch' "$apt_log"); then
    unreachable "$(printf '%s' "$line" | tr -s ' \t' ' ')"
  else
    echo "apt-get install failed (see above)"
  fi
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

# GLFW: the system's own 3.4 or later, else the archive's, else ours. Fresh lists only when apt
# runs as root anyway: Debian 12 never has 3.4, and a needless password prompt is a poor start.
fetch_glfw=""
if ! { installed libglfw3-dev && version_at_least "$(dpkg-query -W -f='${Version}' libglfw3-dev)" 3.4; } \
   && [ ! -f "$prefix/$glfw_config" ]; then
  [ ${#missing[@]} -eq 0 ] || update_lists "${missing[*]}"
  if version_at_least "$(archive_version libglfw3-dev)" 3.4; then
    missing+=(libglfw3-dev)
  else
    fetch_glfw=yes
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: missing ${missing[*]}"
  held=$(held_not_installed "${missing[@]}")
  [ -z "$held" ] || fail "could not install $held: $(hold_advice "$held")"
  update_lists "${missing[*]}"
  # The packages the archive lacks, or an archive out of reach, rather than apt's first complaint.
  unknown=()
  for p in "${missing[@]}"; do
    [ -n "$(archive_version "$p")" ] || unknown+=("$p")
  done
  if [ ${#unknown[@]} -gt 0 ]; then
    case "$update_trouble" in
      *"Failed to fetch"*) why=$(unreachable) ;;
      "E: "*) why="apt-get update could not read the package archive ($update_trouble)" ;;
      *) why="not found in this machine's package archive${update_trouble:+ (apt-get update warned: $update_trouble)}" ;;
    esac
    fail "could not install ${unknown[*]}: $why"
  fi
  # apt's plan first: new packages only; upgrading or removing an installed one is the user's call.
  if ! plan=$(apt-get -s -q install --no-install-recommends "${missing[@]}" 2>&1); then
    printf '%s\n' "$plan" >&2
    # A dependency held and not installed gets only "you have held broken packages".
    mapfile -t needed < <(printf '%s\n' "$plan" \
      | awk '{ for (i = 1; i < NF; i++) if ($i ~ /^(Pre-)?Depends:$/ || $i == "|") { n = $(i + 1); sub(/:any$/, "", n); print n } }' | sort -u)
    held=$(held_not_installed "${needed[@]}")
    [ -z "$held" ] || fail "could not install ${missing[*]}: they need $held, $(hold_advice "$held")"
    fail "could not install ${missing[*]}: apt cannot install them beside what is installed (see above)"
  fi
  upgrades=$(printf '%s\n' "$plan" | awk '$1 == "Inst" && $3 ~ /^\[/ { printf " %s", $2 }')
  removals=$(printf '%s\n' "$plan" | awk '$1 == "Remv" { printf " %s", $2 }')
  change=${upgrades:+upgrade$upgrades}${removals:+${upgrades:+ and }remove$removals}
  [ -z "$change" ] || fail "installing ${missing[*]} would also $change, which set-up never does itself; install them yourself if that is fine: apt-get install ${missing[*]}"
  # Then for real, held to the plan: the missing packages at its versions, and the hook stops
  # apt before dpkg if it would unpack anything else. Dependencies unnamed stay automatic.
  pins=$(printf '%s\n' "$plan" | awk '$1 == "Inst" && $3 ~ /^\(/ { printf "%s=%s ", $2, substr($3, 2) }')
  mapfile -t named < <(printf '%s\n' "$plan" | awk -v missing="${missing[*]}" '
    $1 == "Inst" && $3 ~ /^\(/ { at[$2] = "=" substr($3, 2) }
    END { n = split(missing, name, " "); for (i = 1; i <= n; i++) print name[i] at[name[i]] }')
  # The hook (scripts/apt_plan_check.sh) is named through a variable, which any path survives.
  apt_as_root SETUP_PLAN="$pins" SETUP_PLAN_CHECK="$root/scripts/apt_plan_check.sh" apt-get \
    -o "DPkg::Pre-Install-Pkgs::=bash \"\$SETUP_PLAN_CHECK\"" -o "DPkg::Tools::Options::bash::Version=2" \
    install -y -q --no-install-recommends --no-upgrade --no-remove "${named[@]}" \
    || fail "could not install ${missing[*]}: $(install_failure)"
fi

[ -n "$fetch_glfw" ] || exit 0

# Debian 13's GLFW runs on Debian 12's libraries: fetched on an apt configuration of our own
# from the system's mirror, which apt knows from its lists (none yet: they need root first).
[ "$(dpkg --print-architecture)" = amd64 ] \
  || fail "could not install GLFW 3.4: Debian 13's packages are fetched for amd64 only, this machine is $(dpkg --print-architecture)"
# shellcheck disable=SC2119 # apt's own configuration
mirror=$(debian_mirror) || { update_lists "GLFW 3.4" && mirror=$(debian_mirror); } \
  || fail "could not install GLFW 3.4: apt's package lists name no Debian archive (Origin and Label \"Debian\", with main); check the sources in /etc/apt and run apt-get update"
apt_dir="$root/.deps/apt"
rm -rf --one-file-system "$staging" "$apt_dir/debs"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs" "$staging"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main" > "$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=$(id -un)"
)
echo "setup: fetching GLFW 3.4 from Debian 13 into $prefix"
{ apt-get "${apt_opts[@]}" update -qq && (cd "$apt_dir/debs" && apt-get "${apt_opts[@]}" download libglfw3 libglfw3-dev >/dev/null); } \
  || fail "could not install GLFW 3.4: libglfw3 and libglfw3-dev could not be fetched from Debian 13 on $mirror"
for deb in "$apt_dir/debs"/libglfw3*.deb; do
  dpkg-deb -x "$deb" "$staging" || fail "could not install GLFW 3.4: $deb did not unpack"
done
[ -f "$staging/$glfw_config" ] || fail "could not install GLFW 3.4: the fetched packages hold no CMake package"
rm -rf --one-file-system "$prefix"
mv "$staging" "$prefix"
