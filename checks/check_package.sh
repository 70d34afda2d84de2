#!/usr/bin/env bash
# Checks the install the way a new user meets it, and on Debian 13 the Debian package, in
# fresh minimal Debian roots with this repository's committed HEAD. Each run's checks, and
# why, are in docs/checks.md ("The install and the package"). Run as root; several minutes.
#
# Usage: checks/check_package.sh bookworm|trixie [--keep]
#   --keep leaves the roots in build-package-RELEASE/. Logs go to build-package-RELEASE/logs.
set -euo pipefail

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
# shellcheck source=scripts/debian_mirror.sh
. "$root/scripts/debian_mirror.sh"
# shellcheck source=checks/fresh_root.sh
. "$root/checks/fresh_root.sh"

fresh_root_args "" "$@"
say() { echo "check_package[$release]: $*" >&2; }

work="$root/build-package-$release"
build_root="$work/build-root"
clean_root="$work/clean-root"
roots=("$build_root" "$clean_root")
logs="$work/logs"
user=sand
home="/home/$user"

# --- outside: refuse what cannot work, take the lock, enter the namespace -----------------
if ! fresh_root_in_namespace; then
  for tool in python3 weston Xvfb xdotool; do
    command -v "$tool" >/dev/null || { say "needs $tool (scripts/setup.sh installs the session's tools)"; exit 1; }
  done
  # The session's window finder and close click (checks/check_desktops.sh --inside-weston).
  # shellcheck source=scripts/lib.sh
  . "$root/scripts/lib.sh"
  build_release "$root" "$root/build" screen_probe || { say "cannot build support/screen_probe in $root/build"; exit 1; }
  fresh_root_outside "$0" "$@"
fi

# --- inside the namespace (this script is its process 1) ----------------------------------
fresh_root_inside

failures=0
check() {
  if [ "$1" = ok ]; then say "$2: ok${3:+ ($3)}"; else say "$2: FAILED${3:+: $3}"; failures=$((failures + 1)); fi
}
# check_that NAME OK_TEXT FAILED_TEXT COMMAND...: check NAME, passed if COMMAND succeeds.
check_that() { if "${@:4}"; then check ok "$1" "$2"; else check fail "$1" "$3"; fi; }

# as_user DIR COMMAND: runs COMMAND as the user in DIR's root, from the home folder.
as_user() {
  in_root "$1" HOME="$home" USER="$user" \
    setpriv --reuid="$user" --regid="$user" --init-groups bash -c "cd && $2"
}

# step DIR NAME COMMAND: as_user, logged and reported as the step NAME; returns its status.
step() { fresh_root_step "$2" as_user "$1" "$3"; }

# as_root DIR COMMAND...: COMMAND as root in DIR's root, without apt's questions.
as_root() { in_root "$1" env DEBIAN_FRONTEND=noninteractive "${@:2}"; }

# session_run DIR NAME COMMAND: COMMAND (on the user's PATH, or a path) as the user in DIR's root,
# from the home folder, in a headless session of this machine; closed by a click (docs/checks.md).
session_run() {
  local dir=$1 name=$2 command=$3 out="$logs/$2" result status lines
  # Connects to the session here, then enters the root with the connection open.
  cat >"$work/$name.enter" <<EOS
#!/usr/bin/env python3
import os, socket
s = socket.socket(socket.AF_UNIX)
s.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]))
fd = os.dup(s.fileno())
os.set_inheritable(fd, True)
os.execvp("chroot", ["chroot", "$dir", "/usr/bin/env", "-i",
    "PATH=$home/.local/bin:/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
    "HOME=$home", "USER=$user", "XDG_RUNTIME_DIR=/tmp/runtime-$user", "WAYLAND_SOCKET=%d" % fd,
    "setpriv", "--reuid=$user", "--regid=$user", "--init-groups",
    "sh", "-c", "cd && exec \"\$0\"", "$command"])
EOS
  chmod +x "$work/$name.enter"
  in_root "$dir" install -d -m 700 -o "$user" -g "$user" "/tmp/runtime-$user"
  result=$(bash "$root/scripts/wayland_session.sh" \
             bash "$root/checks/check_desktops.sh" --inside-weston falling_sand "$out" "$out-shot" "$work/$name.enter" \
             2>"$logs/$name-session.log" || true)
  rm -f "$work/$name.enter"
  status=$(sed -n 's/^exit //p' <<<"$result")
  lines=$(sed -n 's/^information lines //p' <<<"$result")
  if grep -q '^window ' <<<"$result" && [ "$status" = 0 ] && [ "$lines" = ok ]; then
    check ok "$name" "$command from the home folder: three information lines, a window, closed by a click, exit 0"
  else
    check fail "$name" "$command: window: $(grep -c '^window ' <<<"$result"), exit ${status:-none}, information lines $lines; stderr: $(tail -3 "$out.err" 2>/dev/null | tr '\n' ' ')"
  fi
}

# tree_in DIR PATH: every entry under PATH in DIR's root, folders included, with its type
# (d, f, l) and a link's target, without following links; sorted, relative to DIR.
tree_in() { (cd "$1" && find "${2#/}" -printf '%y %p %l\n' 2>/dev/null | sort) || true; }

# installed_in DIR PACKAGE...: those of PACKAGEs installed in DIR's root, held or not, on one line.
# shellcheck disable=SC2016 # dpkg-query's fields, not the shell's
installed_in() {
  in_root "$1" dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${@:2}" 2>/dev/null \
    | awk '$1 == "installed" { print $2 }' | paste -sd' ' - || true
}

# install_case NAME PREFIX SUDO [WATCHED]: install into PREFIX (as typed, ~ for the home folder),
# start, uninstall; then no file, link or falling-sand folder may be new under WATCHED (PREFIX
# by default), and for the linked prefix nothing may differ at all.
install_case() {
  local name=$1 prefix=$2 sudo=$3 at=${2/#\~/$home} before changed ok
  local watched=${4:-$at}
  before=$(tree_in "$build_root" "$watched")
  step "$build_root" "$name-install" "$sudo cmake --install sand/build --prefix $prefix" || return 0
  say "installed under $prefix: $(comm -13 <(echo "$before") <(tree_in "$build_root" "$watched") \
    | grep -c '^[fl] ') files"
  session_run "$build_root" "$name-run" "$at/bin/falling_sand"
  step "$build_root" "$name-uninstall" "$sudo sh $prefix/share/falling-sand/uninstall.sh" || return 0
  changed=$(diff <(echo "$before") <(tree_in "$build_root" "$watched") | grep '^[<>]' || true)
  if [ "$name" = linked ]; then
    ok="both trees as before: the link, the other install's falling_sand and the user's file kept, nothing of ours left"
  else
    ok="no file and no falling-sand folder left under $prefix"
    changed=$(grep -E '^> ([fl] |d .*/falling-sand[^/]* $)' <<<"$changed" || true)
  fi
  check_that "$name-leftovers" "$ok" "changed (< gone, > left): $(tr '\n' ' ' <<<"$changed")" test -z "$changed"
}

# same_package NAME DEB OTHER: the two builds of one package, at different paths, are the same bytes.
same_package() {
  check_that "$1-reproducible" "$(basename "$2") built at two paths: identical, sha256 $(sha256sum <"$2" | cut -c1-16)" \
    "$2 and $3 differ" cmp -s "$2" "$3"
}

# package_checks NAME DEB: what Debian asks of a package (DEB is a path in the build root).
package_checks() {
  local name=$1 deb=$2 inside=${2#"$build_root"} log="$logs/$1" status=0 findings listed modes found elves=()
  as_user "$build_root" "lintian --pedantic --tag-display-limit 0 $inside" >"$log-lintian.log" 2>&1 || status=$?
  # Anything but info, pedantic, note, experimental and override lines is an error or a
  # warning, or says lintian failed.
  findings=$(grep -vE '^[IPNXO]: ' "$log-lintian.log" | tr '\n' ' ' || true)
  [ "$status" -eq 0 ] || findings="status $status: $findings"
  check_that "$name-lintian" "--pedantic: 0 errors, 0 warnings, $(grep -c '^I: ' "$log-lintian.log") infos,\
 $(grep -c '^P: ' "$log-lintian.log") pedantic" "$findings" test -z "$findings"
  rm -rf "$build_root/tmp/unpacked" && in_root "$build_root" dpkg-deb -x "$inside" /tmp/unpacked
  mapfile -t elves < <(cd "$build_root/tmp/unpacked" && find . -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print | sed 's|^\.||')
  # Control-flow protection is left out (packaging.md says why), branch protection is AArch64's.
  if [ ${#elves[@]} -gt 0 ] && in_root "$build_root" hardening-check --nocfprotection --nobranchprotection \
       "${elves[@]/#//tmp/unpacked}" >"$log-hardening.log" 2>&1; then
    check ok "$name-hardening" "${elves[*]}: each $(grep ': yes' "$log-hardening.log" | sed 's/^ *//; s/: yes.*//' | sort -u | paste -sd, -)"
  else
    check fail "$name-hardening" "${#elves[@]} ELF files: $(grep -E ': no|^/' "$log-hardening.log" 2>/dev/null | tr '\n' ' ')"
  fi
  listed=$(dpkg-deb -c "$deb")
  modes=$(awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ || $2 != "root/root" { print $1, $2, $6 }' \
    <<<"$listed" | tr '\n' ';')
  check_that "$name-modes" "$(grep -c . <<<"$listed") entries: folders 0755, files 0644 or 0755, all root's" \
    "$modes" test -z "$modes"
  found=$(grep -oE '[^ ]*/(uninstall\.sh|installed-files)$' <<<"$listed" | tr '\n' ' ' || true)
  check_that "$name-no-uninstaller" "neither uninstall.sh nor installed-files in it" "$found" test -z "$found"
  if in_root "$build_root" piuparts -d "$release" -m "$mirror" "$inside" >"$log-piuparts.log" 2>&1; then
    check ok "$name-piuparts" "$(grep -m1 -oE 'PASS: .*' "$log-piuparts.log")"
  else
    check fail "$name-piuparts" "$(grep -E 'FAIL|ERROR' "$log-piuparts.log" | head -5 | tr '\n' ' ')"
  fi
}

# deb_install_remove DEB: apt installs DEB (a path on the host) into the clean root, starts
# falling_sand from the home folder, purges it: nothing dpkg -L listed, nor its own folders, stays.
deb_install_remove() {
  local debname=${1##*/} pulled path left=()
  cp "$1" "$clean_root/tmp/"
  as_root "$clean_root" apt-get update -qq >"$logs/apt-install.log" 2>&1 || true
  if ! as_root "$clean_root" bash -c "cd /tmp && apt install -y ./$debname" >>"$logs/apt-install.log" 2>&1; then
    check fail apt-install "apt install failed (log: $logs/apt-install.log)"
    tail -15 "$logs/apt-install.log" >&2
    return 0
  fi
  check ok apt-install "apt install ./$debname: $(grep -c '^Setting up ' "$logs/apt-install.log") packages set up"
  pulled=$(installed_in "$clean_root" "${build_tools[@]}")
  [ -z "$pulled" ] || check fail apt-install "the package pulled in the build tools $pulled"
  in_root "$clean_root" dpkg -L falling-sand >"$logs/dpkg-L.txt"
  session_run "$clean_root" deb-run falling_sand
  if ! as_root "$clean_root" apt-get purge -y falling-sand >"$logs/apt-remove.log" 2>&1; then
    check fail apt-remove "apt-get purge failed (log: $logs/apt-remove.log)"
    return 0
  fi
  while IFS= read -r path; do
    # Folders the package shares with others (/usr/bin...) stay; its own are checked below.
    if [ -L "$clean_root$path" ] || { [ -e "$clean_root$path" ] && [ ! -d "$clean_root$path" ]; }; then left+=("$path"); fi
  done <"$logs/dpkg-L.txt"
  for path in /usr/{share,libexec,lib}/falling-sand; do
    [ ! -e "$clean_root$path" ] || left+=("$path")
  done
  check_that apt-remove "$(grep -c . "$logs/dpkg-L.txt") paths listed by dpkg -L before; no file and no folder of the package\
 left" "left: ${left[*]}" test ${#left[@]} -eq 0
}

# What a package must not pull in, nor the clean root have before.
build_tools=(cmake g++ libglfw3-dev python3-glad weston)
# What a staged install (which declares no dependencies) needs beyond a minimal root: EGL, Mesa's
# driver, GLFW's Wayland libraries, the title bar's plugin; on trixie the archive's GLFW too.
runtime_packages=(libegl1 libegl-mesa0 libgl1-mesa-dri libwayland-client0 libwayland-cursor0 libwayland-egl1
  libxkbcommon0 libdecor-0-0 libdecor-0-plugin-1-cairo)
[ "$release" = trixie ] && runtime_packages+=(libglfw3)
# Debian's checkers, which set-up does not need. Through apt, as debootstrap cannot resolve
# lintian's virtual dependencies.
checkers=(appstream)
[ "$release" = trixie ] && checkers+=(lintian devscripts piuparts debootstrap)

fresh_root_prepare
fresh_root_debootstrap "$build_root" git,sudo
# The second root (the package's, the staged install's) is the fresh one, before any build.
cp -a "$build_root" "$clean_root"
for dir in "${roots[@]}"; do
  root_mount "$dir"
  fresh_root_add_user "$dir" "$user"
done
git clone -q "$root" "$build_root$home/sand"
in_root "$build_root" chown -R "$user:$user" "$home/sand"

# --- set-up, build, and the documentation as this release's tools read it -----------------
step "$build_root" build "cd sand && bash scripts/setup.sh && cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j\$(nproc)" \
  || exit 1
say "compiler: $(in_root "$build_root" g++ --version | head -1); build warnings: $(compiler_warnings "$logs/build.log")"
fresh_root_step checkers as_root "$build_root" apt-get install -y -q --no-install-recommends "${checkers[@]}" || true

private_glfw=0
[ "$release" = bookworm ] && private_glfw=1
# Every case must run here: a case skipped for a missing tool fails the check.
if as_user "$build_root" "SAND_BUILD_DIR=\$HOME/sand/build SAND_PRIVATE_GLFW=$private_glfw bats --tap sand/tests/package_files_test.bats" \
     >"$logs/documentation.log" 2>&1 && ! grep -q '^ok .* # skip' "$logs/documentation.log"; then
  check ok documentation "every case of tests/package_files_test.bats passed"
else
  check fail documentation "$(grep -E '^not ok|^ok .* # skip' "$logs/documentation.log" | tr '\n' ' ')"
fi

# --- cmake --install into ~/.local, /usr/local, and a prefix whose share/ is a link ---------
# shellcheck disable=SC2088 # the user's shell expands the ~
install_case local '~/.local' ""
install_case system /usr/local sudo
# The link goes to another tree, which holds another install's falling_sand and a file of
# the user's. The uninstall must find the prefix as given, not where share/ leads.
# shellcheck disable=SC2088
step "$build_root" linked-setup "mkdir -p linked/prefix linked/other/share linked/other/bin \
     && ln -s ../other/share linked/prefix/share && echo 'another install' >linked/other/bin/falling_sand \
     && echo \"the user's\" >linked/other/share/notes" && install_case linked '~/linked/prefix' "" "$home/linked"

# --- a staged install, as packaging makes it ---------------------------------------------------
stage="$build_root$home/stage"
if step "$build_root" staged-install "DESTDIR=\$HOME/stage cmake --install sand/build --prefix /usr"; then
  missing=()
  for path in bin/{falling_sand,gradient_quad} share/applications/{falling-sand,gradient-quad}.desktop \
              share/icons/hicolor/scalable/apps/{falling-sand,gradient-quad}.svg \
              share/man/man1/{falling_sand,gradient_quad}.1.gz share/doc/falling-sand/copyright \
              "$build_root$home"/sand/build/shaders/*; do
    case $path in /*) path=share/falling-sand/shaders/${path##*/} ;; esac
    [ -f "$stage/usr/$path" ] || missing+=("$path")
  done
  compgen -G "$stage/usr/share/metainfo/*.metainfo.xml" >/dev/null || missing+=("share/metainfo/*.metainfo.xml")
  naming=$(grep -rlF -- "$home/stage" "$stage" | sed "s|^$stage/||" || true)
  check_that staged-files "$(find "$stage/usr" \( -type f -o -type l \) | wc -l) files under STAGE/usr, every shader,\
 command, entry, icon, page, the metainfo and copyright; none names the stage" \
    "${missing[*]:+missing: ${missing[*]}; }${naming:+naming the stage: $(tr '\n' ' ' <<<"$naming")}" \
    test -z "${missing[*]}$naming"
  if as_user "$build_root" "appstreamcli validate-tree --no-net ~/stage" >"$logs/staged-appstream.log" 2>&1; then
    check ok staged-appstream "appstreamcli validate-tree --no-net: $(grep -m1 'Validation was successful' "$logs/staged-appstream.log" | sed 's/^[^A-Za-z]*//')"
  else
    check fail staged-appstream "$(grep -E '^ *[EW]: ' "$logs/staged-appstream.log" | tr '\n' ' ')"
  fi
fi

# --- the package: cpack's on trixie; on bookworm, which has no GLFW 3.4 to depend on, refused --
if [ "$release" = trixie ]; then
  # At umask 002, a desktop login's, as CPack writes the umask into the ar members' modes.
  epoch=$(git -C "$root" log -1 --format=%ct)
  if step "$build_root" package "umask 002 && cd sand/build && SOURCE_DATE_EPOCH=$epoch cpack -G DEB" \
     && step "$build_root" package-again "umask 002 && git clone -q sand elsewhere/sand-copy && cd elsewhere/sand-copy \
          && cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j\$(nproc) && cd build && SOURCE_DATE_EPOCH=$epoch cpack -G DEB"; then
    deb=$(ls "$build_root$home/sand/build/"*.deb | head -1)
    say "package $(basename "$deb"), Section: $(dpkg-deb -f "$deb" Section), Depends: $(dpkg-deb -f "$deb" Depends)"
    same_package cpack "$deb" "$build_root$home/elsewhere/sand-copy/build/$(basename "$deb")"
    package_checks cpack "$deb"
    present=$(installed_in "$clean_root" "${build_tools[@]}" gcc libgtest-dev)
    check_that clean-root "none of the build's dependencies installed" "installed: $present" test -z "$present"
    deb_install_remove "$deb"
  fi
elif as_user "$build_root" "cd sand/build && cpack -G DEB" >"$logs/package.log" 2>&1; then
  check fail package "cpack built a package on $release"
else
  reason=$(grep 'The package is built on Debian 13' "$logs/package.log" | sed 's/^ *//' || true)
  if [ "$(grep -c . <<<"$reason")" = 1 ] && grep -q 'cmake --install instead\.$' <<<"$reason"; then
    check ok package "refused on $release, its reason on one line: $reason"
  else
    check fail package "refused, but not with its one line: $(tr '\n' ' ' <"$logs/package.log")"
  fi
fi

# --- the staged install, copied into the second fresh root --------------------------------------
if [ -d "$stage/usr" ] && fresh_root_step stage-runtime as_root "$clean_root" bash -c \
     "apt-get update -qq && apt-get install -y -q --no-install-recommends ${runtime_packages[*]}"; then
  cp -a "$stage/usr/." "$clean_root/usr/"
  session_run "$clean_root" stage-run /usr/bin/falling_sand
fi

# --- the packager's route: the minimal debian/ of docs/packaging.md, with dh -------------------
# In the second root once nothing else needs it: without Xvfb and weston there, dh_auto_test
# runs the tests without a display. dpkg-buildpackage takes SOURCE_DATE_EPOCH from debian/changelog.
if [ "$release" = trixie ]; then
  for copy in a/falling-sand b/c/falling-sand; do
    git clone -q "$root" "$clean_root$home/$copy"
    cp -a "$clean_root$home/$copy/cmake/debian" "$clean_root$home/$copy/debian"
  done
  in_root "$clean_root" chown -R "$user:$user" "$home/a" "$home/b"
  if fresh_root_step dh-build-deps as_root "$clean_root" \
       apt-get build-dep -y -q --no-install-recommends "$home/a/falling-sand" \
     && step "$clean_root" dh-build "umask 002 && ! command -v Xvfb && ! command -v weston \
          && cd a/falling-sand && dpkg-buildpackage -b -us -uc" \
     && step "$clean_root" dh-build-again "umask 002 && cd b/c/falling-sand && dpkg-buildpackage -b -us -uc"; then
    say "dh_auto_test without a display: $(grep -m1 -E '^[0-9]+% tests passed' "$logs/dh-build.log"), $(grep -c '(Skipped)' "$logs/dh-build.log") skipped"
    deb=$(ls "$clean_root$home/a/falling-sand_"*.deb)
    same_package dh "$deb" "$clean_root$home/b/c/$(basename "$deb")"
    cp "$deb" "$build_root/tmp/"
    package_checks dh "$build_root/tmp/$(basename "$deb")"
  fi
fi

[ "$failures" -eq 0 ] || { say "$failures check(s) failed (logs in $logs)"; exit 1; }
say "all checks passed (logs in $logs)"
