#!/usr/bin/env bash
# Checks the install the way a new user meets it, on fresh minimal Debian roots built by
# debootstrap from this machine's own mirror (minbase, plus git and sudo), with this
# repository's committed HEAD:
#   - a user with passwordless sudo runs set-up, builds, and installs with
#     `cmake --install build --prefix ~/.local`, starts ~/.local/bin/falling_sand from the home
#     folder, then runs the uninstaller: no file of the install may be left; the same with
#     `sudo cmake --install build --prefix /usr/local`;
#   - the documentation as Debian and software centres read it: the manual pages render
#     without a warning, the AppStream entry validates (`appstreamcli validate --no-net`),
#     the changelog and copyright file are sound (tests/package_files_test.bats, with this
#     release's groff and appstream);
#   - the same user installs into a prefix whose share/ is a link to another tree that
#     holds another install's command, starts the program there and uninstalls: both trees
#     are left as they were, the link and the other install's files included;
#   - a staged install, `DESTDIR=STAGE cmake --install build --prefix /usr` as packaging
#     does it, holds every shader of the build, both commands, the menu entries, icons,
#     manual pages, the AppStream entry and the copyright file, names the stage in no file,
#     passes `appstreamcli validate-tree --no-net`, and, copied into a second fresh root
#     that has only the programs' run-time libraries, runs there;
#   - trixie only: the same user builds the Debian package (cpack) at umask 002, and again
#     from a second clone at another path, and a packager's route builds it with the
#     minimal debian/ of docs/packaging.md (dpkg-buildpackage, dh) from two copies at two
#     paths in the second root, which has no Xvfb and no weston, so dh_auto_test runs the
#     tests without a display. Each way, the two builds must be byte-identical, and the
#     package must pass lintian --pedantic (Debian 13's) with no error and no warning,
#     hardening-check on every ELF file, have every folder 0755 and every file 0644 or 0755,
#     hold no uninstaller and no install record, and pass piuparts (install, remove, purge).
#     The CPack package is then installed with `apt install ./FILE.deb` into the second
#     fresh root, where none of the build's dependencies are installed; there falling_sand
#     is started from the home folder, and the package removed: none of the files `dpkg -L`
#     listed may be left;
#   - bookworm only: cpack refuses to build a package, with its reason on one line.
# The programs run in a headless session of this machine (scripts/wayland_session.sh); the
# root only gets the connection to it (WAYLAND_SOCKET), so no compositor, and none of the
# Mesa and Wayland libraries one would bring, is installed into the root to hide a missing
# dependency. Each run must print the three information lines, show a window, and exit 0
# after a click on the window's close button.
#
# Like checks/check_debian.sh, everything runs in a mount and PID namespace of its own
# (checks/fresh_root.sh): no mount reaches the host, and a kill stops everything inside. One check
# per release and checkout runs at a time: a second one refuses. The build's compiler and
# its warning count are reported. Run as root. Takes several minutes.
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

# step DIR NAME COMMAND: runs COMMAND as the user in DIR's root, from the home folder,
# logging to NAME.log; returns its status.
step() {
  local dir=$1 name=$2 command=$3
  fresh_root_step "$name" in_root "$dir" HOME="/home/$user" USER="$user" \
    setpriv --reuid="$user" --regid="$user" --init-groups bash -c "cd && $command"
}

# session_run DIR NAME COMMAND: runs COMMAND (a program on the user's PATH, or a path) as the
# user in DIR's root, from the home folder, in a headless session of this machine, and
# closes its window with a click. Passes if it printed the information lines, showed a
# window and exited 0 after the click.
session_run() {
  local dir=$1 name=$2 command=$3 out="$logs/$2"
  # Connects to the session here, then enters the root with the connection open.
  cat >"$work/$name.enter" <<EOF
#!/bin/sh
exec python3 -c '
import os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]))
fd = os.dup(s.fileno())
os.set_inheritable(fd, True)
os.execvp("chroot", ["chroot", "$dir", "/usr/bin/env", "-i",
    "PATH=/home/$user/.local/bin:/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
    "HOME=/home/$user", "USER=$user", "XDG_RUNTIME_DIR=/tmp/runtime-$user", "WAYLAND_SOCKET=%d" % fd,
    "setpriv", "--reuid=$user", "--regid=$user", "--init-groups",
    "sh", "-c", "cd && exec \"\$0\"", "$command"])'
EOF
  chmod +x "$work/$name.enter"
  in_root "$dir" install -d -m 700 -o "$user" -g "$user" "/tmp/runtime-$user"
  local result
  result=$(interruptible bash "$root/scripts/wayland_session.sh" \
             bash "$root/checks/check_desktops.sh" --inside-weston falling_sand "$out" "$out-shot" "$work/$name.enter" \
             2>"$logs/$name-session.log" || true)
  local status
  status=$(sed -n 's/^exit //p' <<<"$result")
  local lines
  lines=$(sed -n 's/^information lines //p' <<<"$result")
  rm -f "$work/$name.enter"
  if grep -q '^window ' <<<"$result" && [ "$status" = 0 ] && [ "$lines" = ok ]; then
    check ok "$name" "$command from the home folder: three information lines, a window, closed by a click, exit 0"
  else
    check fail "$name" "$command: window: $(grep -c '^window ' <<<"$result"), exit ${status:-none}, information lines $lines; stderr: $(tail -3 "$out.err" 2>/dev/null | tr '\n' ' ')"
  fi
}

# installed_in DIR PACKAGE: whether PACKAGE is installed in DIR's root, held or not.
# shellcheck disable=SC2016 # a dpkg-query field, not the shell's
installed_in() { [ "$(in_root "$1" dpkg-query -W -f='${db:Status-Status}' "$2" 2>/dev/null)" = installed ]; }

# files_in DIR PATH: the files and links under PATH in DIR's root, sorted, relative to DIR.
files_in() { (cd "$1" && find "${2#/}" \( -type f -o -type l \) 2>/dev/null | sort) || true; }

# tree_in DIR PATH: every entry under PATH in DIR's root, folders included, with its type
# (d, f, l) and a link's target, without following links; sorted, relative to DIR.
tree_in() { (cd "$1" && find "${2#/}" -printf '%y %p %l\n' 2>/dev/null | sort) || true; }

# as_user DIR COMMAND: runs COMMAND as the user in DIR's root, from the home folder, with
# its output on standard output; returns its status.
as_user() {
  interruptible in_root "$1" HOME="/home/$user" USER="$user" \
    setpriv --reuid="$user" --regid="$user" --init-groups bash -c "cd && $2"
}

# The libraries the programs need at run time beyond a minimal root, for a staged install
# (which declares no dependencies): EGL and Mesa's driver, what GLFW loads for Wayland, the
# title bar's plugin, and on trixie the archive's GLFW (bookworm's install carries its own).
runtime_packages=(libegl1 libegl-mesa0 libgl1-mesa-dri libwayland-client0 libwayland-cursor0 libwayland-egl1
  libxkbcommon0 libdecor-0-0 libdecor-0-plugin-1-cairo)
[ "$release" = trixie ] && runtime_packages+=(libglfw3)

# Both packages' builds use the commit's own time.
epoch=$(git -C "$root" log -1 --format=%ct)

# same_package NAME DEB OTHER: the two builds of one package, at different paths, are the same bytes.
same_package() {
  if cmp -s "$2" "$3"; then
    check ok "$1-reproducible" "$(basename "$2") built at two paths: identical, sha256 $(sha256sum <"$2" | cut -c1-16)"
  else
    check fail "$1-reproducible" "$2 and $3 differ"
  fi
}

# package_checks NAME DEB: what Debian asks of a package (DEB is a path in the build root):
# lintian without an error or a warning, every ELF program hardened (hardening-check),
# folders 0755 and files 0644 or 0755 owned by root, no uninstaller or install record, and
# piuparts' install, removal and purge in a fresh root.
package_checks() {
  local name=$1 deb=$2 inside=${2#"$build_root"} status=0 findings modes listed elves=()
  as_user "$build_root" "lintian --pedantic --tag-display-limit 0 $inside" >"$logs/$name-lintian.log" 2>&1 || status=$?
  # Anything but info, pedantic, note, experimental and override lines is an error or a
  # warning, or says lintian failed.
  findings=$(grep -vE '^[IPNXO]: ' "$logs/$name-lintian.log" || true)
  if [ -n "$findings" ] || [ "$status" -ne 0 ]; then
    check fail "$name-lintian" "status $status: $(tr '\n' ' ' <<<"$findings")"
  else
    check ok "$name-lintian" "--pedantic: 0 errors, 0 warnings, $(grep -c '^I: ' "$logs/$name-lintian.log") infos, $(grep -c '^P: ' "$logs/$name-lintian.log") pedantic"
  fi
  rm -rf "$build_root/tmp/unpacked" && in_root "$build_root" dpkg-deb -x "$inside" /tmp/unpacked
  mapfile -t elves < <(cd "$build_root/tmp/unpacked" && find . -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print | sed 's|^\.||')
  status=0
  [ ${#elves[@]} -gt 0 ] || status=1
  # Not checked: control-flow protection, which the programs' own code is compiled with but
  # which the linker drops because Debian 13's C start files lack it (as in /usr/bin/cmake),
  # and branch protection, which is AArch64's.
  in_root "$build_root" hardening-check --nocfprotection --nobranchprotection "${elves[@]/#//tmp/unpacked}" \
    >"$logs/$name-hardening.log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    check ok "$name-hardening" "${elves[*]}: each $(grep ': yes' "$logs/$name-hardening.log" | sed 's/^ *//; s/: yes.*//' | sort -u | paste -sd, -)"
  else
    check fail "$name-hardening" "$(grep -E ': no|^/' "$logs/$name-hardening.log" | tr '\n' ' ')"
  fi
  listed=$(dpkg-deb -c "$deb")
  modes=$(awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx)$/ || $2 != "root/root"' <<<"$listed")
  if [ -z "$modes" ]; then
    check ok "$name-modes" "$(grep -c . <<<"$listed") entries: folders 0755, files 0644 or 0755, all root's"
  else
    check fail "$name-modes" "$(awk '{ print $1, $2, $6 }' <<<"$modes" | tr '\n' ';')"
  fi
  if grep -qE '/(uninstall\.sh|installed-files)$' <<<"$listed"; then
    check fail "$name-no-uninstaller" "$(grep -oE '[^ ]*/(uninstall\.sh|installed-files)$' <<<"$listed" | tr '\n' ' ')"
  else
    check ok "$name-no-uninstaller" "neither uninstall.sh nor installed-files in it"
  fi
  if interruptible in_root "$build_root" piuparts -d "$release" -m "$mirror" "$inside" >"$logs/$name-piuparts.log" 2>&1; then
    check ok "$name-piuparts" "$(grep -m1 -oE 'PASS: .*' "$logs/$name-piuparts.log")"
  else
    check fail "$name-piuparts" "$(grep -E 'FAIL|ERROR' "$logs/$name-piuparts.log" | head -5 | tr '\n' ' ')"
  fi
}

fresh_root_prepare
fresh_root_debootstrap "$build_root" git,sudo
# The second root (the package's, the staged install's) is a copy of the fresh one, taken
# before anything is built in it.
cp -a "$build_root" "$clean_root"

for dir in "$build_root" "$clean_root"; do
  root_mount "$dir"
  fresh_root_add_user "$dir" "$user"
done
interruptible git clone -q "$root" "$build_root/home/$user/sand"
in_root "$build_root" chown -R "$user:$user" "/home/$user/sand"

# --- cmake --install into ~/.local ----------------------------------------------------------
step "$build_root" build "cd sand && bash scripts/setup.sh && cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j\$(nproc)" \
  || exit 1
say "compiler: $(in_root "$build_root" g++ --version | head -1); build warnings: $(compiler_warnings "$logs/build.log")"
# Debian's checkers, which set-up does not need: appstream (and on trixie lintian). Through
# apt, as debootstrap cannot resolve lintian's virtual dependencies.
checkers=(appstream)
[ "$release" = trixie ] && checkers+=(lintian devscripts piuparts debootstrap)
fresh_root_step checkers in_root "$build_root" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${checkers[@]}" || true

# --- the documentation as this release's tools read it ---------------------------------------
private_glfw=0
[ "$release" = bookworm ] && private_glfw=1
# Every case must run here: a case skipped for a missing tool fails the check.
if as_user "$build_root" "SAND_BUILD_DIR=\$HOME/sand/build SAND_PRIVATE_GLFW=$private_glfw bats --tap sand/tests/package_files_test.bats" \
     >"$logs/documentation.log" 2>&1 && ! grep -q '^ok .* # skip' "$logs/documentation.log"; then
  check ok documentation "every case of tests/package_files_test.bats passed"
else
  check fail documentation "$(grep -E '^not ok|^ok .* # skip' "$logs/documentation.log" | tr '\n' ' ')"
fi
before=$(files_in "$build_root" "/home/$user/.local")
if step "$build_root" local-install "cmake --install sand/build --prefix ~/.local"; then
  installed=$(files_in "$build_root" "/home/$user/.local")
  say "installed under ~/.local: $(comm -13 <(echo "$before") <(echo "$installed") | wc -l) files"
  session_run "$build_root" local-run "/home/$user/.local/bin/falling_sand"
  if step "$build_root" local-uninstall "sh ~/.local/share/falling-sand/uninstall.sh"; then
    left=$(comm -13 <(echo "$before") <(files_in "$build_root" "/home/$user/.local"))
    dirs=$(cd "$build_root/home/$user/.local" && find . -type d -name 'falling-sand*')
    if [ -z "$left" ] && [ -z "$dirs" ]; then
      check ok local-leftovers "no file and no falling-sand folder left under ~/.local"
    else
      check fail local-leftovers "left: $(echo "$left" "$dirs" | tr '\n' ' ')"
    fi
  fi
fi

# --- sudo cmake --install into /usr/local -----------------------------------------------------
before=$(files_in "$build_root" /usr/local)
if step "$build_root" system-install "sudo cmake --install sand/build --prefix /usr/local"; then
  session_run "$build_root" system-run /usr/local/bin/falling_sand
  if step "$build_root" system-uninstall "sudo sh /usr/local/share/falling-sand/uninstall.sh"; then
    left=$(comm -13 <(echo "$before") <(files_in "$build_root" /usr/local))
    dirs=$(cd "$build_root/usr/local" && find . -type d -name 'falling-sand*')
    if [ -z "$left" ] && [ -z "$dirs" ]; then
      check ok system-leftovers "no file and no falling-sand folder left under /usr/local"
    else
      check fail system-leftovers "left: $(echo "$left" "$dirs" | tr '\n' ' ')"
    fi
  fi
fi

# --- an install into a prefix whose share/ is a link -------------------------------------------
# The link goes to another tree, which holds another install's falling_sand and a file of
# the user's. The uninstall must find the prefix as given, not where share/ leads.
if step "$build_root" linked-setup "mkdir -p linked/prefix linked/other/share linked/other/bin \
     && ln -s ../other/share linked/prefix/share && echo 'another install' >linked/other/bin/falling_sand \
     && echo \"the user's\" >linked/other/share/notes"; then
  before=$(tree_in "$build_root" "/home/$user/linked")
  if step "$build_root" linked-install "cmake --install sand/build --prefix ~/linked/prefix"; then
    session_run "$build_root" linked-run "/home/$user/linked/prefix/bin/falling_sand"
    if step "$build_root" linked-uninstall "sh ~/linked/prefix/share/falling-sand/uninstall.sh"; then
      changed=$(diff <(echo "$before") <(tree_in "$build_root" "/home/$user/linked") | grep '^[<>]' || true)
      if [ -z "$changed" ]; then
        check ok linked-leftovers "both trees as before: the link, the other install's falling_sand and the user's file kept, nothing of ours left"
      else
        check fail linked-leftovers "changed (< gone, > left): $(tr '\n' ' ' <<<"$changed")"
      fi
    fi
  fi
fi

# --- a staged install, as packaging makes it ---------------------------------------------------
stage="$build_root/home/$user/stage"
if step "$build_root" staged-install "DESTDIR=\$HOME/stage cmake --install sand/build --prefix /usr"; then
  missing=()
  for path in bin/falling_sand bin/gradient_quad share/applications/falling-sand.desktop \
              share/applications/gradient-quad.desktop share/icons/hicolor/scalable/apps/falling-sand.svg \
              share/icons/hicolor/scalable/apps/gradient-quad.svg share/man/man1/falling_sand.1.gz \
              share/man/man1/gradient_quad.1.gz share/doc/falling-sand/copyright; do
    [ -f "$stage/usr/$path" ] || missing+=("$path")
  done
  for shader in "$build_root/home/$user/sand/build/shaders/"*; do
    [ -f "$stage/usr/share/falling-sand/shaders/$(basename "$shader")" ] || missing+=("shaders/$(basename "$shader")")
  done
  compgen -G "$stage/usr/share/metainfo/*.metainfo.xml" >/dev/null || missing+=("share/metainfo/*.metainfo.xml")
  naming=$(grep -rlF -- "/home/$user/stage" "$stage" | sed "s|^$stage/||" || true)
  if [ ${#missing[@]} -eq 0 ] && [ -z "$naming" ]; then
    check ok staged-files "$(files_in "$stage" /usr | wc -l) files under STAGE/usr, every shader, command, entry, icon, page, the metainfo and copyright; none names the stage"
  else
    check fail staged-files "${missing[*]:+missing: ${missing[*]}; }${naming:+naming the stage: $(tr '\n' ' ' <<<"$naming")}"
  fi
  if as_user "$build_root" "appstreamcli validate-tree --no-net ~/stage" >"$logs/staged-appstream.log" 2>&1; then
    check ok staged-appstream "appstreamcli validate-tree --no-net: $(grep -m1 'Validation was successful' "$logs/staged-appstream.log" | sed 's/^[^A-Za-z]*//')"
  else
    check fail staged-appstream "$(grep -E '^ *[EW]: ' "$logs/staged-appstream.log" | tr '\n' ' ')"
  fi
fi

if [ "$release" = trixie ]; then
  # Built at umask 002, a desktop login's, and again from a second clone elsewhere: byte for
  # byte the same. (CPack writes the umask into the modes of the .deb's ar members.)
  if step "$build_root" package "umask 002 && cd sand/build && SOURCE_DATE_EPOCH=$epoch cpack -G DEB" \
     && step "$build_root" package-again "umask 002 && git clone -q sand elsewhere/sand-copy && cd elsewhere/sand-copy \
          && cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j\$(nproc) && cd build && SOURCE_DATE_EPOCH=$epoch cpack -G DEB"; then
    deb=$(ls "$build_root/home/$user/sand/build/"*.deb | head -1)
    say "package $(basename "$deb"), Section: $(dpkg-deb -f "$deb" Section), Depends: $(dpkg-deb -f "$deb" Depends)"
    same_package cpack "$deb" "$build_root/home/$user/elsewhere/sand-copy/build/$(basename "$deb")"
    package_checks cpack "$deb"
    cp "$deb" "$clean_root/tmp/"
    debname=$(basename "$deb")
    present=()
    for p in cmake g++ gcc libglfw3-dev python3-glad libgtest-dev weston; do
      if installed_in "$clean_root" "$p"; then present+=("$p"); fi
    done
    if [ ${#present[@]} -eq 0 ]; then
      check ok clean-root "none of the build's dependencies installed"
    else
      check fail clean-root "installed: ${present[*]}"
    fi
    interruptible in_root "$clean_root" apt-get update -qq >"$logs/apt-install.log" 2>&1 || true
    if interruptible in_root "$clean_root" env DEBIAN_FRONTEND=noninteractive bash -c "cd /tmp && apt install -y ./$debname" >>"$logs/apt-install.log" 2>&1; then
      check ok apt-install "apt install ./$debname: $(grep -c '^Setting up ' "$logs/apt-install.log") packages set up"
      in_root "$clean_root" dpkg -L falling-sand >"$logs/dpkg-L.txt"
      for p in cmake g++ libglfw3-dev python3-glad weston; do
        if installed_in "$clean_root" "$p"; then
          check fail apt-install "the package pulled in the build tool $p"
        fi
      done
      session_run "$clean_root" deb-run falling_sand
      if interruptible in_root "$clean_root" env DEBIAN_FRONTEND=noninteractive apt-get purge -y falling-sand >"$logs/apt-remove.log" 2>&1; then
        left=()
        while IFS= read -r path; do
          # Folders the package shares with others (/usr/bin...) stay; its own are checked below.
          if [ -d "$clean_root$path" ] && [ ! -L "$clean_root$path" ]; then continue; fi
          if [ -e "$clean_root$path" ] || [ -L "$clean_root$path" ]; then left+=("$path"); fi
        done <"$logs/dpkg-L.txt"
        for path in /usr/share/falling-sand /usr/libexec/falling-sand /usr/lib/falling-sand; do
          if [ -e "$clean_root$path" ]; then left+=("$path"); fi
        done
        if [ ${#left[@]} -eq 0 ]; then
          check ok apt-remove "$(grep -c . "$logs/dpkg-L.txt") paths listed by dpkg -L before; no file and no folder of the package left"
        else
          check fail apt-remove "left: ${left[*]}"
        fi
      else
        check fail apt-remove "apt-get purge failed (log: $logs/apt-remove.log)"
      fi
    else
      check fail apt-install "apt install failed (log: $logs/apt-install.log)"
      tail -15 "$logs/apt-install.log" >&2
    fi
  fi
else
  # Debian 12 has no GLFW 3.4 package to depend on: the package is refused with one line.
  if interruptible in_root "$build_root" HOME="/home/$user" setpriv --reuid="$user" --regid="$user" --init-groups \
       bash -c "cd ~/sand/build && cpack -G DEB" >"$logs/package.log" 2>&1; then
    check fail package "cpack built a package on $release"
  else
    reason=$(grep 'The package is built on Debian 13' "$logs/package.log" | sed 's/^ *//' || true)
    if [ "$(grep -c . <<<"$reason")" = 1 ] && grep -q 'cmake --install instead\.$' <<<"$reason"; then
      check ok package "refused on $release, its reason on one line: $reason"
    else
      check fail package "refused, but not with its one line: $(tr '\n' ' ' <"$logs/package.log")"
    fi
  fi
fi

# --- the staged install, copied into the second fresh root --------------------------------------
if [ -d "$stage/usr" ]; then
  if fresh_root_step stage-runtime in_root "$clean_root" env DEBIAN_FRONTEND=noninteractive bash -c \
       "apt-get update -qq && apt-get install -y -q --no-install-recommends ${runtime_packages[*]}"; then
    cp -a "$stage/usr/." "$clean_root/usr/"
    session_run "$clean_root" stage-run /usr/bin/falling_sand
  fi
fi

# --- the packager's route: the minimal debian/ of docs/packaging.md, with dh -------------------
# Built twice, from copies at two paths, in the second root once nothing else needs it: it
# has no Xvfb and no weston, so dh_auto_test runs the tests there without a display. As the
# user, at umask 002, a desktop login's. dpkg-buildpackage takes SOURCE_DATE_EPOCH from
# debian/changelog.
if [ "$release" = trixie ]; then
  for copy in a/falling-sand b/c/falling-sand; do
    interruptible git clone -q "$root" "$clean_root/home/$user/$copy"
    cp -a "$clean_root/home/$user/$copy/cmake/debian" "$clean_root/home/$user/$copy/debian"
  done
  in_root "$clean_root" chown -R "$user:$user" "/home/$user/a" "/home/$user/b"
  if fresh_root_step dh-build-deps in_root "$clean_root" env DEBIAN_FRONTEND=noninteractive \
       apt-get build-dep -y -q --no-install-recommends "/home/$user/a/falling-sand" \
     && step "$clean_root" dh-build "umask 002 && ! command -v Xvfb && ! command -v weston \
          && cd a/falling-sand && dpkg-buildpackage -b -us -uc" \
     && step "$clean_root" dh-build-again "umask 002 && cd b/c/falling-sand && dpkg-buildpackage -b -us -uc"; then
    say "dh_auto_test without a display: $(grep -m1 -E '^[0-9]+% tests passed' "$logs/dh-build.log"), $(grep -c '(Skipped)' "$logs/dh-build.log") skipped"
    deb=$(ls "$clean_root/home/$user/a/falling-sand_"*.deb)
    same_package dh "$deb" "$clean_root/home/$user/b/c/$(basename "$deb")"
    cp "$deb" "$build_root/tmp/"
    package_checks dh "$build_root/tmp/$(basename "$deb")"
  fi
fi

if [ "$failures" -ne 0 ]; then
  say "$failures check(s) failed (logs in $logs)"
  exit 1
fi
say "all checks passed (logs in $logs)"
