#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on Debian 12 or 13, and
# provides GLFW 3.4: the archive's own where it has 3.4 or later (Debian 13), else Debian
# 13's packages unpacked into .deps/glfw (Debian 12 only has 3.3). Installs only what is
# missing, shows apt's own summary of it, and never upgrades or removes an installed
# package: if apt would, it stops and says which. What it installs is exactly what apt's
# simulation planned, even if the archive changes in between: else apt stops before dpkg.
# Quick when everything is already there. Any failure ends with one line naming what could
# not be installed and why (the archive out of reach, a package it lacks, a hold, apt busy,
# sudo), and exit status 1. Two set-ups of one checkout take turns (.deps/setup.lock). When
# nothing needs installing into the system it asks for no sudo and runs no apt as root.
#
# Usage: scripts/setup.sh        (it takes no arguments)
set -euo pipefail

case "${1-}" in
  -h | --help)
    echo "usage: $0   (installs what the build, the programs and the tests need; no arguments)"
    exit 0
    ;;
esac
if [ $# -gt 0 ]; then
  echo "setup: unknown argument '$1'" >&2
  echo "usage: $0   (installs what the build, the programs and the tests need; no arguments)" >&2
  exit 2
fi

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
prefix="$root/.deps/glfw"
# shellcheck source=scripts/debian_mirror.sh
. "$root/scripts/debian_mirror.sh"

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
  # the install tests refuse writes as a full disk would, and watch a start-up failure's
  # notification on a private session bus
  strace dbus-daemon dbus-bin libglib2.0-bin
  # the documentation test renders the manual pages and validates the AppStream entry
  man-db groff-base appstream
  procps # pgrep: the fresh-root test looks for any process a check left behind
  bats # the shell tests run under it
)

fail() {
  echo "setup: $*" >&2
  exit 1
}

staging="$prefix.tmp"
# shellcheck disable=SC2317 # called by the trap
cleanup() { rm -rf --one-file-system "$staging"; }
trap cleanup EXIT
trap 'fail "interrupted; run it again to finish"' INT TERM HUP

mkdir -p "$root/.deps" 2>/dev/null || fail "cannot write $root/.deps"
exec 8>>"$root/.deps/setup.lock" || fail "cannot write $root/.deps/setup.lock"
if ! flock -n 8; then
  echo "setup: another set-up of this checkout is running; waiting for it to finish"
  flock 8
fi
apt_log="$root/.deps/apt-output.log"

# Root runs apt itself; anyone else through sudo. Either way debconf must not ask: sudo
# resets the environment, so the variable goes on sudo's own command line.
if [ "$(id -u)" -eq 0 ]; then as_root=(env); else as_root=(sudo); fi

# apt_as_root [VAR=value...] ARGS...: `apt-get ARGS` as root with the variables set, its
# output shown and kept in apt_log. On failure it returns 1 with apt_failure saying why,
# where apt's own errors do not: sudo missing or refusing, or apt's lock held by another
# process.
apt_failure=""
apt_as_root() {
  local status line
  local -a vars=(DEBIAN_FRONTEND=noninteractive)
  while [[ "${1:-}" =~ ^[A-Z_]+= ]]; do vars+=("$1"); shift; done
  apt_failure=""
  : >"$apt_log"
  if [ "${as_root[0]}" = sudo ] && ! command -v sudo >/dev/null; then
    apt_failure="not root, and sudo is not installed; run set-up as root"
    return 1
  fi
  set +e
  "${as_root[@]}" "${vars[@]}" apt-get "$@" 2>&1 | tee "$apt_log"
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] && return 0
  if [ "${as_root[0]}" = sudo ] && [ "$status" -eq 1 ] && line=$(grep -m1 '^sudo: ' "$apt_log"); then
    apt_failure="sudo refused ($line); run set-up as root or as a user with sudo"
  elif line=$(grep -m1 'Could not get lock' "$apt_log"); then
    apt_failure="apt is busy, another process holds its lock (${line#E: }); run set-up again once it has finished"
  fi
  return 1
}

# Installed means installed, whatever apt is told to want for it (a held package is).
installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }
version_at_least() { [ -n "$1" ] && dpkg --compare-versions "$1" ge "$2"; }
# The version the archive would install, or "(none)" / nothing when it has none.
archive_version() { apt-cache policy "$1" 2>/dev/null | awk '$1 == "Candidate:" { print $2 }'; }

# held_not_installed PACKAGES...: prints those of PACKAGES that are held (apt-mark hold) and
# not installed: apt would have to change the hold to install them.
held_not_installed() {
  local p
  for p in "$@"; do
    if [ "$(dpkg-query -W -f='${db:Status-Want}' "$p" 2>/dev/null)" = hold ] && ! installed "$p"; then
      printf '%s\n' "$p"
    fi
  done
}

# update_problem: the line of apt-get update's output (apt_log) that says why the package
# lists could not all be fetched, with the source it tried, and how many more failed: a
# failed fetch first, then an error, then a warning. Nothing when there was none. apt-get
# update exits 0 when a source cannot be reached, so its status cannot tell.
update_problem() {
  awk '
    /Failed to fetch/ { if (fetch == "") fetch = $0; fetches++ }
    /^E: / && error == "" { error = $0 }
    /^W: / && !/^W: Some index files failed to download/ && warning == "" { warning = $0 }
    END {
      line = fetch != "" ? fetch : error != "" ? error : warning
      gsub(/[ \t]+/, " ", line)
      if (fetches > 1) line = line "; " fetches - 1 " more failed"
      print line
    }' "$apt_log"
}

# update_lists WHAT: apt-get update, once, before WHAT (packages about to be installed), and
# update_trouble saying what it could not fetch. A refused sudo or a held lock ends set-up;
# an unreachable archive does not: the lists kept from before, or apt's cache, may still do,
# and a later failure names it.
updated="" update_trouble=""
update_lists() {
  [ -n "$updated" ] && return 0
  updated=yes
  echo "setup: apt-get update"
  if ! apt_as_root update -q; then
    [ -n "$apt_failure" ] && fail "could not install $1: $apt_failure"
  fi
  update_trouble=$(update_problem)
  return 0
}

# An unreachable archive, said with apt's own line about it (update_trouble or LINE).
unreachable() { echo "the package archive could not be reached (${1:-$update_trouble}); check the network and the sources in /etc/apt, then run set-up again"; }

# install_failure: why the real install failed, from apt_failure and apt's output.
install_failure() {
  local line changes
  if [ -n "$apt_failure" ]; then
    echo "$apt_failure"
  elif changes=$(awk -v plan=" ${planned[*]} " '
      $1 == "setup:" && $2 == "not" && $3 == "planned:" {
        if ($5 != "-" && $7 == "-") item = "remove " $4
        else if ($5 != "-") item = "change " $4 " from " $5 " to " $7
        else {
          item = "install " $4 " " $7
          if (at = index(plan, " " $4 "=")) { was = substr(plan, at + length($4) + 2); sub(/ .*/, "", was); item = item " (planned " was ")" }
        }
        list = list (list == "" ? "" : ", ") item
      }
      END { if (list == "") exit 1; print list }' "$apt_log"); then
    echo "the archive changed after set-up planned the install: apt would now $changes; nothing was installed, run set-up again"
  elif line=$(grep -m1 "^E: Version '.*' for '.*' was not found" "$apt_log"); then
    echo "the archive changed after set-up planned the install ($line); nothing was installed, run set-up again"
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

# GLFW: the system's own 3.4 or later wins; then the archive's, if it has one; then ours.
glfw_complete() { [ -f "$prefix/usr/lib/x86_64-linux-gnu/cmake/glfw3/glfw3Config.cmake" ]; }
fetch_glfw=""
if ! version_at_least "$(dpkg-query -W -f='${Version}' libglfw3-dev 2>/dev/null || true)" 3.4 \
   && ! glfw_complete; then
  # Fresh package lists only when apt runs as root anyway: for GLFW alone, the lists already
  # there tell (Debian 12 never has 3.4, and a Debian 13 without its lists gets Debian 13's
  # GLFW in .deps all the same), and a password prompt for nothing is a poor first run.
  [ ${#missing[@]} -eq 0 ] || update_lists "${missing[*]}"
  if version_at_least "$(archive_version libglfw3-dev)" 3.4; then
    missing+=(libglfw3-dev)
  else
    fetch_glfw=yes
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: missing ${missing[*]}"
  # A hold is the user's own decision, even on a package that is not installed.
  held=$(held_not_installed "${missing[@]}")
  [ -z "$held" ] || fail "could not install ${held//$'\n'/ }: held by the user (apt-mark hold) and not installed; set-up never changes a hold: apt-mark unhold ${held//$'\n'/ } if it should be installed"
  update_lists "${missing[*]}"
  # Name the packages this archive does not have at all, rather than apt's first complaint;
  # and an archive that could not be reached, rather than packages it would have had.
  unknown=()
  for p in "${missing[@]}"; do
    candidate=$(archive_version "$p")
    [ -n "$candidate" ] && [ "$candidate" != "(none)" ] || unknown+=("$p")
  done
  if [ ${#unknown[@]} -gt 0 ]; then
    case "$update_trouble" in
      "") fail "could not install ${unknown[*]}: not found in this machine's package archive" ;;
      *"Failed to fetch"*) fail "could not install ${unknown[*]}: $(unreachable)" ;;
      "E: "*) fail "could not install ${unknown[*]}: apt-get update could not read the package archive ($update_trouble)" ;;
      *) fail "could not install ${unknown[*]}: not found in this machine's package archive (apt-get update warned: $update_trouble)" ;;
    esac
  fi
  # What apt would do, first: new packages only. An upgrade of an installed package (an
  # exact-version dependency) or a removal is the user's own decision.
  if ! plan=$(apt-get -s -q install --no-install-recommends "${missing[@]}" 2>&1); then
    printf '%s\n' "$plan" >&2
    # A dependency held and not installed gets only "you have held broken packages".
    mapfile -t needed < <(printf '%s\n' "$plan" \
      | awk '{ for (i = 1; i < NF; i++) if ($i ~ /^(Pre-)?Depends:$/ || $i == "|") { n = $(i + 1); sub(/:any$/, "", n); print n } }' | sort -u)
    held=$(held_not_installed "${needed[@]}")
    [ -z "$held" ] || fail "could not install ${missing[*]}: they need ${held//$'\n'/ }, held by the user (apt-mark hold) and not installed; set-up never changes a hold: apt-mark unhold ${held//$'\n'/ } if it should be installed"
    fail "could not install ${missing[*]}: apt cannot install them beside what is installed (see above)"
  fi
  upgrades=$(printf '%s\n' "$plan" | awk '$1 == "Inst" && $3 ~ /^\[/ { printf "%s ", $2 }')
  removals=$(printf '%s\n' "$plan" | awk '$1 == "Remv" { printf "%s ", $2 }')
  if [ -n "$upgrades$removals" ]; then
    change=""
    [ -z "$upgrades" ] || change="upgrade ${upgrades% }"
    [ -z "$removals" ] || change="${change:+$change and }remove ${removals% }"
    fail "installing ${missing[*]} would also $change, which set-up never does itself; install them yourself if that is fine: apt-get install ${missing[*]}"
  fi
  # The same install for real, held to the plan: the missing packages at the versions the
  # plan chose, and apt's hook stops it before dpkg runs if it would unpack anything else
  # (the archive may have changed meanwhile). Dependencies stay unnamed, so apt keeps them
  # marked as installed automatically. Nothing of this outlives the apt-get call.
  mapfile -t planned < <(printf '%s\n' "$plan" | awk '$1 == "Inst" && $3 ~ /^\(/ { print $2 "=" substr($3, 2) }')
  named=()
  for p in "${missing[@]}"; do
    pin=$p
    for entry in "${planned[@]}"; do [ "${entry%%=*}" = "$p" ] && pin=$entry; done
    named+=("$pin")
  done
  # The hook (scripts/apt_plan_check.sh) is named through a variable, which any path survives.
  apt_as_root SETUP_PLAN="${planned[*]}" SETUP_PLAN_CHECK="$root/scripts/apt_plan_check.sh" \
    -o "DPkg::Pre-Install-Pkgs::=bash \"\$SETUP_PLAN_CHECK\"" -o "DPkg::Tools::Options::bash::Version=2" \
    install -y -q --no-install-recommends --no-upgrade --no-remove "${named[@]}" \
    || fail "could not install ${missing[*]}: $(install_failure)"
fi

[ -n "$fetch_glfw" ] || exit 0

# Debian 13's GLFW runs on Debian 12's libraries. Fetch it with an apt configuration of our
# own, on the mirror the system already uses, without touching the system's package set.
# It is unpacked beside the prefix and moved into place whole, so an interrupted or failed
# run never leaves a prefix that a later run would take for complete. The paths inside the
# packages are amd64's.
[ "$(dpkg --print-architecture)" = amd64 ] \
  || fail "could not install GLFW 3.4: Debian 13's packages are fetched for amd64 only, this machine is $(dpkg --print-architecture)"
# apt knows the mirror from the package lists it fetched: a machine that never fetched any
# needs them first, which takes root.
# shellcheck disable=SC2119 # apt's own configuration
if ! mirror=$(debian_mirror); then
  update_lists "GLFW 3.4"
  # shellcheck disable=SC2119 # the same
  mirror=$(debian_mirror) || fail "could not install GLFW 3.4: apt's package lists name no Debian archive (Origin and Label \"Debian\", with main); check the sources in /etc/apt and run apt-get update"
fi
apt_dir="$root/.deps/apt"
rm -rf --one-file-system "$staging" "$apt_dir/debs"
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
rm -rf --one-file-system "$prefix"
mv "$staging" "$prefix"
