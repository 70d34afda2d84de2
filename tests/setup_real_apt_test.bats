#!/usr/bin/env bats
# shellcheck shell=bats
# scripts/setup.sh against the real apt and dpkg, on an archive that changes between set-up's
# plan (its simulation) and its real install, as a package list update in between would do,
# and with holds on packages that are not installed. Everything is private: a local archive
# of empty packages, apt's lists, cache, state and logs, and a dpkg root of its own where
# fakedep 1.0 is installed. Whatever the archive does, set-up must never change fakedep's
# version: it installs exactly the planned versions, or it refuses in one line before dpkg
# runs and leaves the root as it was. Needs root (dpkg).

bats_require_minimum_version 1.5.0

work=$BATS_FILE_TMPDIR
# A checkout whose path has a space in it, with GLFW 3.4 as good as there.
repo="$work/a checkout"
root="$work/root"

# deb NAME VERSION [DEPENDS]: an empty package in $work/debs.
deb() {
  local dir="$work/src/$1-$2"
  mkdir -p "$dir/DEBIAN"
  printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Test <test@localhost>\nDescription: a stand-in\n' \
    "$1" "$2" >"$dir/DEBIAN/control"
  [ -z "${3:-}" ] || echo "Depends: $3" >>"$dir/DEBIAN/control"
  dpkg-deb -b --root-owner-group "$dir" "$work/debs/$1_$2_all.deb" >/dev/null
}
# archive NAME DEB...: a flat archive of those packages.
archive() {
  local dir="$work/archives/$1" d
  shift
  mkdir -p "$dir"
  for d in "$@"; do cp "$work/debs/$d.deb" "$dir/"; done
  (cd "$dir" && dpkg-scanpackages -m . /dev/null >Packages 2>/dev/null && gzip -k Packages)
}
setup_file() {
  [ "$(id -u)" -eq 0 ] || return 0
  mkdir -p "$work/bin" "$work/debs" "$repo/.deps"
  cp -r "$BATS_TEST_DIRNAME/../scripts" "$repo/"
  deb fakedep 1.0
  deb fakedep 2.0
  deb libxdo3 1.0 fakedep
  deb libxdo3 2.0 "fakedep (>= 2.0)"
  deb xdotool 1.0 libxdo3
  deb xdotool 2.0 "libxdo3, fakedep (>= 2.0)"
  # xdotool 1.0 again, with a configuration file, so that a removal leaves it in config-files.
  mkdir -p "$work/src/xdotool-1.0/etc"
  echo "setting=1" >"$work/src/xdotool-1.0/etc/xdotool.conf"
  echo /etc/xdotool.conf >"$work/src/xdotool-1.0/DEBIAN/conffiles"
  dpkg-deb -b --root-owner-group "$work/src/xdotool-1.0" "$work/debs/xdotool_1.0_all.deb" >/dev/null

  archive old fakedep_1.0_all libxdo3_1.0_all xdotool_1.0_all
  # Every package moved on; the old versions are gone.
  archive moved fakedep_2.0_all libxdo3_2.0_all xdotool_2.0_all
  # Only the dependency moved, and its new version needs a newer fakedep.
  archive dependency-moved fakedep_2.0_all libxdo3_2.0_all xdotool_1.0_all
  # A new xdotool that needs a newer fakedep, beside the old one.
  archive both fakedep_1.0_all fakedep_2.0_all libxdo3_1.0_all xdotool_1.0_all xdotool_2.0_all

  cat >"$work/apt.conf" <<EOF
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "/dev/null";
Dir::Etc::Parts "$work/apt.conf.d";
Dir::State "$work/state";
Dir::State::Lists "$work/lists";
Dir::State::status "$root/var/lib/dpkg/status";
Dir::Cache "$work/cache";
Dir::Log "$work/log";
APT::Sandbox::User "root";
Acquire::Languages "none";
DPkg::Options { "--root=$root"; "--log=$work/dpkg.log"; };
EOF
  echo "deb [trusted=yes] file:$work/archive ./" >"$work/sources.list"

  # dpkg-query: the private root's own answer for the archive's packages; every other package
  # set-up wants is installed (GLFW at 3.4).
  cat >"$work/bin/dpkg-query" <<EOF
#!/bin/bash
format="" pkg=""
for a in "\$@"; do
  case "\$a" in -f=*) format=\${a#-f=} ;; -*) ;; *) pkg=\$a ;; esac
done
case "\$pkg" in
  fakedep | libxdo3 | xdotool) exec /usr/bin/dpkg-query --admindir="$root/var/lib/dpkg" "\$@" ;;
esac
EOF
  cat >>"$work/bin/dpkg-query" <<'EOF'
version=1.0
[ "$pkg" = libglfw3-dev ] && version=3.4-3
format=${format//'${db:Status-Status}'/installed}
format=${format//'${db:Status-Want}'/install}
printf '%s' "${format//'${Version}'/$version}"
EOF
  # apt-get: the real one; right after set-up's simulation the archive becomes the case's next
  # one and the lists are updated, between set-up's two steps.
  cat >"$work/bin/apt-get" <<EOF
#!/bin/bash
for a in "\$@"; do
  if [ "\$a" = -s ]; then
    /usr/bin/apt-get "\$@"
    status=\$?
    ln -sfn "\$(cat "$work/next")" "$work/archive"
    /usr/bin/apt-get update -qq >/dev/null 2>&1
    exit \$status
  fi
done
exec /usr/bin/apt-get "\$@"
EOF
  chmod +x "$work/bin"/*
}

setup() {
  [ "$(id -u)" -eq 0 ] || skip "needs root"
}

# set_up HOLD NEXT STATUS LAST AFTER [BEFORE]: set-up against the old archive, which
# becomes NEXT after its plan, with HOLD (packages) held, ends with STATUS. LAST: a pattern
# its last line must match; AFTER: the packages installed in the private root afterwards,
# and those apt marks as installed automatically. BEFORE: dpkg's arguments for steps on the
# private root, one step after another separated by ";", before set-up runs (a package left
# unpacked, or removed with its configuration left).
set_up() {
  local hold=$1 next=$2 want_status=$3 want_last=$4 want_after=$5 before=${6:-} after auto step
  rm -rf "$root" "$work/state" "$work/lists" "$work/cache" "$work/log" "$work/apt.conf.d" "$repo/.deps/apt-output.log"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$work/state" "$work/lists/partial" \
    "$work/cache/archives/partial" "$work/log" "$work/apt.conf.d"
  : >"$root/var/lib/dpkg/status"
  dpkg --root="$root" --log="$work/dpkg.log" -i "$work/debs/fakedep_1.0_all.deb" >/dev/null
  while IFS= read -r -d ';' step; do
    # shellcheck disable=SC2086 # dpkg's arguments
    dpkg --root="$root" --log="$work/dpkg.log" $step >/dev/null 2>&1
  done <<<"${before:+$before;}"
  ln -sfn "$work/archives/old" "$work/archive"
  echo "$work/archives/$next" >"$work/next"
  APT_CONFIG="$work/apt.conf" /usr/bin/apt-get update -qq >/dev/null 2>&1
  # shellcheck disable=SC2086 # a list of packages
  [ -z "$hold" ] || APT_CONFIG="$work/apt.conf" apt-mark hold $hold >/dev/null
  run -"$want_status" env -u DEBIAN_FRONTEND PATH="$work/bin:$PATH" APT_CONFIG="$work/apt.conf" \
    bash "$repo/scripts/setup.sh" </dev/null
  [[ "${lines[-1]}" =~ $want_last ]] || { echo "the last line is not like /$want_last/"; return 1; }
  # shellcheck disable=SC2016 # dpkg-query's fields
  after=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Status} ${Package}=${Version}\n' \
    | awk '$1 == "installed" { print $2 }' | sort | paste -sd ' ')
  auto=$(APT_CONFIG="$work/apt.conf" apt-mark showauto | paste -sd ' ')
  [ -z "$auto" ] || after="$after; auto $auto"
  [ "$after" = "$want_after" ] || { echo "installed afterwards: $after, expected $want_after"; return 1; }
}

M='^setup: could not install xdotool: the archive changed after set-up planned the install'
H='held by the user \(apt-mark hold\) and not installed; set-up never changes a hold: apt-mark unhold'
D=$work/debs
#                                                                 hold     next archive      status last line                 installed afterwards
@test "the archive stays: the plan is installed"         { set_up ""       old               0 '^Setting up xdotool \(1\.0\)' "fakedep=1.0 libxdo3=1.0 xdotool=1.0; auto libxdo3"; }
@test "every package moved on: nothing installed"        { set_up ""       moved             1 "$M \\(E: Version '1\\.0' for 'xdotool' was not found\\); nothing was installed, run set-up again$" "fakedep=1.0"; }
@test "only the dependency moved: nothing installed"     { set_up ""       dependency-moved  1 "$M: apt would now change fakedep from 1\\.0 to 2\\.0, install libxdo3 2\\.0 \\(planned 1\\.0\\); nothing was installed, run set-up again$" "fakedep=1.0"; }
@test "a new version beside the planned one: the plan"   { set_up ""       both              0 '^Setting up xdotool \(1\.0\)' "fakedep=1.0 libxdo3=1.0 xdotool=1.0; auto libxdo3"; }
@test "held and not installed: refused"                  { set_up xdotool  old               1 "^setup: could not install xdotool: $H xdotool if it should be installed$" "fakedep=1.0"; }
@test "needs a held, uninstalled dependency: refused"    { set_up libxdo3  old               1 "^setup: could not install xdotool: they need libxdo3, $H libxdo3 if it should be installed$" "fakedep=1.0"; }

# xdotool in a dpkg state but installed is missing: set-up has apt finish it.
#                                                                 hold     next archive      status last line                 installed afterwards                   before
@test "left unpacked by dpkg: finished"                  { set_up ""       old               0 '^Setting up xdotool \(1\.0\)' "fakedep=1.0 libxdo3=1.0 xdotool=1.0" "-i $D/libxdo3_1.0_all.deb;--unpack $D/xdotool_1.0_all.deb"; }
# Unpacked without its dependency, the system is broken in apt's eyes: set-up never repairs
# it (apt --fix-broken might remove packages), it says so.
@test "unpacked, its dependency missing: refused"        { set_up ""       old               1 '^setup: could not install xdotool: apt cannot install them beside what is installed \(see above\)$' "fakedep=1.0" "--unpack $D/xdotool_1.0_all.deb"; }
@test "removed, its configuration left: installed"       { set_up ""       old               0 '^Setting up xdotool \(1\.0\)' "fakedep=1.0 libxdo3=1.0 xdotool=1.0" "-i $D/libxdo3_1.0_all.deb $D/xdotool_1.0_all.deb;-r xdotool"; }
