#!/usr/bin/env bats
# shellcheck shell=bats
# shellcheck disable=SC2030,SC2031 # each @test is a subshell: its helpers read what it set
# The install record and the uninstaller (cmake/uninstall.sh.in), through real `cmake
# --install`s of this build into prefixes whose paths have a space: damaged and hand-edited
# records, the folders an install creates and those it finds, installs refused up front,
# writes refused part way and kills, an uninstaller that cannot do its work, odd prefixes,
# umask 002, the PATH hint, installs that keep no record (docs/packaging.md says what each
# must do). Read-only folders are read-only bind mounts in a private mount namespace, so that
# the cases run as root too. Needs SAND_BUILD_DIR, SAND_SOURCE_DIR, SAND_CMAKE_COMMAND and
# SAND_INSTALL_DATA_DIR, which CTest sets.

bats_require_minimum_version 1.5.0

setup_file() {
  if [ -z "${SAND_BUILD_DIR:-}" ] || [ -z "${SAND_SOURCE_DIR:-}" ] || [ -z "${SAND_CMAKE_COMMAND:-}" ] ||
    [ -z "${SAND_INSTALL_DATA_DIR:-}" ]; then
    echo "set SAND_BUILD_DIR, SAND_SOURCE_DIR, SAND_CMAKE_COMMAND and SAND_INSTALL_DATA_DIR"
    return 1
  fi
  export build=$SAND_BUILD_DIR cmake=$SAND_CMAKE_COMMAND data=$SAND_INSTALL_DATA_DIR
  # A clean install's record, as every whole install must leave it in an empty prefix.
  export reference="$BATS_FILE_TMPDIR/reference"
  "$cmake" --install "$build" --prefix "$reference" >"$BATS_FILE_TMPDIR/install.log" 2>&1 ||
    { cat "$BATS_FILE_TMPDIR/install.log"; echo "the reference install failed"; return 1; }
  reference_record=$(LC_ALL=C sort "$reference/$data/installed-files")
  export reference_record
  # A packager's build root may forbid namespaces, or lack strace: those cases are skipped.
  export namespaces=yes writes=''
  unshare -rm true 2>/dev/null || namespaces=no
  if command -v strace >/dev/null; then
    # A first install copies the programs in writev calls, counted here for the fault cases.
    strace -f -o "$BATS_FILE_TMPDIR/trace" -e trace=writev \
      "$cmake" --install "$build" --prefix "$BATS_FILE_TMPDIR/counted" >/dev/null 2>&1
    writes=$(grep -c 'writev(' "$BATS_FILE_TMPDIR/trace")
  fi
}

setup() {
  # Anything an install leaves in TMPDIR is seen in teardown.
  export TMPDIR="$BATS_TEST_TMPDIR/tmp"
  mkdir "$TMPDIR"
  user_dir="$BATS_TEST_TMPDIR/user's shaders"
  mkdir "$user_dir"
  echo mine >"$user_dir/mine.frag"
}

teardown() {
  local leftover
  leftover=$(find "$TMPDIR" -mindepth 1 -maxdepth 1)
  [ -z "$leftover" ] || { echo "left in TMPDIR: $leftover"; return 1; }
}

needs_namespaces() { [ "$namespaces" = yes ] || skip "no private mount namespace can be made here"; }
needs_strace() { [ -n "$writes" ] || skip "strace is not installed (scripts/setup.sh installs it)"; }

install_into() { "$cmake" --install "$build" --prefix "$1"; }
uninstall() { sh "$1/$data/uninstall.sh"; }
# read_only DIR COMMAND...: COMMAND with DIR read-only, in a mount namespace of its own.
read_only() {
  local dir=$1
  shift
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -rm sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"' \
    sh "$dir" "$@"
}
# tree DIR: everything under DIR, one line each: its type, mode, path and where a link points.
tree() {
  (cd "$1" && find . -mindepth 1 \( -type l -printf '%y %m %p %l\n' -o -printf '%y %m %p\n' \) |
    LC_ALL=C sort)
}
# same WHAT EXPECTED ACTUAL: fails showing how the two differ.
same() {
  [ "$2" != "$3" ] || return 0
  echo "$1:"
  diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/  | /'
  return 1
}
# names_each ENTRY...: exactly one line of $output says "left alone", and it names each ENTRY,
# quoted.
names_each() {
  local line entry
  line=$(grep -- "left alone" <<<"$output") || true
  if [ -z "$line" ] || [ "$(wc -l <<<"$line")" -ne 1 ]; then
    echo "not one line saying 'left alone'"
    return 1
  fi
  for entry; do
    [[ $line == *"'$entry'"* ]] || { echo "the line does not name '$entry': $line"; return 1; }
  done
}
# last_line: the last line of $output with text, without CMake's indent.
last_line() { awk 'NF { line = $0 } END { print line }' <<<"$output" | sed 's/^ *//'; }
# ends_with WORDS...: the last line is WORDS..., joined by spaces.
ends_with() { [ "$(last_line)" = "$*" ] || { echo "ends with '$(last_line)', expected '$*'"; return 1; }; }

# --- a damaged or hand-edited record --------------------------------------------------------

# hostile_prefix: an installed $prefix beside $outside, with files of others and a link out,
# a stale shader file recorded, and the bad entries appended to its record.
hostile_prefix() {
  prefix="$BATS_TEST_TMPDIR/pre fix"
  outside="$BATS_TEST_TMPDIR/outside"
  mkdir -p "$outside/tree" "$prefix/bin" "$prefix/share/applications/kept"
  echo keep >"$outside/victim"
  echo keep >"$outside/tree/f"
  ln -s ../outside "$prefix/lnk"
  echo mine >"$prefix/bin/mine"
  echo other >"$prefix/share/applications/other.desktop"
  echo other >"$prefix/share/applications/kept/other.desktop"
  touch "$prefix/a" "$prefix/b" "$prefix/a;b"
  bad_entries=(
    "$outside/victim"                               # absolute
    "../outside/victim"                             # out through ..
    "$data/../../../outside/victim"                 # .. on the way
    "lnk/victim" "lnk/tree" "lnk/tree/f"            # through a link out of the prefix
    "bin" "share/applications" "$data/shaders"      # folders
    "share/applications/kept"                       # a folder where the install puts files
    "bin/mine" "share/applications/other.desktop"   # files of others where the install puts its own
    "." "./bin/mine"                                # .
    "a;b"                                           # would be a and b to CMake
    "x[" "y]" "z\\"                                 # bracket and escape in CMake's lists
  )
  outside_before=$(tree "$outside")
  prefix_before=$(tree "$prefix")
  run -0 install_into "$prefix"
  echo "#version 430 core" >"$prefix/$data/shaders/old.comp"
  add_bad_entries
}
# The bad entries with empty lines among them, and one stale file after them that a reinstall
# must still find (lines read as one would hide it).
add_bad_entries() {
  printf '%s\n\n' "${bad_entries[@]}" >>"$prefix/$data/installed-files"
  echo "$data/shaders/old.comp" >>"$prefix/$data/installed-files"
}

@test "a reinstall over a damaged record names each bad entry and removes only its own stale file" {
  local missing kept
  hostile_prefix
  run -0 install_into "$prefix"
  names_each "${bad_entries[@]}"
  [ ! -e "$prefix/$data/shaders/old.comp" ] ||
    { echo "the stale file recorded after the bad entries is left"; return 1; }
  missing=$(sed -n '/[^/]$/p' "$prefix/$data/installed-files" | while IFS= read -r file; do
    [ -f "$prefix/$file" ] || echo "$file"
  done)
  [ -z "$missing" ] || { echo "the install lost: $missing"; return 1; }
  same "outside the prefix" "$outside_before" "$(tree "$outside")"
  for kept in bin/mine share/applications/{other.desktop,kept/other.desktop} a b "a;b" lnk; do
    [ -e "$prefix/$kept" ] || { echo "removed $kept"; return 1; }
  done
}

@test "the uninstaller with a damaged record names each bad entry and removes only the install" {
  hostile_prefix
  run -0 install_into "$prefix"
  add_bad_entries
  run -0 uninstall "$prefix"
  names_each "${bad_entries[@]}"
  same "outside the prefix" "$outside_before" "$(tree "$outside")"
  same "the prefix against before the install" "$prefix_before" "$(tree "$prefix")"
}

# --- folders the install creates, and those that were there ---------------------------------

# folders_there DIR...: with DIR... made before the install, the record lists the folders the
# install created, and after a reinstall (which finds them all there) the uninstall leaves the
# prefix as it found it, less the project's own folder, which goes once empty.
folders_there() {
  local prefix="$BATS_TEST_TMPDIR/folders" dir before dirs_before created recorded
  mkdir -p "$prefix"
  for dir; do mkdir -p "$prefix/$dir"; done
  before=$(tree "$prefix")
  dirs_before=$(cd "$prefix" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort)
  run -0 install_into "$prefix"
  created=$(cd "$prefix" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort |
    comm -13 <(printf '%s\n' "$dirs_before") -)
  recorded=$(sed -n 's|/$||p' "$prefix/$data/installed-files" | LC_ALL=C sort)
  same "the record's folders against those created" "$created" "$recorded"
  run -0 install_into "$prefix"
  run -0 uninstall "$prefix"
  same "the prefix against before" "$(grep -v "^d [0-7]* ./$data\$" <<<"$before" || true)" "$(tree "$prefix")"
}

@test "folders there before: none" { folders_there; }
@test "folders there before: bin share share/applications" { folders_there bin share share/applications; }
@test "folders there before: share/icons/hicolor/scalable/apps lib libexec" {
  folders_there share/icons/hicolor/scalable/apps lib libexec
}
@test "folders there before: the project's data folder" { folders_there "$data"; }

# --- installs refused up front ----------------------------------------------------------------

# refused MESSAGE...: the install from $from (this build unless set) into $prefix, with $ro
# read-only if set, fails ending with MESSAGE, and has touched neither $prefix nor $user_dir.
refused() {
  local before user_before
  before=$(tree "$prefix") user_before=$(tree "$user_dir")
  if [ -n "${ro:-}" ]; then
    needs_namespaces
    run ! read_only "$ro" "$cmake" --install "${from:-$build}" --prefix "$prefix"
  else
    run ! "$cmake" --install "${from:-$build}" --prefix "$prefix"
  fi
  same "the prefix" "$before" "$(tree "$prefix")"
  same "the user's folder" "$user_before" "$(tree "$user_dir")"
  ends_with "$@"
}

@test "refused up front: share/icons is a file" {
  prefix="$BATS_TEST_TMPDIR/refused"
  mkdir -p "$prefix/share"
  echo x >"$prefix/share/icons"
  refused "Nothing was installed: $prefix/share/icons is not a folder."
}

@test "refused up front: the shader folder is a link to the user's" {
  prefix="$BATS_TEST_TMPDIR/refused"
  mkdir -p "$prefix/$data"
  ln -s "$user_dir" "$prefix/$data/shaders"
  refused "Nothing was installed: $prefix/$data/shaders is a link; the install" \
    "writes only into a folder of its own there."
}

@test "refused up front: share/applications is read-only" {
  prefix="$BATS_TEST_TMPDIR/refused"
  mkdir -p "$prefix/share/applications"
  ro=$prefix/share/applications
  refused "Nothing was installed: $prefix/share/applications is not writable; install there with sudo."
}

@test "refused up front: the build folder is read-only" {
  prefix="$BATS_TEST_TMPDIR/refused" ro=$build
  mkdir -p "$prefix"
  refused "Nothing was installed: cmake --install writes install_manifest.txt into $build," \
    "which is not writable for you."
}

@test "refused up front: nothing is built" {
  prefix="$BATS_TEST_TMPDIR/refused" from="$BATS_TEST_TMPDIR/unbuilt"
  mkdir -p "$prefix"
  run -0 "$cmake" -S "$SAND_SOURCE_DIR" -B "$from" -DCMAKE_BUILD_TYPE=Release
  refused "Nothing was installed: $from/falling_sand is not built yet; build first (cmake --build $from)."
}

# --- writes refused part way, and a kill ------------------------------------------------------

# check_fault STATUS RECORD_BEFORE: after an install into $prefix that met a fault, with
# $output its output and RECORD_BEFORE the record from before it: the install went through
# with its record whole, or it failed saying why (a kill says nothing) with the record whole,
# the earlier one or none, and no half-written file beside it; the uninstaller then empties
# the prefix, or without a record says so and removes nothing; and a clean install and its
# uninstall still leave the prefix empty.
check_fault() {
  local status=$1 record_before=$2 record_now=none before
  local shared='^d 755 ./(bin|lib|libexec|share(/(applications|icons.*|man.*|metainfo|doc))?)$'
  [ ! -e "$prefix/$data/installed-files" ] || record_now=$(LC_ALL=C sort "$prefix/$data/installed-files")
  if [ "$status" -eq 0 ]; then
    same "the install went through: its record against a whole one" "$reference_record" "$record_now"
  else
    if [ "$status" -ne 137 ]; then
      # CMake's own messages may wrap, or end with a path on a line of its own.
      grep . <<<"$output" | tail -n 3 | tr '\n' ' ' | tr -s ' ' | grep -q "No space left on device" ||
        { echo "the install failed with '$(last_line)':"; echo "$output"; return 1; }
      [ -z "$(find "$prefix" -name '*.new')" ] || { echo "a half-written file is left"; return 1; }
    fi
    case $record_now in none | "$record_before" | "$reference_record") ;; *) false ;; esac ||
      { echo "the record is neither whole nor the earlier one"; return 1; }
  fi
  if [ -e "$prefix/$data/uninstall.sh" ] && [ "$record_now" = none ]; then
    before=$(tree "$prefix")
    run ! uninstall "$prefix"
    same "the uninstaller without a record: the prefix" "$before" "$(tree "$prefix")"
  elif [ -e "$prefix/$data/uninstall.sh" ]; then
    run -0 uninstall "$prefix"
    same "the uninstall: the prefix against empty" "" "$(tree "$prefix")"
  fi
  run -0 install_into "$prefix"
  run -0 uninstall "$prefix"
  # Folders that a failed first install made are not in the repairing install's record: of
  # them, only the project's own go with the uninstall.
  same "after a clean install and uninstall, the prefix against at most empty shared folders" "" \
    "$(tree "$prefix" | grep -vE "$shared" || true)"
}

# writev_refused N|half: a first install with its Nth writev call (of $writes) refused.
writev_refused() {
  local status=0 n=$1
  needs_strace
  [ "$n" != half ] || n=$((writes / 2))
  prefix="$BATS_TEST_TMPDIR/fault first"
  output=$(strace -f -o /dev/null -e trace=writev -e inject=writev:error=ENOSPC:when="$n" \
    "$cmake" --install "$build" --prefix "$prefix" 2>&1) || status=$?
  check_fault "$status" none
}

@test "a first install with its first copy write refused" { writev_refused 1; }
@test "a first install with a copy write half way refused" { writev_refused half; }
@test "a first install with its last copy write refused" { writev_refused "$writes"; }

# fault record|uninstaller|menu HOW KIND: a KIND (first or reinstall) install, with every
# write to that file of the install's own (or to a new file beside it, whichever it writes)
# refused, or the whole install killed while it writes one (the write held back until the kill).
fault() {
  local file how=$2 kind=$3 record_before=none status=0 pid paths
  needs_strace
  case $1 in
    record) file=$data/installed-files ;;
    uninstaller) file=$data/uninstall.sh ;;
    menu) file=share/applications/falling-sand.desktop ;;
  esac
  prefix="$BATS_TEST_TMPDIR/fault"
  mkdir -p "$prefix"
  if [ "$kind" = reinstall ]; then
    run -0 install_into "$prefix"
    record_before=$(LC_ALL=C sort "$prefix/$data/installed-files")
  fi
  paths=(-P "$prefix/$file" -P "$prefix/$file.new")
  if [ "$how" = refused ]; then
    output=$(strace -f -o /dev/null "${paths[@]}" -e trace=write -e inject=write:error=ENOSPC \
      "$cmake" --install "$build" --prefix "$prefix" 2>&1) || status=$?
  else
    setsid strace -f -o /dev/null "${paths[@]}" -e trace=write -e inject=write:delay_enter=20000000 \
      "$cmake" --install "$build" --prefix "$prefix" >"$BATS_TEST_TMPDIR/killed.log" 2>&1 &
    pid=$!
    for _ in $(seq 200); do
      if [ -e "$prefix/$file.new" ] || { [ -e "$prefix/$file" ] && [ ! -s "$prefix/$file" ]; }; then break; fi
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || status=$?
    output=$(cat "$BATS_TEST_TMPDIR/killed.log")
  fi
  check_fault "$status" "$record_before"
}

@test "a first install with writes to the record refused" { fault record refused first; }
@test "a first install killed writing the record" { fault record killed first; }
@test "a reinstall with writes to the record refused" { fault record refused reinstall; }
@test "a reinstall killed writing the record" { fault record killed reinstall; }
@test "a first install with writes to the uninstaller refused" { fault uninstaller refused first; }
@test "a first install killed writing the uninstaller" { fault uninstaller killed first; }
@test "a reinstall with writes to the uninstaller refused" { fault uninstaller refused reinstall; }
@test "a reinstall killed writing the uninstaller" { fault uninstaller killed reinstall; }
@test "a first install with writes to the menu entry refused" { fault menu refused first; }
@test "a first install killed writing the menu entry" { fault menu killed first; }
@test "a reinstall with writes to the menu entry refused" { fault menu refused reinstall; }
@test "a reinstall killed writing the menu entry" { fault menu killed reinstall; }

# --- the uninstaller's record: missing, empty, damaged ------------------------------------------

installed_for_records() {
  prefix="$BATS_TEST_TMPDIR/records"
  record="$prefix/$data/installed-files"
  run -0 install_into "$prefix"
}
# uninstall_refuses SAYS: the uninstaller fails, its last line naming the record's fault with
# SAYS, and removes nothing.
uninstall_refuses() {
  local before
  before=$(tree "$prefix")
  run ! uninstall "$prefix"
  [[ $(last_line) == "uninstall: "*"$1"*"so nothing was removed"* ]] ||
    { echo "ends with '$(last_line)'"; return 1; }
  same "the prefix" "$before" "$(tree "$prefix")"
}

@test "an uninstaller whose record is missing removes nothing" {
  installed_for_records
  rm "$record"
  uninstall_refuses "there is no install record at"
}
@test "an uninstaller whose record is empty removes nothing" {
  installed_for_records
  : >"$record"
  uninstall_refuses "is empty or names no file of this install"
}
@test "an uninstaller whose record has only blank lines removes nothing" {
  installed_for_records
  printf '\n \n\n' >"$record"
  uninstall_refuses "is empty or names no file of this install"
}
@test "an uninstaller whose record is cut off in its last line removes nothing" {
  installed_for_records
  head -c -3 "$record" >"$record.cut"
  mv "$record.cut" "$record"
  uninstall_refuses "is cut off"
}
@test "an uninstaller whose record names no file of the install removes nothing" {
  installed_for_records
  printf 'garbage\n../x\n' >"$record"
  uninstall_refuses "is empty or names no file of this install"
}

@test "an uninstall with share/applications read-only removes nothing, then all once writable" {
  local before
  needs_namespaces
  installed_for_records
  before=$(tree "$prefix")
  run ! read_only "$prefix/share/applications" sh "$prefix/$data/uninstall.sh"
  ends_with "uninstall: $prefix/share/applications is not writable, so nothing was removed;" \
    "remove the install with sudo: sudo sh '$prefix/$data/uninstall.sh'"
  same "the prefix" "$before" "$(tree "$prefix")"
  run -0 uninstall "$prefix"
  same "the prefix once writable, against empty" "" "$(tree "$prefix")"
}

# --- a link in the project's own folders -------------------------------------------------------------

@test "a shader folder turned into a link to the user's: nothing of the user's is touched" {
  local user_before
  prefix="$BATS_TEST_TMPDIR/own link"
  run -0 install_into "$prefix"
  rm -r "$prefix/$data/shaders"
  ln -s "$user_dir" "$prefix/$data/shaders"
  cp "$reference/$data/shaders/"* "$user_dir/"
  echo "$data/shaders/mine.frag" >>"$prefix/$data/installed-files"
  user_before=$(tree "$user_dir")
  run ! install_into "$prefix"
  same "the user's folder after the reinstall" "$user_before" "$(tree "$user_dir")"
  run -0 uninstall "$prefix"
  names_each "$data/shaders/mine.frag" "$data/shaders/sand_step.comp"
  same "the user's folder after the uninstall" "$user_before" "$(tree "$user_dir")"
  same "the prefix against only the link and the folder holding it" \
    "d 755 ./share
d 755 ./$data
l 777 ./$data/shaders $user_dir" "$(tree "$prefix")"
}

# --- ";" and "[" in the prefix, umask 002 -----------------------------------------------------------

# odd_prefix NAME: the install into a prefix called NAME records what a clean one does, its
# menu entry starts the launcher by its full path, and its uninstall empties the prefix.
odd_prefix() {
  local prefix="$BATS_TEST_TMPDIR/$1" entry
  run -0 install_into "$prefix"
  same "the record" "$reference_record" "$(LC_ALL=C sort "$prefix/$data/installed-files")"
  entry="$prefix/share/applications/falling-sand.desktop"
  grep -qxF "Exec=\"$prefix/bin/falling_sand\"" "$entry" ||
    { echo "the menu entry's $(grep Exec= "$entry")"; return 1; }
  run -0 uninstall "$prefix"
  same "the prefix after the uninstall, against empty" "" "$(tree "$prefix")"
}

@test "a prefix with ; in its name" { odd_prefix "semi;colon"; }
@test "a prefix with [ in its name" { odd_prefix "open[bracket"; }
@test "a prefix with ];[ in its name" { odd_prefix "both];[x"; }

executables() { (cd "$1" && find . -type f -perm 755 -printf '%P\n' | LC_ALL=C sort); }

@test "under umask 002 every folder is 0755 and every file 0644 or 0755, as in a clean install" {
  local prefix="$BATS_TEST_TMPDIR/umask" odd
  umask 002
  run -0 install_into "$prefix"
  odd=$(find "$prefix" \( -type d ! -perm 755 \) -o \( -type f ! -perm 644 ! -perm 755 \) -printf '%m %P\n')
  [ -z "$odd" ] || { echo "modes: $odd"; return 1; }
  same "the executable files" "$(executables "$reference")" "$(executables "$prefix")"
}

# --- the PATH hint ----------------------------------------------------------------------------------------

# path_hint PATH yes|no: with PATH (@ standing for the prefix's bin/), whether the install's
# last two lines say to add bin/ to PATH.
path_hint() {
  local prefix="$BATS_TEST_TMPDIR/path hint" said=no
  PATH=${1//@/$prefix/bin} run -0 install_into "$prefix"
  tail -n 2 <<<"$output" | head -n 1 | grep -qF "The commands are in $prefix/bin, which is not on PATH" &&
    tail -n 1 <<<"$output" | grep -qF "export PATH=\"$prefix/bin:\$PATH\"" && said=yes
  [ "$said" = "$2" ] || { echo "hint: $said, expected $2"; echo "$output"; return 1; }
}

@test "the PATH hint: bin/ absent from PATH" { path_hint /usr/bin:/bin yes; }
@test "the PATH hint: bin/ on PATH" { path_hint /usr/bin:@:/bin no; }
@test "the PATH hint: bin/ on PATH with a slash" { path_hint @/:/usr/bin no; }
@test "the PATH hint: bin/ first on PATH" { path_hint @:/usr/bin:/bin no; }

# --- installs that keep no record -----------------------------------------------------------------------

# no_record DIR: nothing under DIR is an uninstaller, a record or a half-written file.
no_record() {
  local kept
  kept=$(find "$1" -name uninstall.sh -o -name installed-files -o -name '*.new')
  [ -z "$kept" ] || { echo "left: $kept"; return 1; }
}

@test "a staged install (DESTDIR) keeps no record" {
  DESTDIR="$BATS_TEST_TMPDIR/stage" run -0 "$cmake" --install "$build" --prefix /usr
  no_record "$BATS_TEST_TMPDIR/stage/usr"
}

@test "a component install keeps no record" {
  run -0 "$cmake" --install "$build" --prefix "$BATS_TEST_TMPDIR/no record" --component program
  no_record "$BATS_TEST_TMPDIR/no record"
}
