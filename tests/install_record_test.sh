#!/usr/bin/env bash
# The install record and the uninstaller, with `cmake --install` of this build into prefixes
# whose paths have a space:
#   - a record damaged or edited by hand (an absolute path, "..", entries through a link out
#     of the prefix, folders, ".", a name with ";", characters CMake's lists trip on, empty
#     lines, other files in the folders where the install puts its own): neither the
#     reinstall nor the uninstaller removes anything outside the prefix,
#     any folder or any file but its own, and each names every entry it left alone in one
#     line;
#   - the folders an install creates go with the uninstall, once empty, and those that were
#     there before stay, whichever of them were there and after a reinstall too;
#   - an install that stops part way leaves nothing that the uninstaller cannot remove, and
#     one into a folder it cannot write installs nothing and ends saying what to do;
#   - a build with nothing built installs nothing and ends saying what to do.
# Set by tests/CMakeLists.txt: SAND_BUILD_DIR, SAND_SOURCE_DIR, SAND_CMAKE_COMMAND,
# SAND_INSTALL_DATA_DIR.
set -euo pipefail

build=${SAND_BUILD_DIR:?} source_dir=${SAND_SOURCE_DIR:?} cmake=${SAND_CMAKE_COMMAND:?}
data=${SAND_INSTALL_DATA_DIR:?}
work=$(mktemp -d /tmp/sand-install-record-test.XXXXXX) || { echo "install_record_test: cannot make a folder in /tmp"; exit 1; }
trap 'rm -rf "$work"' EXIT
# The install's trial folders go here, so that one left behind is seen.
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
out="$work/output"

failures=0
fail() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
ok() { echo "ok   $1"; }

# install_into PREFIX: this build's install into PREFIX; its output in $out.
install_into() { "$cmake" --install "$build" --prefix "$1" >"$out" 2>&1; }
# uninstall PREFIX: the installed uninstaller; its output in $out.
uninstall() { sh "$1/$data/uninstall.sh" >"$out" 2>&1; }
# tree DIR: everything under DIR, one line each: its type, its path and where a link points.
tree() { (cd "$1" && find . -mindepth 1 -printf '%y %p %l\n' | LC_ALL=C sort); }
# same WHAT BEFORE AFTER: passes if the two trees are equal, else shows how they differ.
same() {
  if [ "$2" = "$3" ]; then
    ok "$1"
  else
    fail "$1:"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/  | /' || true
  fi
}
# names_each WHAT PATTERN ENTRIES...: passes if exactly one line of $out matches PATTERN and
# it names each entry, quoted.
names_each() {
  local what=$1 pattern=$2 line entry
  shift 2
  if [ "$(grep -c -- "$pattern" "$out")" -ne 1 ]; then
    fail "$what: not one line matching '$pattern':"
    sed 's/^/  | /' "$out"
    return
  fi
  line=$(grep -- "$pattern" "$out")
  for entry in "$@"; do
    if [[ $line != *"'$entry'"* ]]; then
      fail "$what: the line does not name '$entry': $line"
      return
    fi
  done
  ok "$what"
}

# ends_with_message WHAT MESSAGE: passes if the output in $out ends with CMake's error
# MESSAGE, which CMake wraps over lines (joined again here, spaces squeezed).
ends_with_message() {
  local last
  last=$(awk 'NF { text = text " " $0 } /^CMake Error/ { text = "" } END { print text }' "$out" |
    tr -s ' ' | sed 's/^ //')
  if [ "$last" = "$(printf '%s' "$2" | tr -s ' ')" ]; then
    ok "$1 ends saying what to do"
  else
    fail "$1 ends with '$last'"
  fi
}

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
  sed 's/^/  | /' "$out"
else
  echo "#version 430 core" >"$prefix/$data/shaders/old.comp"
  add_bad_entries
  if install_into "$prefix"; then
    names_each "the reinstall names every bad entry in one line" "Left alone" "${bad_entries[@]}"
  else
    fail "the reinstall over a bad record failed:"
    sed 's/^/  | /' "$out"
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
    names_each "the uninstaller names every bad entry in one line" "left alone" "${bad_entries[@]}"
  else
    fail "the uninstall with a bad record failed:"
    sed 's/^/  | /' "$out"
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
    sed 's/^/  | /' "$out"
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
    sed 's/^/  | /' "$out"
  fi
  same "$what: the uninstall leaves the prefix as it found it" "$before" "$(tree "$prefix")"
done

# --- an install that stops part way -----------------------------------------------------------
# The icon theme's folder cannot be made where a file has its name, even by root.
prefix="$work/part way"
mkdir -p "$prefix/share"
echo "not a folder" >"$prefix/share/icons"
before=$(tree "$prefix")
if install_into "$prefix"; then
  fail "the install succeeded where share/icons is a file"
elif [ ! -e "$prefix/$data/uninstall.sh" ]; then
  fail "the install stopped part way and left no uninstaller:"
  sed 's/^/  | /' "$out"
else
  [ -e "$prefix/bin" ] || fail "the install stopped before it installed anything: not part way"
  uninstall "$prefix" || fail "the uninstall after a failed install failed"
  same "the uninstaller removes all that an install stopped part way left" "$before" "$(tree "$prefix")"
fi

# --- a folder the install cannot write -------------------------------------------------------
# Modes stop no one running as root.
if [ "$(id -u)" -ne 0 ]; then
  prefix="$work/read only"
  mkdir -p "$prefix/share/applications"
  chmod a-w "$prefix/share/applications"
  before=$(tree "$prefix")
  if install_into "$prefix"; then
    fail "the install succeeded with share/applications read-only"
  else
    same "the install into a read-only folder installed nothing" "$before" "$(tree "$prefix")"
    ends_with_message "the install into a read-only folder" \
      "Nothing was installed: $prefix/share/applications is not writable; install there with sudo."
  fi
  chmod u+w "$prefix/share/applications"
else
  echo "note running as root: the read-only folder case runs only as a user"
fi

# --- a build with nothing built ---------------------------------------------------------------
if "$cmake" -S "$source_dir" -B "$work/unbuilt" -DCMAKE_BUILD_TYPE=Release >"$out" 2>&1; then
  prefix="$work/unbuilt prefix"
  if "$cmake" --install "$work/unbuilt" --prefix "$prefix" >"$out" 2>&1; then
    fail "the install of an unbuilt build succeeded"
  else
    if [ ! -e "$prefix" ]; then
      ok "the install of an unbuilt build installed nothing"
    else
      fail "the install of an unbuilt build left: $(tree "$prefix" | tr '\n' ' ')"
    fi
    ends_with_message "the install of an unbuilt build" \
      "Nothing was installed. Build first (cmake --build $work/unbuilt), then install again."
  fi
else
  fail "configuring a second build failed:"
  sed 's/^/  | /' "$out"
fi

leftover=$(find "$TMPDIR" -mindepth 1 -maxdepth 1)
if [ -z "$leftover" ]; then
  ok "no trial install's folder left behind"
else
  fail "left in TMPDIR: $leftover"
fi

if [ "$failures" -ne 0 ]; then
  echo "install_record_test: $failures failed"
  exit 1
fi
echo "install_record_test: all passed"
