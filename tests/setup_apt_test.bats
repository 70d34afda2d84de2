#!/usr/bin/env bats
# shellcheck shell=bats
# scripts/setup.sh against stand-ins for id, sudo, dpkg-query, apt-cache and apt-get, so that
# every answer apt and sudo can give is one table row away and nothing on this machine is
# installed or locked. Each case checks the exit status, the last line, which apt-get calls
# were made (and with what environment, after sudo), and that a failed set-up never got as
# far as dpkg. The stand-in apt-get runs set-up's hook the way apt does before dpkg, with
# what it would unpack, so an archive that changes between the plan and the install is a
# row too (tests/setup_real_apt_test.bats does that against the real apt). Needs no root.

bats_require_minimum_version 1.5.0

work=$BATS_FILE_TMPDIR
# A checkout whose path has a space in it.
repo="$work/a checkout"
# The stand-ins read the case from files: sudo resets the environment, as the real one does.
case_dir="$work/case"

setup_file() {
  mkdir -p "$work/bin" "$repo"
  cp -r "$BATS_TEST_DIRNAME/../scripts" "$repo/"
  # id: the uid the case chooses; everything else from the real id.
  cat >"$work/bin/id" <<EOF
#!/bin/bash
[ "\$*" = "-u" ] && { cat "$case_dir/uid"; exit 0; }
exec /usr/bin/id "\$@"
EOF
  # sudo: refuses like sudo does, or runs the command with a reset environment plus the
  # VAR=value words in front of it, and SUDO_USER, as the real one sets it.
  cat >"$work/bin/sudo" <<EOF
#!/bin/bash
if [ -e "$case_dir/sudo-refuses" ]; then
  echo "sudo: a password is required" >&2
  exit 1
fi
vars=()
while [[ "\$1" == *=* ]]; do vars+=("\$1"); shift; done
exec env -i PATH="$work/bin:/usr/bin:/bin" SUDO_USER=someone "\${vars[@]}" "\$@"
EOF
  # dpkg-query: every package installed at 1.0 (libglfw3-dev at the case's glfw-installed,
  # 3.4-3 unless it says otherwise), but those listed in missing are not, those listed in
  # states ("package state") are in that dpkg state, and those listed in held have a hold on
  # them: installed, or (if also missing) not installed.
  cat >"$work/bin/dpkg-query" <<EOF
#!/bin/bash
format="" pkg=""
for a in "\$@"; do
  case "\$a" in -f=*) format=\${a#-f=} ;; -W) ;; -*) ;; *) pkg=\$a ;; esac
done
version=1.0 want=install status=installed
[ "\$pkg" = libglfw3-dev ] && version=\$(cat "$case_dir/glfw-installed")
grep -qxF "\$pkg" "$case_dir/held" && want=hold
state=\$(awk -v p="\$pkg" '\$1 == p { print \$2 }' "$case_dir/states")
[ -z "\$state" ] || status=\$state
if grep -qxF "\$pkg" "$case_dir/missing"; then
  if [ "\$want" != hold ]; then
    echo "dpkg-query: no packages found matching \$pkg" >&2
    exit 1
  fi
  status=not-installed version=""
fi
format=\${format//'\${db:Status-Status}'/\$status}
format=\${format//'\${db:Status-Want}'/\$want}
format=\${format//'\${Status}'/"\$want ok \$status"}
printf '%s' "\${format//'\${Version}'/\$version}"
EOF
  # apt-cache policy: a candidate for every package but those the archive lacks (libglfw3-dev
  # at the case's glfw-candidate).
  cat >"$work/bin/apt-cache" <<EOF
#!/bin/bash
pkg=\${!#}
candidate=2.0
[ "\$pkg" = libglfw3-dev ] && candidate=\$(cat "$case_dir/glfw-candidate")
grep -qxF "\$pkg" "$case_dir/lacking" && candidate="(none)"
printf '%s:\n  Installed: (none)\n  Candidate: %s\n' "\$pkg" "\$candidate"
EOF
  # apt-get: logs each call with DEBIAN_FRONTEND, after "sudo" when sudo started it.
  # indextargets: the mirror, once an update fetched lists when the case has none at first
  # (no-lists), never with no-mirror. Calls on
  # set-up's own apt configuration in .deps (Debian 13's GLFW) update nothing and download
  # two small GLFW 3.4 packages. update: a held lock fails it the way apt does;
  # an archive it cannot reach or read gives apt's own lines. A simulation plans the packages
  # asked for plus the case's extra lines, or fails on an unmet dependency. A real install
  # prints the names asked for; before it "runs dpkg" (touches unpacked) it feeds what it would
  # unpack (those asked for at their versions, plus the case's extra lines) to the hook named
  # with -o DPkg::Pre-Install-Pkgs, in protocol version 2 when asked for it, else version 1,
  # as apt does, and stops as apt does when the hook fails.
  cat >"$work/bin/apt-get" <<EOF
#!/bin/bash
echo "\${SUDO_USER:+sudo }DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-} \$*" >>"$case_dir/calls"
if [[ "\$*" == *"/.deps/apt/sources.list "* ]]; then
  [[ "\$*" != *" download "* ]] || cp "$work/glfw-debs"/*.deb .
  exit 0
fi
lock() {
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
}
simulate="" command="" option="" hook="" v2_tool="" names=()
for a in "\$@"; do
  if [ -n "\$option" ]; then
    case "\$a" in
      DPkg::Pre-Install-Pkgs::=*) hook=\${a#*::=} ;;
      DPkg::Tools::Options::*::Version=2) v2_tool=\${a#DPkg::Tools::Options::} v2_tool=\${v2_tool%::Version=2} ;;
    esac
    option=""
    continue
  fi
  case "\$a" in
    -o) option=yes ;;
    -s) simulate=yes ;;
    update | install | indextargets) command=\$a ;;
    -*) ;;
    *) names+=("\$a") ;;
  esac
done
case "\$command" in
  indextargets)
    # The mirror, from lists an update fetched (a machine without lists knows none).
    [ -e "$case_dir/no-lists" ] && ! [ -e "$case_dir/lists-fetched" ] && exit 0
    [ -e "$case_dir/no-mirror" ] || echo "http://mirror.example/debian/"
    exit 0 ;;
  update)
    [ -e "$case_dir/locked" ] && lock
    : >"$case_dir/lists-fetched"
    if [ -e "$case_dir/unreachable" ]; then
      echo "Err:1 http://127.0.0.1:9/debian bookworm InRelease"
      echo "  Could not connect to 127.0.0.1:9 (127.0.0.1). - connect (111: Connection refused)"
      echo "Err:2 http://127.0.0.1:9/debian-security bookworm-security InRelease"
      echo "  Could not connect to 127.0.0.1:9 (127.0.0.1). - connect (111: Connection refused)"
      echo "W: Failed to fetch http://127.0.0.1:9/debian/dists/bookworm/InRelease  Could not connect to 127.0.0.1:9 (127.0.0.1). - connect (111: Connection refused)" >&2
      echo "W: Failed to fetch http://127.0.0.1:9/debian-security/dists/bookworm-security/InRelease  Could not connect to 127.0.0.1:9 (127.0.0.1). - connect (111: Connection refused)" >&2
      echo "W: Some index files failed to download. They have been ignored, or old ones used instead." >&2
    fi
    if [ -e "$case_dir/update-warning" ]; then
      echo "W: GPG error: http://127.0.0.1:9/debian bookworm InRelease: The following signatures couldn't be verified because the public key is not available: NO_PUBKEY 0123456789ABCDEF" >&2
    fi
    if [ -e "$case_dir/update-error" ]; then
      echo "E: The repository 'http://127.0.0.1:9/debian bookworm Release' does not have a Release file." >&2
      exit 100
    fi
    exit 0 ;;
  install)
    if [ -n "\$simulate" ]; then
      if [ -e "$case_dir/unmet" ]; then
        echo "The following packages have unmet dependencies:"
        echo " \${names[0]} : Depends: libxdo3 (= 1:3.20160805.1-5) but it is not going to be installed"
        echo "E: Unable to correct problems, you have held broken packages." >&2
        exit 100
      fi
      for a in "\${names[@]}"; do echo "Inst \$a (2.0 Debian:12 [amd64])"; done
      cat "$case_dir/plan-extra"
      exit 0
    fi
    [ -e "$case_dir/locked" ] && lock
    [ -e "$case_dir/slow" ] && sleep 30
    echo "The following NEW packages will be installed:"
    echo "  \${names[-1]%%=*}"
    if [ -e "$case_dir/version-gone" ]; then
      echo "E: Version '2.0' for '\${names[0]%%=*}' was not found" >&2
      exit 100
    fi
    if [ -e "$case_dir/fetch-fails" ]; then
      echo "E: Failed to fetch http://127.0.0.1:9/debian/pool/main/x/\${names[0]%%=*}/\${names[0]%%=*}_2.0_amd64.deb  Could not connect to 127.0.0.1:9 (127.0.0.1). - connect (111: Connection refused)" >&2
      echo "E: Unable to fetch some archives, maybe run apt-get update or try with --fix-missing?" >&2
      exit 100
    fi
    unpack=()
    for a in "\${names[@]}"; do
      version=2.0
      [[ "\$a" == *=* ]] && version=\${a#*=}
      unpack+=("\${a%%=*} - < \$version /var/cache/apt/archives/\${a%%=*}_\${version}_amd64.deb")
    done
    mapfile -t -O \${#unpack[@]} unpack <"$case_dir/unpack-extra"
    if [ -n "\$hook" ]; then
      {
        if [ "\$v2_tool" = "\${hook%% *}" ]; then
          printf 'VERSION 2\nAPT::Architecture=amd64\nDPkg::Pre-Install-Pkgs::=%s\n\n' "\$hook"
          printf '%s\n' "\${unpack[@]}"
          for u in "\${unpack[@]}"; do set -- \$u; echo "\$1 \$2 \$3 \$4 **CONFIGURE**"; done
        else
          for u in "\${unpack[@]}"; do echo "\${u##* }"; done
        fi
      } | sh -c "\$hook" || {
        echo "E: Sub-process \$hook returned an error code (1)" >&2
        echo "E: Failure running script \$hook" >&2
        exit 100
      }
    fi
    for u in "\${unpack[@]}"; do echo "Unpacking \$u" >>"$case_dir/unpacked"; done
    exit 0 ;;
esac
exit 0
EOF
  chmod +x "$work/bin"/*
  # Debian 13's GLFW packages as the stand-in apt-get downloads them: what set-up checks.
  for p in libglfw3 libglfw3-dev; do
    mkdir -p "$work/glfw-src/$p/DEBIAN" "$work/glfw-debs"
    printf 'Package: %s\nVersion: 3.4-3\nArchitecture: amd64\nMaintainer: Test <test@localhost>\nDescription: a stand-in\n' \
      "$p" >"$work/glfw-src/$p/DEBIAN/control"
  done
  mkdir -p "$work/glfw-src/libglfw3-dev/usr/lib/x86_64-linux-gnu/cmake/glfw3"
  : >"$work/glfw-src/libglfw3-dev/usr/lib/x86_64-linux-gnu/cmake/glfw3/glfw3Config.cmake"
  for p in libglfw3 libglfw3-dev; do
    dpkg-deb -b --root-owner-group "$work/glfw-src/$p" "$work/glfw-debs/${p}_3.4-3_amd64.deb" >/dev/null
  done
  # For a machine without sudo: the stand-ins but sudo, and the system's commands but sudo.
  mkdir -p "$work/bin-nosudo" "$work/sys"
  find "$work/bin" -mindepth 1 ! -name sudo -exec ln -s -t "$work/bin-nosudo" {} +
  for d in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
    # A name already linked (from a folder earlier on the list, or the same one through a
    # merged /usr) stays.
    [ ! -d "$d" ] || find "$d" -maxdepth 1 -mindepth 1 ! -name sudo -exec ln -s -t "$work/sys" {} + 2>/dev/null || true
  done
}

# new_case UID MISSING HELD LACKING FLAGS: the stand-ins' answers for one case, and PATH
# for set-up ($path).
#   MISSING: not installed (held too: held and not installed). LACKING: no candidate.
#   FLAGS: words among sudo-refuses, no-sudo, locked, upgrade, remove; unreachable,
#   update-error, update-warning (apt-get update's answers); unmet (the simulation fails on a
#   dependency, libxdo3); fetch-fails, version-gone, slow (the install's answers); dep (the
#   plan adds libxdo3 2.0); dep-moved, upgrade-moved (the archive changed after the plan:
#   the install would unpack libxdo3 2.1, or upgrade libc6); glfw33 (Debian 12: GLFW 3.3.8
#   installed and in the archive; else libglfw3-dev is at 3.4-3, and in the archive at 3.4-3
#   when it is missing, as on Debian 13); state:PACKAGE=STATE (PACKAGE is in that dpkg state);
#   no-lists (apt has fetched no lists yet), no-mirror (no Debian archive in them).
new_case() {
  local uid=$1 missing=$2 held=$3 lacking=$4 flags=$5 f
  rm -rf "$case_dir" "$repo/.deps"
  mkdir -p "$case_dir"
  echo "$uid" >"$case_dir/uid"
  # shellcheck disable=SC2086 # lists of packages
  printf '%s\n' $missing >"$case_dir/missing"
  # shellcheck disable=SC2086 # the same
  printf '%s\n' $held >"$case_dir/held"
  # shellcheck disable=SC2086 # the same
  printf '%s\n' $lacking >"$case_dir/lacking"
  : >"$case_dir/plan-extra"
  : >"$case_dir/unpack-extra"
  : >"$case_dir/calls"
  : >"$case_dir/states"
  echo 3.4-3 >"$case_dir/glfw-installed"
  echo 3.4-3 >"$case_dir/glfw-candidate"
  path="$work/bin:$PATH"
  for f in $flags; do
    case "$f" in
      upgrade) echo "Inst libc6 [2.36-9] (2.36-9+deb12u9 Debian:12.9/stable [amd64])" >>"$case_dir/plan-extra" ;;
      remove) echo "Remv libgl1-amber-dri [21.3.9-1]" >>"$case_dir/plan-extra" ;;
      dep)
        echo "Inst libxdo3 (2.0 Debian:12 [amd64])" >>"$case_dir/plan-extra"
        echo "libxdo3 - < 2.0 /var/cache/apt/archives/libxdo3_2.0_amd64.deb" >>"$case_dir/unpack-extra" ;;
      dep-moved) echo "libxdo3 - < 2.1 /var/cache/apt/archives/libxdo3_2.1_amd64.deb" >"$case_dir/unpack-extra" ;;
      upgrade-moved) echo "libc6 2.36-9 < 2.36-9+deb12u9 /var/cache/apt/archives/libc6_2.36-9+deb12u9_amd64.deb" >>"$case_dir/unpack-extra" ;;
      no-sudo) path="$work/bin-nosudo:$work/sys" ;;
      state:*) f=${f#state:}; echo "${f%%=*} ${f#*=}" >>"$case_dir/states" ;;
      glfw33) echo 3.3.8-1 >"$case_dir/glfw-installed"; echo 3.3.8-1 >"$case_dir/glfw-candidate" ;;
      *) : >"$case_dir/$f" ;;
    esac
  done
}

# apt_calls: the stand-in apt-get's calls so far, shown with a failed case's output.
apt_calls() { sed 's/^/apt-get /' "$case_dir/calls"; }

# set_up UID MISSING HELD LACKING FLAGS STATUS LAST CALLS: set-up in the case new_case
# makes ends with STATUS. LAST: a pattern the last line must match. CALLS: a pattern every
# apt-get call, joined by ";", must match ("" for no call at all). A set-up that fails must
# not have reached dpkg; one that installs must have.
set_up() {
  local want_status=$6 want_last=$7 want_calls=$8 last calls
  new_case "$1" "$2" "$3" "$4" "$5"
  run env -u DEBIAN_FRONTEND PATH="$path" bash "$repo/scripts/setup.sh" </dev/null
  apt_calls
  last=$(printf '%s\n' "$output" | tail -n 1)
  calls=$(paste -sd ';' "$case_dir/calls")
  [ "$status" -eq "$want_status" ] || { echo "status $status, expected $want_status"; return 1; }
  [[ "$last" =~ $want_last ]] || { echo "the last line does not match /$want_last/"; return 1; }
  [[ "$calls" =~ ^${want_calls}$ ]] || { echo "the apt-get calls do not match /^$want_calls\$/"; return 1; }
  if [ "$status" -ne 0 ] && [ -e "$case_dir/unpacked" ]; then
    echo "it failed after dpkg had unpacked: $(paste -sd ',' "$case_dir/unpacked")"
    return 1
  fi
  if [ "$status" -eq 0 ] && [[ "$calls" == *" install -y "* ]] && ! [ -e "$case_dir/unpacked" ]; then
    echo "it succeeded but dpkg never ran"
    return 1
  fi
}

# Asked for its usage, or given an argument it does not take, set-up prints its usage and
# starts nothing: no apt, no sudo, not even its folder in the checkout.
# usage_of ARGS STATUS: set-up with ARGS (words) ends with STATUS, its usage last.
usage_of() {
  new_case 1000 xdotool "" "" ""
  # shellcheck disable=SC2086 # the case's words
  run -"$2" env -u DEBIAN_FRONTEND PATH="$path" bash "$repo/scripts/setup.sh" $1 </dev/null
  apt_calls
  [[ "${lines[-1]}" == "usage: $repo/scripts/setup.sh"* ]] || { echo "its last line is not its usage"; return 1; }
  [ ! -s "$case_dir/calls" ] || { echo "it called apt-get"; return 1; }
  [ ! -e "$repo/.deps" ] || { echo "it made .deps"; return 1; }
}

# The real install: held to the plan by apt's hook, the missing packages at the planned versions.
# shellcheck disable=SC2016 # the hook as apt gets it, unexpanded
I='DEBIAN_FRONTEND=noninteractive -o DPkg::Pre-Install-Pkgs::=bash "\$SETUP_PLAN_CHECK" -o DPkg::Tools::Options::bash::Version=2 install -y -q --no-install-recommends --no-upgrade --no-remove'
U='DEBIAN_FRONTEND=noninteractive update -q'
S='DEBIAN_FRONTEND= -s -q install --no-install-recommends'
# The same as a user: through sudo.
SU="sudo $U" SI="sudo $I"
#     name                                        uid  missing         held     lacking  flags         status last line                                                       apt-get calls
@test "all there: nothing to do"          { set_up 0   ""              ""       ""       ""            0 '^$'                                                                   ''; }
@test "a held package counts as installed" { set_up 1000 ""            "weston" ""       ""            0 '^$'                                                                   ''; }
@test "root installs what is missing"     { set_up 0   "xdotool"       ""       ""       ""            0 '^  xdotool$'                                                          "$U;$S xdotool;$I xdotool=2\.0"; }
@test "DEBIAN_FRONTEND passes sudo"       { set_up 1000 "xdotool weston" ""     ""       ""            0 '^  xdotool$'                                                          "$SU;$S weston xdotool;$SI weston=2\.0 xdotool=2\.0"; }
@test "sudo refused"                      { set_up 1000 "xdotool"      ""       ""       "sudo-refuses" 1 '^setup: could not install xdotool: sudo refused \(sudo: a password is required\)' ''; }
@test "apt lock held"                     { set_up 0   "xdotool"       ""       ""       "locked"      1 "^setup: could not install xdotool: apt is busy, another process holds its lock \\(Could not get lock" "$U"; }
@test "package the archive lacks"         { set_up 0   "xdotool weston" ""      "weston" ""            1 "^setup: could not install weston: not found in this machine's package archive$" "$U"; }
@test "would upgrade an installed package" { set_up 0  "xdotool"       ""       ""       "upgrade"     1 '^setup: installing xdotool would also upgrade libc6, which set-up never does' "$U;$S xdotool"; }
@test "would remove an installed package" { set_up 0   "xdotool"       ""       ""       "remove"      1 '^setup: installing xdotool would also remove libgl1-amber-dri, which set-up never does' "$U;$S xdotool"; }
@test "would upgrade one and remove one"  { set_up 1000 "xdotool"      ""       ""       "remove upgrade" 1 '^setup: installing xdotool would also upgrade libc6 and remove libgl1-amber-dri,' "$SU;$S xdotool"; }

# Each cause of a failure named in the last line: sudo, the archive, a hold.
F='Failed to fetch http://127\.0\.0\.1:9/debian'
C='Could not connect to 127\.0\.0\.1:9 \(127\.0\.0\.1\)\. - connect \(111: Connection refused\)'
#     name                                          uid  missing        held      lacking          flags                   status last line    apt-get calls
@test "no sudo, not root"                   { set_up 1000 "xdotool"     ""        ""               "no-sudo"                1 '^setup: could not install xdotool: not root, and sudo is not installed; run set-up as root$' ''; }
@test "archive unreachable, no lists"       { set_up 0   "xdotool weston" ""      "xdotool weston" "unreachable"            1 "^setup: could not install weston xdotool: the package archive could not be reached \\(W: $F/dists/bookworm/InRelease $C; 1 more failed\\); check the network and the sources in /etc/apt, then run set-up again$" "$U"; }
@test "archive unreadable (an error)"       { set_up 0   "xdotool"      ""        "xdotool"        "update-error"           1 "^setup: could not install xdotool: apt-get update could not read the package archive \\(E: The repository 'http://127\\.0\\.0\\.1:9/debian bookworm Release' does not have a Release file\\.\\)$" "$U"; }
@test "archive unreadable (a warning)"      { set_up 0   "xdotool"      ""        "xdotool"        "update-warning"         1 "^setup: could not install xdotool: not found in this machine's package archive \\(apt-get update warned: W: GPG error: http://127\\.0\\.0\\.1:9/debian bookworm InRelease: The following signatures couldn't be verified because the public key is not available: NO_PUBKEY 0123456789ABCDEF\\)$" "$U"; }
@test "archive unreachable, packages cached" { set_up 0  "xdotool"      ""        ""               "unreachable"            0 '^  xdotool$' "$U;$S xdotool;$I xdotool=2\.0"; }
@test "archive unreachable at the download" { set_up 0   "xdotool"      ""        ""               "unreachable fetch-fails" 1 "^setup: could not install xdotool: the package archive could not be reached \\(E: $F/pool/main/x/xdotool/xdotool_2\\.0_amd64\\.deb $C\\); check the network" "$U;$S xdotool;$I xdotool=2\.0"; }
@test "held and not installed"              { set_up 1000 "xdotool"     "xdotool" ""               ""                       1 '^setup: could not install xdotool: held by the user \(apt-mark hold\) and not installed; set-up never changes a hold: apt-mark unhold xdotool if it should be installed$' ''; }
@test "needs a held, uninstalled package"   { set_up 1000 "xdotool libxdo3" "libxdo3" ""           "unmet"                  1 '^setup: could not install xdotool: they need libxdo3, held by the user \(apt-mark hold\) and not installed; set-up never changes a hold: apt-mark unhold libxdo3 if it should be installed$' "$SU;$S xdotool"; }
@test "an unmet dependency, nothing held"   { set_up 1000 "xdotool"     ""        ""               "unmet"                  1 '^setup: could not install xdotool: apt cannot install them beside what is installed \(see above\)$' "$SU;$S xdotool"; }

# The archive between the plan and the install: only the plan gets unpacked, else nothing.
M='^setup: could not install xdotool: the archive changed after set-up planned the install'
#     name                                          uid  missing        held      lacking          flags                   status last line    apt-get calls
@test "a new dependency, as planned"        { set_up 0   "xdotool"      ""        ""               "dep"                    0 '^  xdotool$' "$U;$S xdotool;$I xdotool=2\.0"; }
@test "moved: a dependency's version"       { set_up 0   "xdotool"      ""        ""               "dep dep-moved"          1 "$M: apt would now install libxdo3 2\\.1 \\(planned 2\\.0\\); nothing was installed, run set-up again$" "$U;$S xdotool;$I xdotool=2\.0"; }
@test "moved: an upgrade of an installed one" { set_up 1000 "xdotool"   ""        ""               "dep upgrade-moved"      1 "$M: apt would now change libc6 from 2\\.36-9 to 2\\.36-9\\+deb12u9; nothing was installed" "$SU;$S xdotool;$SI xdotool=2\.0"; }
@test "moved: the planned version is gone"  { set_up 0   "xdotool"      ""        ""               "version-gone"           1 "$M \\(E: Version '2\\.0' for 'xdotool' was not found\\); nothing was installed, run set-up again$" "$U;$S xdotool;$I xdotool=2\.0"; }

# A package in any dpkg state but fully installed is missing: dpkg stopped part way through
# it, or it was removed and only its configuration files are left.
#     name                                          uid  missing held      lacking flags                          status last line  apt-get calls
@test "unpacked, never configured"          { set_up 0   ""      ""        ""      "state:xdotool=unpacked"        0 '^  xdotool$' "$U;$S xdotool;$I xdotool=2\.0"; }
@test "half-configured"                     { set_up 0   ""      ""        ""      "state:xdotool=half-configured" 0 '^  xdotool$' "$U;$S xdotool;$I xdotool=2\.0"; }
@test "half-installed"                      { set_up 1000 ""     ""        ""      "state:weston=half-installed"   0 '^  weston$'  "$SU;$S weston;$SI weston=2\.0"; }
@test "triggers still awaited"              { set_up 0   ""      ""        ""      "state:weston=triggers-awaited" 0 '^  weston$'  "$U;$S weston;$I weston=2\.0"; }
@test "removed, its configuration left"     { set_up 0   ""      ""        ""      "state:xdotool=config-files"    0 '^  xdotool$' "$U;$S xdotool;$I xdotool=2\.0"; }
@test "held, only its configuration left"   { set_up 1000 ""     "xdotool" ""      "state:xdotool=config-files"    1 '^setup: could not install xdotool: held by the user \(apt-mark hold\) and not installed' ''; }

# GLFW 3.4: Debian 12 never has it, so set-up fetches Debian 13's into .deps on its own apt
# configuration, which needs no root; only packages for the system need apt as root, and
# only they need fresh lists. On Debian 13 the archive's own is installed.
P='DEBIAN_FRONTEND= -o Dir::Etc::SourceList=[^;]*/\.deps/apt/sources\.list [^;]* update -qq'
D='DEBIAN_FRONTEND= -o Dir::Etc::SourceList=[^;]*/\.deps/apt/sources\.list [^;]* download libglfw3 libglfw3-dev'
X='DEBIAN_FRONTEND= indextargets [^;]*'
G='^setup: fetching GLFW 3\.4 from Debian 13 into .*/a checkout/\.deps/glfw$'
#     name                                               uid  missing        held lacking flags    status last line apt-get calls
@test "Debian 12, nothing missing: no sudo"      { set_up 1000 ""            ""   ""      "glfw33" 0 "$G" "$X;$P;$D"; }
@test "Debian 12, nothing missing, as root"      { set_up 0    ""            ""   ""      "glfw33" 0 "$G" "$X;$P;$D"; }
@test "Debian 12, a package missing as well"     { set_up 1000 "xdotool"     ""   ""      "glfw33" 0 "$G" "$SU;$S xdotool;$SI xdotool=2\.0;$X;$P;$D"; }
@test "Debian 13: the archive's GLFW 3.4"        { set_up 1000 "libglfw3-dev" ""  ""      ""       0 '^  libglfw3-dev$' "$SU;$S libglfw3-dev;$SI libglfw3-dev=2\.0"; }
@test "Debian 13: GLFW 3.4 left half-configured" { set_up 0    ""            ""   ""      "state:libglfw3-dev=half-configured" 0 '^  libglfw3-dev$' "$U;$S libglfw3-dev;$I libglfw3-dev=2\.0"; }
# The mirror comes from apt's lists: a machine that never fetched any fetches them first.
@test "Debian 12, no lists fetched yet"          { set_up 1000 ""            ""   ""      "glfw33 no-lists" 0 "$G" "$X;$SU;$X;$P;$D"; }
@test "Debian 12, no lists, sudo refused"        { set_up 1000 ""            ""   ""      "glfw33 no-lists sudo-refuses" 1 '^setup: could not install GLFW 3\.4: sudo refused \(sudo: a password is required\)' "$X"; }
@test "Debian 12, no Debian archive in the lists" { set_up 0   ""            ""   ""      "glfw33 no-mirror" 1 "^setup: could not install GLFW 3\.4: apt's package lists name no Debian archive" "$X;$U;$X"; }

#                                                                  arguments     status
@test "setup.sh --help: its usage, status 0"              { usage_of "--help"      0; }
@test "setup.sh -h: its usage, status 0"                  { usage_of "-h"          0; }
@test "setup.sh --bogus: its usage, status 2"             { usage_of "--bogus"     2; }
@test "setup.sh install now: its usage, status 2"         { usage_of "install now" 2; }

# Two set-ups of one checkout take turns: while another holds .deps/setup.lock, set-up says
# it waits and does nothing; once the lock is free it goes on.
@test "a second set-up waits for the first and then installs" {
  new_case 0 xdotool "" "" ""
  mkdir -p "$repo/.deps"
  exec 7>>"$repo/.deps/setup.lock"
  flock 7
  # Without this test's own descriptor 7, which holds the lock, nor bats' 3.
  env -u DEBIAN_FRONTEND PATH="$path" bash "$repo/scripts/setup.sh" >"$work/second.log" 2>&1 </dev/null 7>&- 3>&- &
  local second=$! status=0
  sleep 1
  cat "$work/second.log"
  kill -0 "$second" 2>/dev/null || { echo "it did not wait for the lock"; return 1; }
  [ ! -s "$case_dir/calls" ] || { apt_calls; echo "it called apt-get while the lock was held"; return 1; }
  grep -q '^setup: another set-up of this checkout is running; waiting' "$work/second.log" \
    || { echo "it did not say that it waits"; return 1; }
  exec 7>&-
  wait "$second" || status=$?
  cat "$work/second.log"
  apt_calls
  [ "$status" -eq 0 ] || { echo "status $status after the lock was released"; return 1; }
  grep -q 'install' "$case_dir/calls" || { echo "no install after the lock was released"; return 1; }
}

# Stopped while apt runs (a signal to the whole process group, as Ctrl-C sends): one line.
@test "a set-up stopped while apt runs ends with one line" {
  new_case 0 xdotool "" "" "slow"
  setsid env -u DEBIAN_FRONTEND PATH="$path" bash "$repo/scripts/setup.sh" >"$work/stopped.log" 2>&1 </dev/null 3>&- &
  local stopped=$! status=0
  for _ in $(seq 50); do grep -q ' install -y' "$case_dir/calls" && break; sleep 0.1; done
  kill -TERM -- "-$stopped"
  wait "$stopped" || status=$?
  cat "$work/stopped.log"
  [ "$status" -eq 1 ] || { echo "status $status, expected 1"; return 1; }
  [ "$(tail -n 1 "$work/stopped.log")" = "setup: interrupted; run it again to finish" ]
}
