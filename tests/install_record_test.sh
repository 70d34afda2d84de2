#!/usr/bin/env bash
# The install record and the uninstaller, with `cmake --install` of this build into prefixes
# whose paths have a space:
#   - a record damaged or edited by hand (an absolute path, "..", entries through a link out
#     of the prefix, folders, ".", a name with ";", characters CMake's lists trip on, empty
#     lines, other files in the folders where the install puts its own): neither the
#     reinstall nor the uninstaller removes anything outside the prefix, any folder or any
#     file but its own, and each names every entry it left alone in one line;
#   - the folders an install creates go with the uninstall, once empty, and those that were
#     there before stay, whichever of them were there and after a reinstall too;
#   - installs refused up front, with nothing installed and the reason as the last line;
#   - writes refused part way (a full disk) and a kill: a record is whole or the earlier
#     one, and the uninstaller never reports a removal it did not make;
#   - an uninstaller whose record is missing, empty or damaged, or that cannot write;
#   - a link in the project's own folders, ";" and "[" in the prefix, umask 002, the PATH
#     hint, and installs that keep no record (DESTDIR, a component).
# Read-only folders are read-only bind mounts in a private mount namespace, so that the cases
# run as root too. Set by tests/CMakeLists.txt: SAND_BUILD_DIR, SAND_SOURCE_DIR,
# SAND_CMAKE_COMMAND, SAND_INSTALL_DATA_DIR.
set -euo pipefail

build=${SAND_BUILD_DIR:?} source_dir=${SAND_SOURCE_DIR:?} cmake=${SAND_CMAKE_COMMAND:?}
data=${SAND_INSTALL_DATA_DIR:?}
work=$(mktemp -d /tmp/sand-install-record-test.XXXXXX) || { echo "install_record_test: cannot make a folder in /tmp"; exit 1; }
trap 'rm -rf "$work"' EXIT
# Anything an install leaves in TMPDIR is seen at the end.
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
out="$work/output"

failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
ok() { echo "ok   $1"; }
skip() { echo "skip $1"; }
show() { sed 's/^/  | /' "$out"; }

# install_into PREFIX: this build's install into PREFIX; its output in $out.
install_into() { "$cmake" --install "$build" --prefix "$1" >"$out" 2>&1; }
# uninstall PREFIX: the installed uninstaller; its output in $out.
uninstall() { sh "$1/$data/uninstall.sh" >"$out" 2>&1; }
# read_only DIR COMMAND...: COMMAND with DIR read-only, in a mount namespace of its own.
read_only() {
  local dir=$1
  shift
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -rm sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && shift && exec "$@"' sh "$dir" "$@"
}
# A packager's build root may forbid namespaces: the read-only cases are then skipped.
namespaces=yes
unshare -rm true 2>/dev/null || namespaces=no
# tree DIR: everything under DIR, one line each: its type, mode, path and where a link points.
tree() { (cd "$1" && find . -mindepth 1 \( -type l -printf '%y %m %p %l\n' -o -printf '%y %m %p\n' \) | LC_ALL=C sort); }
# same WHAT BEFORE AFTER: passes if the two trees are equal, else shows how they differ.
same() {
  if [ "$2" = "$3" ]; then
    ok "$1"
  else
    fail "$1:"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/  | /' || true
  fi
}
# names_each WHAT ENTRIES...: passes if exactly one line of $out says "left alone" and it names
# each entry, quoted.
names_each() {
  local what=$1 line entry
  shift
  if [ "$(grep -c -- "left alone" "$out")" -ne 1 ]; then
    fail "$what: not one line saying 'left alone':"
    show
    return
  fi
  line=$(grep -- "left alone" "$out")
  for entry in "$@"; do
    if [[ $line != *"'$entry'"* ]]; then
      fail "$what: the line does not name '$entry': $line"
      return
    fi
  done
  ok "$what"
}
# last_line: the last line of $out with text, without CMake's indent.
last_line() { awk 'NF { line = $0 } END { print line }' "$out" | sed 's/^ *//'; }
# ends_with WHAT MESSAGE: passes if MESSAGE is the last line of $out.
ends_with() {
  if [ "$(last_line)" = "$2" ]; then ok "$1 ends saying why"; else fail "$1 ends with '$(last_line)'"; fi
}

# A clean install's record, as every whole install must leave it in an empty prefix.
reference="$work/reference"
install_into "$reference" || { show; exit 1; }
reference_record=$(LC_ALL=C sort "$reference/$data/installed-files")

# --- a damaged or hand-edited record --------------------------------------------------------
case_dir="$work/hostile"
prefix="$case_dir/pre fix"
outside="$case_dir/outside"
mkdir -p "$outside/tree" "$prefix/bin" "$prefix/share/applications"
echo keep >"$outside/victim"
echo keep >"$outside/tree/f"
ln -s ../outside "$prefix/lnk"
echo mine >"$prefix/bin/mine"
echo other >"$prefix/share/applications/other.desktop"
mkdir "$prefix/share/applications/kept"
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
# Appended to the record: the bad entries with empty lines among them, and one stale file
# after them that the reinstall must still find (lines read as one would hide it).
add_bad_entries() {
  printf '%s\n\n' "${bad_entries[@]}" >>"$prefix/$data/installed-files"
  echo "$data/shaders/old.comp" >>"$prefix/$data/installed-files"
}
outside_before=$(tree "$outside")
prefix_before=$(tree "$prefix")
if ! install_into "$prefix"; then
  fail "install into the hostile case's prefix failed:"
  show
else
  echo "#version 430 core" >"$prefix/$data/shaders/old.comp"
  add_bad_entries
  if install_into "$prefix"; then
    names_each "the reinstall names every bad entry in one line" "${bad_entries[@]}"
  else
    fail "the reinstall over a bad record failed:"
    show
  fi
  [ ! -e "$prefix/$data/shaders/old.comp" ] || fail "the reinstall left the stale file recorded after the bad entries"
  missing=$(sed -n '/[^/]$/p' "$prefix/$data/installed-files" | while IFS= read -r file; do
    [ -f "$prefix/$file" ] || echo "$file"
  done)
  if [ -z "$missing" ]; then
    ok "the reinstall over a bad record leaves the install whole"
  else
    fail "the reinstall over a bad record lost: $(echo "$missing" | tr '\n' ' ')"
  fi
  same "the reinstall removed nothing outside the prefix" "$outside_before" "$(tree "$outside")"
  for kept in bin/mine share/applications/other.desktop share/applications/kept/other.desktop a b "a;b" lnk; do
    [ -e "$prefix/$kept" ] || fail "the reinstall removed $kept"
  done

  add_bad_entries
  if uninstall "$prefix"; then
    names_each "the uninstaller names every bad entry in one line" "${bad_entries[@]}"
  else
    fail "the uninstall with a bad record failed:"
    show
  fi
  same "the uninstall removed nothing outside the prefix" "$outside_before" "$(tree "$outside")"
  same "the uninstall left the prefix as it was before the install" "$prefix_before" "$(tree "$prefix")"
fi

# --- folders the install creates, and those that were there ---------------------------------
# Each case: the folders made before the install.
layouts=(
  ""
  "bin share share/applications"
  "share/icons/hicolor/scalable/apps lib libexec"
  "$data"
)
n=0
for layout in "${layouts[@]}"; do
  n=$((n + 1))
  prefix="$work/folders $n"
  mkdir -p "$prefix"
  for dir in $layout; do
    mkdir -p "$prefix/$dir"
  done
  what="folders there before: ${layout:-none}"
  before=$(tree "$prefix")
  dirs_before=$(cd "$prefix" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort)
  if ! install_into "$prefix"; then
    fail "$what: install failed:"
    show
    continue
  fi
  created=$(cd "$prefix" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort |
    comm -13 <(printf '%s\n' "$dirs_before") -)
  recorded=$(sed -n 's|/$||p' "$prefix/$data/installed-files" | LC_ALL=C sort)
  same "$what: the record lists the folders the install created" "$created" "$recorded"
  # A reinstall finds them all there, and must still know which it created.
  install_into "$prefix" || fail "$what: the reinstall failed"
  if ! uninstall "$prefix"; then
    fail "$what: uninstall failed:"
    show
  fi
  # The project's own folders go once empty, even one that was there before.
  same "$what: the uninstall leaves the prefix as it found it" "$(grep -v "^d [0-7]* ./$data\$" <<<"$before" || true)" "$(tree "$prefix")"
done

# --- installs refused up front ----------------------------------------------------------------
# Each case makes PREFIX what it is, then names the last line the install must end with.
"$cmake" -S "$source_dir" -B "$work/unbuilt" -DCMAKE_BUILD_TYPE=Release >/dev/null 2>&1 ||
  fail "configuring an unbuilt build failed"
user_dir="$work/user's shaders"
mkdir -p "$user_dir"
echo "mine" >"$user_dir/mine.frag"
refusals=(
  "share/icons is a file|mkdir -p \"\$prefix/share\" && echo x >\"\$prefix/share/icons\"|Nothing was installed: \$prefix/share/icons is not a folder."
  "the shader folder is a link to the user's|mkdir -p \"\$prefix/$data\" && ln -s \"\$user_dir\" \"\$prefix/$data/shaders\"|Nothing was installed: \$prefix/$data/shaders is a link; the install writes only into a folder of its own there."
  "share/applications is read-only|mkdir -p \"\$prefix/share/applications\"; ro=\$prefix/share/applications|Nothing was installed: \$prefix/share/applications is not writable; install there with sudo."
  "the build folder is read-only|ro=\$build|Nothing was installed: cmake --install writes install_manifest.txt into \$build, which is not writable for you."
  "nothing is built|from=\$work/unbuilt|Nothing was installed: \$work/unbuilt/falling_sand is not built yet; build first (cmake --build \$work/unbuilt)."
)
n=0
for refusal in "${refusals[@]}"; do
  n=$((n + 1))
  IFS='|' read -r what setup message <<<"$refusal"
  prefix="$work/refused $n" ro='' from=$build
  mkdir -p "$prefix"
  eval "$setup"
  message=$(eval "echo \"$message\"")
  before=$(tree "$prefix") user_before=$(tree "$user_dir")
  if [ -n "$ro" ] && [ "$namespaces" = no ]; then
    skip "$what: no private mount namespace can be made here"
    continue
  elif [ -n "$ro" ]; then
    read_only "$ro" "$cmake" --install "$from" --prefix "$prefix" >"$out" 2>&1 && status=0 || status=$?
  else
    "$cmake" --install "$from" --prefix "$prefix" >"$out" 2>&1 && status=0 || status=$?
  fi
  if [ "$status" -eq 0 ]; then
    fail "$what: the install succeeded"
    continue
  fi
  same "$what: nothing was installed" "$before" "$(tree "$prefix")"
  same "$what: the user's folder is as it was" "$user_before" "$(tree "$user_dir")"
  ends_with "$what" "$message"
done

# --- writes refused part way, and a kill ------------------------------------------------------
# check_fault WHAT PREFIX STATUS RECORD_BEFORE: after an install that met a fault, with the
# record from before it: the install went through with its record whole, or it failed saying
# why (a kill says nothing) with the record whole, the earlier one or none, and no half-written
# file beside it; the uninstaller then empties the prefix, or without a record says so and
# removes nothing; and a clean install and its uninstall still leave the prefix empty.
check_fault() {
  local what=$1 prefix=$2 status=$3 record_before=$4 record_now=none before
  [ ! -e "$prefix/$data/installed-files" ] || record_now=$(LC_ALL=C sort "$prefix/$data/installed-files")
  if [ "$status" -eq 0 ]; then
    same "$what: the install went through, and its record is whole" "$reference_record" "$record_now"
  else
    if [ "$status" -ne 137 ]; then
      # CMake's own messages may wrap, or end with a path on a line of its own.
      if grep . "$out" | tail -n 3 | tr '\n' ' ' | tr -s ' ' | grep "No space left on device" >/dev/null; then
        ok "$what: the install failed, saying why"
      else
        fail "$what: the install failed with '$(last_line)':"
        show
      fi
      [ -z "$(find "$prefix" -name '*.new')" ] || fail "$what: a half-written file is left"
    fi
    if [ "$record_now" = none ] || [ "$record_now" = "$record_before" ] || [ "$record_now" = "$reference_record" ]; then
      ok "$what: the record is whole, or none"
    else
      fail "$what: the record is neither whole nor the earlier one"
    fi
  fi
  if [ -e "$prefix/$data/uninstall.sh" ] && [ "$record_now" = none ]; then
    before=$(tree "$prefix")
    uninstall "$prefix" && fail "$what: the uninstaller without a record reported success"
    same "$what: the uninstaller without a record removed nothing" "$before" "$(tree "$prefix")"
  elif [ -e "$prefix/$data/uninstall.sh" ]; then
    uninstall "$prefix" || { fail "$what: the uninstall failed:"; show; }
    same "$what: the uninstall empties the prefix" "" "$(tree "$prefix")"
  fi
  if ! install_into "$prefix" || ! uninstall "$prefix"; then
    fail "$what: a clean install and uninstall failed:"
    show
  fi
  # Folders that a failed first install made are not in the repairing install's record: of
  # them, only the project's own go with the uninstall.
  same "$what: a clean install repairs it, and its uninstall leaves at most empty shared folders" "" \
    "$(tree "$prefix" | grep -v -e '^d 755 ./bin$' -e '^d 755 ./share$' -e '^d 755 ./lib$' -e '^d 755 ./libexec$' \
      -e '^d 755 ./share/applications$' -e '^d 755 ./share/icons' -e '^d 755 ./share/man' -e '^d 755 ./share/metainfo$' \
      -e '^d 755 ./share/doc$' || true)"
}
if ! command -v strace >/dev/null; then
  skip "the fault cases: strace is not installed (scripts/setup.sh installs it)"
else
  # A first install copies the programs in writev calls: refuse the first, one half way, the last.
  strace -f -o "$work/trace" -e trace=writev "$cmake" --install "$build" --prefix "$work/counted" >/dev/null 2>&1
  writes=$(grep -c 'writev(' "$work/trace")
  for n in 1 $((writes / 2)) "$writes"; do
    prefix="$work/fault first $n"
    strace -f -o /dev/null -e trace=writev -e inject=writev:error=ENOSPC:when="$n" \
      "$cmake" --install "$build" --prefix "$prefix" >"$out" 2>&1 && status=0 || status=$?
    check_fault "a first install with write $n of $writes refused" "$prefix" "$status" none
  done
  # The install's own files, a first install and a reinstall: every write to one refused, or
  # the whole install killed while it writes one (the write held back until the kill).
  for file in "$data/installed-files" "$data/uninstall.sh" share/applications/falling-sand.desktop; do
    for how in refused killed; do
      for kind in first reinstall; do
        prefix="$work/fault $kind ${file##*/} $how"
        mkdir -p "$prefix"
        record_before=none
        if [ "$kind" = reinstall ]; then
          install_into "$prefix" || { fail "install before the fault failed"; show; }
          record_before=$(LC_ALL=C sort "$prefix/$data/installed-files")
        fi
        # The file's own path and that of a new file beside it, whichever the install writes.
        paths=(-P "$prefix/$file" -P "$prefix/$file.new")
        if [ "$how" = refused ]; then
          strace -f -o /dev/null "${paths[@]}" -e trace=write -e inject=write:error=ENOSPC \
            "$cmake" --install "$build" --prefix "$prefix" >"$out" 2>&1 && status=0 || status=$?
        else
          setsid strace -f -o /dev/null "${paths[@]}" -e trace=write -e inject=write:delay_enter=20000000 \
            "$cmake" --install "$build" --prefix "$prefix" >"$out" 2>&1 &
          pid=$!
          for _ in $(seq 200); do
            if [ -e "$prefix/$file.new" ] || { [ -e "$prefix/$file" ] && [ ! -s "$prefix/$file" ]; }; then break; fi
            sleep 0.1
          done
          kill -KILL -- "-$pid" 2>/dev/null || true
          wait "$pid" 2>/dev/null && status=0 || status=$?
        fi
        check_fault "$kind install, writes to $file $how" "$prefix" "$status" "$record_before"
      done
    done
  done
fi

# --- the uninstaller's record: missing, empty, damaged ------------------------------------------
# Each case: what is done to the record, and how the uninstaller's message names it.
records=(
  "missing|rm -f \"\$record\"|there is no install record at"
  "empty|: >\"\$record\"|is empty or names no file of this install"
  "only blank lines|printf '\\n \\n\\n' >\"\$record\"|is empty or names no file of this install"
  "cut off in its last line|head -c -3 \"\$record\" >\"\$record.cut\" && mv \"\$record.cut\" \"\$record\"|is cut off"
  "naming no file of the install|printf 'garbage\\n../x\\n' >\"\$record\"|is empty or names no file of this install"
)
prefix="$work/records"
install_into "$prefix" || { fail "install for the record cases failed"; show; }
record="$prefix/$data/installed-files"
cp "$record" "$work/record.good"
for case_line in "${records[@]}"; do
  IFS='|' read -r what damage says <<<"$case_line"
  cp "$work/record.good" "$record"
  eval "$damage"
  before=$(tree "$prefix")
  if uninstall "$prefix"; then
    fail "uninstall with a record $what succeeded"
  elif [[ $(last_line) == "uninstall: "*"$says"*"so nothing was removed"* ]]; then
    ok "uninstall with a record $what says so"
  else
    fail "uninstall with a record $what ends with '$(last_line)'"
  fi
  same "uninstall with a record $what removed nothing" "$before" "$(tree "$prefix")"
done
cp "$work/record.good" "$record"

# --- an uninstall without write permission ---------------------------------------------------------
before=$(tree "$prefix")
if [ "$namespaces" = no ]; then
  skip "the uninstall with share/applications read-only: no private mount namespace can be made here"
elif read_only "$prefix/share/applications" sh "$prefix/$data/uninstall.sh" >"$out" 2>&1; then
  fail "the uninstall with share/applications read-only succeeded"
else
  ends_with "the uninstall with share/applications read-only" \
    "uninstall: $prefix/share/applications is not writable, so nothing was removed; remove the install with sudo: sudo sh '$prefix/$data/uninstall.sh'"
fi
same "the uninstall with share/applications read-only removed nothing" "$before" "$(tree "$prefix")"
uninstall "$prefix" || { fail "the uninstall once writable failed"; show; }
same "the uninstall once writable empties the prefix" "" "$(tree "$prefix")"

# --- a link in the project's own folders -------------------------------------------------------------
# After an install, the shader folder becomes a link to a folder of the user's, and the record
# names a file of the user's there: nothing of the user's is removed, the reinstall refuses.
prefix="$work/own link"
install_into "$prefix" || { fail "install for the link case failed"; show; }
rm -r "$prefix/$data/shaders"
ln -s "$user_dir" "$prefix/$data/shaders"
cp "$reference/$data/shaders/"* "$user_dir/"
echo "$data/shaders/mine.frag" >>"$prefix/$data/installed-files"
user_before=$(tree "$user_dir")
install_into "$prefix" && fail "the reinstall through the linked shader folder succeeded"
same "the reinstall through the linked shader folder touched nothing of the user's" "$user_before" "$(tree "$user_dir")"
uninstall "$prefix" || { fail "the uninstall with a linked shader folder failed"; show; }
names_each "the uninstall names what it left in the linked folder" "$data/shaders/mine.frag" "$data/shaders/sand_step.comp"
same "the uninstall removed nothing of the user's" "$user_before" "$(tree "$user_dir")"
same "the uninstall left only the link and the folder holding it" \
  "d 755 ./share
d 755 ./$data
l 777 ./$data/shaders $user_dir" "$(tree "$prefix")"

# --- ";" and "[" in the prefix ---------------------------------------------------------------------------
for name in "semi;colon" "open[bracket" "both];[x"; do
  prefix="$work/$name"
  if ! install_into "$prefix"; then
    fail "the install into a prefix with $name failed:"
    show
    continue
  fi
  same "the record of a prefix with $name" "$reference_record" "$(LC_ALL=C sort "$prefix/$data/installed-files")"
  grep -qxF "Exec=\"$prefix/bin/falling_sand\"" "$prefix/share/applications/falling-sand.desktop" ||
    fail "the menu entry in a prefix with $name: $(grep Exec= "$prefix/share/applications/falling-sand.desktop")"
  uninstall "$prefix" || { fail "the uninstall in a prefix with $name failed"; show; }
  same "the uninstall in a prefix with $name empties it" "" "$(tree "$prefix")"
done

# --- umask 002, Debian's desktop default ---------------------------------------------------------------
prefix="$work/umask"
(umask 002 && install_into "$prefix") || { fail "the install under umask 002 failed"; show; }
odd=$(find "$prefix" \( \( -type d ! -perm 755 \) -o \( -type f ! -perm 644 ! -perm 755 \) \) -printf '%m %P\n')
if [ -z "$odd" ]; then ok "under umask 002 every folder is 0755 and every file 0644 or 0755"; else fail "under umask 002: $odd"; fi
modes=$(cd "$prefix" && find . -type f -perm 755 -printf '%P\n' | LC_ALL=C sort)
expected=$(cd "$reference" && find . -type f -perm 755 -printf '%P\n' | LC_ALL=C sort)
same "under umask 002 the same files are executable" "$expected" "$modes"

# --- the PATH hint ----------------------------------------------------------------------------------------
# Each case: how PATH names the prefix's bin/, and whether the install's last lines must say to add it.
prefix="$work/path hint"
for case_line in "absent|/usr/bin:/bin|yes" "present|/usr/bin:@:/bin|no" "with a slash|@/:/usr/bin|no" "first|@:/usr/bin:/bin|no"; do
  IFS='|' read -r what path hint <<<"$case_line"
  PATH=${path//@/$prefix/bin} install_into "$prefix" || { fail "PATH $what: the install failed"; show; continue; }
  said=no
  tail -n 2 "$out" | head -n 1 | grep -qF "The commands are in $prefix/bin, which is not on PATH" &&
    tail -n 1 "$out" | grep -qF "export PATH=\"$prefix/bin:\$PATH\"" && said=yes
  if [ "$said" = "$hint" ]; then ok "PATH $what: hint $hint"; else fail "PATH $what: hint $said, expected $hint"; fi
done

# --- installs that keep no record -----------------------------------------------------------------------
for how in "DESTDIR=$work/stage" "--component program"; do
  prefix="$work/no record"
  if [ "${how%%=*}" = DESTDIR ]; then
    env "$how" "$cmake" --install "$build" --prefix /usr >"$out" 2>&1 || { fail "$how: the install failed"; show; }
    prefix="$work/stage/usr"
  else
    # shellcheck disable=SC2086 # two words
    "$cmake" --install "$build" --prefix "$prefix" $how >"$out" 2>&1 || { fail "$how: the install failed"; show; }
  fi
  kept=$(find "$prefix" -name uninstall.sh -o -name installed-files -o -name '*.new')
  if [ -z "$kept" ]; then ok "$how: no uninstaller and no record"; else fail "$how: left $kept"; fi
done

leftover=$(find "$TMPDIR" -mindepth 1 -maxdepth 1)
if [ -z "$leftover" ]; then ok "nothing left in TMPDIR"; else fail "left in TMPDIR: $leftover"; fi

if [ "$failures" -ne 0 ]; then
  echo "install_record_test: $failures failed"
  exit 1
fi
echo "install_record_test: all passed"
