#!/usr/bin/env bash
# scripts/setup.sh against the real apt and dpkg, on an archive that changes between set-up's
# plan (its simulation) and its real install, as a package list update in between would do,
# and with holds on packages that are not installed. Everything is private: a local archive
# of empty packages, apt's lists, cache, state and logs, and a dpkg root of its own where
# fakedep 1.0 is installed. Whatever the archive does, set-up must never change fakedep's
# version: it installs exactly the planned versions, or it refuses in one line before dpkg
# runs and leaves the root as it was. Needs root (dpkg).
set -u

if [ "$(id -u)" -ne 0 ]; then
  echo "setup_real_apt_test: needs root; skipped"
  exit 77
fi

source_root=$(cd "$(dirname "$0")/.." && pwd -P)
work=$(mktemp -d /tmp/sand-setup-real-apt-test.XXXXXX) || { echo "setup_real_apt_test: cannot make a folder in /tmp"; exit 1; }
trap 'rm -rf --one-file-system "$work"' EXIT
# A checkout whose path has a space in it, with GLFW 3.4 as good as there.
repo="$work/a checkout"
mkdir -p "$work/bin" "$work/debs" "$repo/.deps"
cp -r "$source_root/scripts" "$repo/"

# deb NAME VERSION [DEPENDS]: an empty package in $work/debs.
deb() {
  local dir="$work/src/$1-$2"
  mkdir -p "$dir/DEBIAN"
  printf 'Package: %s\nVersion: %s\nArchitecture: all\nMaintainer: Test <test@localhost>\nDescription: a stand-in\n' \
    "$1" "$2" >"$dir/DEBIAN/control"
  [ -z "${3:-}" ] || echo "Depends: $3" >>"$dir/DEBIAN/control"
  dpkg-deb -b --root-owner-group "$dir" "$work/debs/$1_$2_all.deb" >/dev/null
}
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

# archive NAME DEB...: a flat archive of those packages.
archive() {
  local dir="$work/archives/$1" d
  shift
  mkdir -p "$dir"
  for d in "$@"; do cp "$work/debs/$d.deb" "$dir/"; done
  (cd "$dir" && dpkg-scanpackages -m . /dev/null >Packages 2>/dev/null && gzip -k Packages)
}
archive old fakedep_1.0_all libxdo3_1.0_all xdotool_1.0_all
# Every package moved on; the old versions are gone.
archive moved fakedep_2.0_all libxdo3_2.0_all xdotool_2.0_all
# Only the dependency moved, and its new version needs a newer fakedep.
archive dependency-moved fakedep_2.0_all libxdo3_2.0_all xdotool_1.0_all
# A new xdotool that needs a newer fakedep, beside the old one.
archive both fakedep_1.0_all fakedep_2.0_all libxdo3_1.0_all xdotool_1.0_all xdotool_2.0_all

root="$work/root"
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

failures=0
# run_case NAME HOLD NEXT STATUS LAST AFTER [BEFORE]: set-up against the old archive, which
# becomes NEXT after its plan, with HOLD (packages) held. LAST: a pattern its last line must
# match; AFTER: the packages installed in the private root afterwards, and those apt marks
# as installed automatically. BEFORE: dpkg's arguments for steps on the private root, one
# step after another separated by ";", before set-up runs (a package left unpacked, or
# removed with its configuration left).
run_case() {
  local name=$1 hold=$2 next=$3 want_status=$4 want_last=$5 want_after=$6 before=${7:-} out status last after auto
  rm -rf "$root" "$work/state" "$work/lists" "$work/cache" "$work/log" "$work/apt.conf.d" "$repo/.deps/apt-output.log"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$work/state" "$work/lists/partial" \
    "$work/cache/archives/partial" "$work/log" "$work/apt.conf.d"
  : >"$root/var/lib/dpkg/status"
  dpkg --root="$root" --log="$work/dpkg.log" -i "$work/debs/fakedep_1.0_all.deb" >/dev/null
  local step
  while IFS= read -r -d ';' step; do
    # shellcheck disable=SC2086 # dpkg's arguments
    dpkg --root="$root" --log="$work/dpkg.log" $step >/dev/null 2>&1
  done <<<"${before:+$before;}"
  ln -sfn "$work/archives/old" "$work/archive"
  echo "$work/archives/$next" >"$work/next"
  APT_CONFIG="$work/apt.conf" /usr/bin/apt-get update -qq >/dev/null 2>&1
  # shellcheck disable=SC2086 # a list of packages
  [ -z "$hold" ] || APT_CONFIG="$work/apt.conf" apt-mark hold $hold >/dev/null
  out=$(env -u DEBIAN_FRONTEND PATH="$work/bin:$PATH" APT_CONFIG="$work/apt.conf" bash "$repo/scripts/setup.sh" 2>&1 </dev/null)
  status=$?
  last=$(printf '%s\n' "$out" | tail -n 1)
  after=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Status} ${Package}=${Version}\n' \
    | awk '$1 == "installed" { print $2 }' | sort | paste -sd ' ')
  auto=$(APT_CONFIG="$work/apt.conf" apt-mark showauto | paste -sd ' ')
  [ -z "$auto" ] || after="$after; auto $auto"
  if [ "$status" -ne "$want_status" ] || ! [[ "$last" =~ $want_last ]] || [ "$after" != "$want_after" ]; then
    echo "FAIL $name: status $status (expected $want_status), installed afterwards: $after (expected $want_after)"
    echo "  last line: $last (expected /$want_last/)"
    printf '%s\n' "$out" | sed 's/^/  | /'
    failures=$((failures + 1))
  else
    echo "ok   $name: $last; installed $after"
  fi
}

M='^setup: could not install xdotool: the archive changed after set-up planned the install'
H='held by the user \(apt-mark hold\) and not installed; set-up never changes a hold: apt-mark unhold'
#        name                                      hold     next archive      status last line                 installed afterwards
run_case "the archive stays: the plan is installed" ""      old               0 '^Setting up xdotool \(1\.0\)' "fakedep=1.0 libxdo3=1.0 xdotool=1.0; auto libxdo3"
run_case "every package moved on"                 ""       moved             1 "$M \\(E: Version '1\\.0' for 'xdotool' was not found\\); nothing was installed, run set-up again$" "fakedep=1.0"
run_case "only the dependency moved"              ""       dependency-moved  1 "$M: apt would now change fakedep from 1\\.0 to 2\\.0, install libxdo3 2\\.0 \\(planned 1\\.0\\); nothing was installed, run set-up again$" "fakedep=1.0"
run_case "a new version beside the planned one"   ""       both              0 '^Setting up xdotool \(1\.0\)' "fakedep=1.0 libxdo3=1.0 xdotool=1.0; auto libxdo3"
run_case "held and not installed"                 xdotool  old               1 "^setup: could not install xdotool: $H xdotool if it should be installed$" "fakedep=1.0"
run_case "needs a held, uninstalled dependency"   libxdo3  old               1 "^setup: could not install xdotool: they need libxdo3, $H libxdo3 if it should be installed$" "fakedep=1.0"

# xdotool in a dpkg state but installed is missing: set-up has apt finish it.
D=$work/debs
#        name                                      hold     next archive      status last line                 installed afterwards                               before
run_case "left unpacked by dpkg"                   ""       old               0 '^Setting up xdotool \(1\.0\)' "fakedep=1.0 libxdo3=1.0 xdotool=1.0" "-i $D/libxdo3_1.0_all.deb;--unpack $D/xdotool_1.0_all.deb"
# Unpacked without its dependency, the system is broken in apt's eyes: set-up never repairs
# it (apt --fix-broken might remove packages), it says so.
run_case "unpacked, its dependency missing"        ""       old               1 '^setup: could not install xdotool: apt cannot install them beside what is installed \(see above\)$' "fakedep=1.0" "--unpack $D/xdotool_1.0_all.deb"
run_case "removed, its configuration left"         ""       old               0 '^Setting up xdotool \(1\.0\)' "fakedep=1.0 libxdo3=1.0 xdotool=1.0" "-i $D/libxdo3_1.0_all.deb $D/xdotool_1.0_all.deb;-r xdotool"

[ "$failures" -eq 0 ]
