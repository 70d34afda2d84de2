#!/usr/bin/env bash
# The manual pages, the AppStream entry, the copyright file and the changelog, checked the
# way Debian's package checker and software centres read them, with the tools this machine
# has (man, lexgrog, appstreamcli, dpkg-parsechangelog; the test runs the rest without a
# missing one and then exits 77, a skip, naming it):
#   - each page renders without a roff warning, has the whatis line and section that the
#     manual's index expects, names every shader file its program opens and the
#     environment and exit statuses, and carries the package's version;
#   - the metainfo file validates offline with no error or warning, is named after its id,
#     names a desktop entry that the install carries, and its newest release is the
#     package's version; so is the changelog's newest entry, by the package's maintainer;
#   - the build's compressed files (pages, changelog) hold their source, with neither name
#     nor time stamp and at the best compression (Debian rejects others);
#   - the build's copyright file is in Debian's machine-readable format, every licence it
#     names has its text, the MIT text is LICENSE's own, and GLFW's zlib licence is there
#     exactly when the install carries the GLFW copy.
# Needs SAND_BUILD_DIR (the build tree) and SAND_PRIVATE_GLFW (1 or 0), which CTest sets.
set -euo pipefail

root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd -P)
build=${SAND_BUILD_DIR:?set SAND_BUILD_DIR to the build tree}
private_glfw=${SAND_PRIVATE_GLFW:?set SAND_PRIVATE_GLFW to 1 or 0}

failures=0
checked=0
skipped=()

# fail MESSAGE: one failed check.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# have TOOL: whether TOOL is installed; notes it once among the skipped ones if not.
have() {
  command -v "$1" >/dev/null && return 0
  case " ${skipped[*]} " in *" $1 "*) ;; *) skipped+=("$1") ;; esac
  return 1
}

# cmake_setting FILE NAME: the value of `set(NAME value)` in FILE, or nothing.
cmake_setting() {
  sed -n "s/^set($2 \\([^)]*\\))$/\\1/p" "$1" | head -1
}

SAND_PACKAGE_NAME=falling-sand
version=$(cmake_setting "$root/cmake/package.cmake" CPACK_PACKAGE_VERSION)
contact=$(cmake_setting "$root/cmake/package.cmake" CPACK_PACKAGE_CONTACT)
contact=${contact#\"}
contact=${contact%\"}
if [ -z "$version" ] || [ -z "$contact" ]; then
  echo "FAIL: cmake/package.cmake sets no CPACK_PACKAGE_VERSION or CPACK_PACKAGE_CONTACT" >&2
  exit 1
fi

# --- Manual pages ------------------------------------------------------------------------------
# check_page PROGRAM: PROGRAM/PROGRAM.1 against the program's own sources.
check_page() {
  local program=$1 page="$root/$1/$1.1" shader word whatis
  if [ ! -f "$page" ]; then
    fail "$program: no manual page $program/$program.1"
    return
  fi
  if have man; then
    local warnings
    # As lintian renders it: any warning on standard error is a fault.
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) \
      || fail "$program.1: man failed to render it"
    [ -z "$warnings" ] || fail "$program.1: roff warnings: $(tr '\n' ' ' <<<"$warnings")"
    checked=$((checked + 1))
  fi
  if have lexgrog; then
    whatis=$(lexgrog "$page" 2>/dev/null || true)
    case "$whatis" in
      *": \"$program - "?*) checked=$((checked + 1)) ;;
      *) fail "$program.1: the manual's index reads no NAME line \"$program - ...\" from it (lexgrog: $whatis)" ;;
    esac
  fi
  # The installed folder (man1) comes from the file name; the page must say the same.
  if ! grep -q "^\\.TH ${program^^} 1 [0-9-]* \"$SAND_PACKAGE_NAME $version\"" "$page"; then
    fail "$program.1: its .TH line is not '.TH ${program^^} 1 DATE \"$SAND_PACKAGE_NAME $version\"'"
  fi
  # Every shader path in the program's sources, by its file name.
  local shaders
  shaders=$(grep -ho '"shaders/[^"]*"' "$root/$program"/*.cpp | tr -d '"' | sort -u)
  [ -n "$shaders" ] || fail "$program: no shader path found in its sources"
  for shader in $shaders; do
    grep -qF "${shader#shaders/}" "$page" || fail "$program.1: does not name $shader, which the program opens"
  done
  for word in '.SH EXIT STATUS' '.SH ENVIRONMENT' '.SH FILES' WAYLAND_DISPLAY XDG_RUNTIME_DIR \
              'Renderer:' 'OpenGL:' 'GLSL:' 'takes no arguments' 'needs a Wayland session' \
              'Closing the window ends the program'; do
    grep -qF -- "$word" "$page" || fail "$program.1: says nothing of '$word'"
  done
}

for program in falling_sand gradient_quad; do
  check_page "$program"
done

# --- AppStream ---------------------------------------------------------------------------------
mapfile -t metainfos < <(find "$root/falling_sand" -maxdepth 1 -name '*.metainfo.xml' | sort)
if [ ${#metainfos[@]} -ne 1 ]; then
  fail "falling_sand/ holds ${#metainfos[@]} metainfo files, not one"
else
  metainfo=${metainfos[0]}
  id=$(sed -n 's|^ *<id>\(.*\)</id> *$|\1|p' "$metainfo" | head -1)
  [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "$(basename "$metainfo"): not named after its id '$id'"
  desktop=$(sed -n 's|^ *<launchable type="desktop-id">\(.*\)</launchable> *$|\1|p' "$metainfo")
  if [ -z "$desktop" ] || [ ! -f "$root/falling_sand/$desktop" ]; then
    fail "$(basename "$metainfo"): its launchable '$desktop' is not a desktop entry in falling_sand/"
  fi
  release=$(sed -n 's|^ *<release version="\([^"]*\)".*|\1|p' "$metainfo" | head -1)
  [ "$release" = "$version" ] || fail "$(basename "$metainfo"): newest release '$release', the package is $version"
  if have appstreamcli; then
    if ! report=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1); then
      fail "appstreamcli validate: $(tr '\n' ' ' <<<"$report")"
    elif grep -qE '^[EW]: ' <<<"$report"; then
      fail "appstreamcli validate: $(grep -E '^[EW]: ' <<<"$report" | tr '\n' ' ')"
    fi
    checked=$((checked + 1))
  fi
fi

# --- Changelog ---------------------------------------------------------------------------------
changelog="$root/cmake/debian/changelog"
if have dpkg-parsechangelog; then
  if ! parsed=$(dpkg-parsechangelog -l "$changelog" 2>&1); then
    fail "changelog: dpkg-parsechangelog: $(tr '\n' ' ' <<<"$parsed")"
  else
    [ "$(sed -n 's/^Source: //p' <<<"$parsed")" = "$SAND_PACKAGE_NAME" ] || fail "changelog: not for $SAND_PACKAGE_NAME"
    [ "$(sed -n 's/^Version: //p' <<<"$parsed")" = "$version" ] || fail "changelog: newest entry is not $version"
    [ "$(sed -n 's/^Maintainer: //p' <<<"$parsed")" = "$contact" ] || fail "changelog: newest entry is not by $contact"
    ! grep -q '^dpkg-parsechangelog: warning' <<<"$parsed" || fail "changelog: $(grep '^dpkg-parsechangelog: warning' <<<"$parsed")"
    checked=$((checked + 1))
  fi
fi

# --- The build's compressed files --------------------------------------------------------------
# check_gzip FILE SOURCE: FILE holds SOURCE, gzip'd without name or time and at level 9.
check_gzip() {
  local file=$1 source=$2 header
  if [ ! -f "$file" ]; then
    fail "$file was not built"
    return
  fi
  # Bytes 3 (flags: 8 = a name follows), 4-7 (time stamp) and 8 (2 = best compression).
  read -r -a header < <(od -An -tu1 -N9 "$file")
  [ $((header[3] & 8)) -eq 0 ] || fail "$(basename "$file"): carries a file name"
  [ "${header[4]}${header[5]}${header[6]}${header[7]}" = 0000 ] || fail "$(basename "$file"): carries a time stamp"
  [ "${header[8]}" = 2 ] || fail "$(basename "$file"): not at the best compression (gzip -9)"
  gzip -dc "$file" | cmp -s - "$source" || fail "$(basename "$file"): does not hold $source"
}
check_gzip "$build/man/falling_sand.1.gz" "$root/falling_sand/falling_sand.1"
check_gzip "$build/man/gradient_quad.1.gz" "$root/gradient_quad/gradient_quad.1"
check_gzip "$build/debian/changelog.gz" "$changelog"

# --- The build's copyright file ----------------------------------------------------------------
copyright="$build/debian/copyright"
if [ ! -f "$copyright" ]; then
  fail "$copyright was not written"
else
  [ "$(head -1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
    || fail "copyright: does not begin with the format's Format line"
  # Short names used by Files paragraphs, and those with a text of their own.
  used=$(awk -v RS= '/^Files:/ { if (match($0, /\nLicense: [^\n]*/)) print substr($0, RSTART + 10, RLENGTH - 10) }' "$copyright" \
           | sed 's/,* and /\n/g; s/ or /\n/g' | sort -u)
  texts=$(awk -v RS= '/^License: / && !/^Files:/ { split($0, l, "\n"); if (l[2] != "") print substr(l[1], 10) }' "$copyright" | sort -u)
  [ -n "$used" ] || fail "copyright: no Files paragraph names a licence"
  missing=$(comm -23 <(echo "$used") <(echo "$texts"))
  [ -z "$missing" ] || fail "copyright: no text for $(tr '\n' ' ' <<<"$missing")"
  # The Expat text, as the file's lines without their one-space indent, is LICENSE's notice.
  expat=$(awk -v RS= '/^License: Expat\n/' "$copyright" | sed '1d; s/^ //; s/^\.$//')
  notice=$(sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE")
  if [ -z "$expat" ] || [ "$expat" != "$notice" ]; then fail "copyright: its Expat text is not LICENSE's"; fi
  # The GL loader that glad generates into the build, and khrplatform.h beside it, are
  # compiled into the programs: the licences the files state are the ones named for them.
  loader=$(awk -v RS= '/^Files:.* glad\/src\/gl\.c/' "$copyright" | sed -n 's/^License: //p')
  ids=$(sed -n 's/^ \* SPDX-License-Identifier: //p' "$build/glad/src/gl.c" | tr -d '()' | sed 's/ OR / /g; s/ AND / /g')
  [ -n "$ids" ] || fail "glad/src/gl.c: no SPDX line to compare with"
  for id in $ids; do
    grep -qw -- "$id" <<<"$loader" || fail "copyright: the loader's licence $id (its SPDX line) is not named for glad/src/gl.c"
  done
  khr=$(awk -v RS= '/^Files: glad\/include\/KHR\/khrplatform\.h\n/' "$copyright" | sed -n 's/^License: //p')
  khr_text=$(awk -v RS= -v head="License: $khr" 'index($0, head "\n") == 1' "$copyright" | sed '1d; s/^ //; s/^\.$//')
  header_text=$(sed -n '/^\*\* Permission/,/^\*\/$/p' "$build/glad/include/KHR/khrplatform.h" | sed '$d; s/^\*\* \{0,1\}//; s/^\*\*$//')
  if [ -z "$khr" ] || [ "$khr_text" != "$header_text" ]; then fail "copyright: khrplatform.h's licence text is not the header's own"; fi
  if [ "$private_glfw" = 1 ]; then
    if ! grep -q '^Files: \.deps/glfw/\*$' "$copyright" || ! grep -qx 'License: Zlib' "$copyright"; then
      fail "copyright: this build carries the GLFW copy, but the file names no zlib licence for it"
    fi
  else
    ! grep -qi 'glfw' "$copyright" || fail "copyright: names GLFW, which this build does not carry"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
if [ ${#skipped[@]} -ne 0 ]; then
  echo "SKIP: the rest passed ($checked tool checks), but these tools are not installed: ${skipped[*]}"
  exit 77
fi
echo "pages, metainfo, changelog, compressed files and copyright: ok ($checked tool checks)"
