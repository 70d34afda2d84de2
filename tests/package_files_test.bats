#!/usr/bin/env bats
# shellcheck shell=bats
# The manual pages, the AppStream entry, the copyright file and the changelog, checked the
# way Debian's package checker and software centres read them, with the tools this machine
# has (man, lexgrog, appstreamcli, dpkg-parsechangelog; a case that needs a missing one is
# skipped, naming it):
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

bats_require_minimum_version 1.5.0

root=$(cd "$BATS_TEST_DIRNAME/.." && pwd -P)
package=falling-sand
changelog="$root/cmake/debian/changelog"

# cmake_setting FILE NAME: the value of `set(NAME value)` in FILE, or nothing.
cmake_setting() {
  sed -n "s/^set($2 \\([^)]*\\))$/\\1/p" "$1" | head -1
}

setup() {
  if [ -z "${SAND_BUILD_DIR:-}" ] || [ -z "${SAND_PRIVATE_GLFW:-}" ]; then
    echo "set SAND_BUILD_DIR to the build tree and SAND_PRIVATE_GLFW to 1 or 0"
    return 1
  fi
  build=$SAND_BUILD_DIR
  copyright="$build/debian/copyright"
  version=$(cmake_setting "$root/cmake/package.cmake" CPACK_PACKAGE_VERSION)
  contact=$(cmake_setting "$root/cmake/package.cmake" CPACK_PACKAGE_CONTACT)
  contact=${contact#\"}
  contact=${contact%\"}
  if [ -z "$version" ] || [ -z "$contact" ]; then
    echo "cmake/package.cmake sets no CPACK_PACKAGE_VERSION or CPACK_PACKAGE_CONTACT"
    return 1
  fi
}

# needs TOOL: skips the case where TOOL is not installed.
needs() { command -v "$1" >/dev/null || skip "$1 is not installed"; }

# --- Manual pages ------------------------------------------------------------------------------
# page PROGRAM: PROGRAM's manual page, PROGRAM/PROGRAM.1, which must exist.
page() {
  page="$root/$1/$1.1"
  [ -f "$page" ] || { echo "$1: no manual page $1/$1.1"; return 1; }
}

# renders PROGRAM: as lintian renders it: any warning on standard error is a fault.
renders() {
  needs man
  page "$1"
  local warnings status=0
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) \
    || status=$?
  [ "$status" -eq 0 ] || { echo "man failed to render it: $warnings"; return 1; }
  [ -z "$warnings" ] || { echo "roff warnings: $warnings"; return 1; }
}

# indexed PROGRAM: the manual's index reads a NAME line "PROGRAM - ..." from the page.
indexed() {
  needs lexgrog
  page "$1"
  run lexgrog "$page"
  [[ "$output" == *": \"$1 - "?* ]]
}

# titled PROGRAM: the installed folder (man1) comes from the file name; the page's .TH line
# must say the same, with the package's version.
titled() {
  page "$1"
  grep -q "^\\.TH ${1^^} 1 [0-9-]* \"$package $version\"" "$page" \
    || { echo "its .TH line is not '.TH ${1^^} 1 DATE \"$package $version\"'"; return 1; }
}

# names_its_shaders PROGRAM: every shader path in the program's sources, by its file name.
names_its_shaders() {
  page "$1"
  local shaders shader missing=()
  shaders=$(grep -ho '"shaders/[^"]*"' "$root/$1"/*.cpp | tr -d '"' | sort -u)
  [ -n "$shaders" ] || { echo "no shader path found in its sources"; return 1; }
  for shader in $shaders; do
    grep -qF "${shader#shaders/}" "$page" || missing+=("$shader")
  done
  [ ${#missing[@]} -eq 0 ] || { echo "does not name ${missing[*]}, which the program opens"; return 1; }
}

# tells_how_it_runs PROGRAM: the page's sections and what it says of the program's session,
# output and end.
tells_how_it_runs() {
  page "$1"
  local word missing=()
  for word in '.SH EXIT STATUS' '.SH ENVIRONMENT' '.SH FILES' WAYLAND_DISPLAY XDG_RUNTIME_DIR \
              'Renderer:' 'OpenGL:' 'GLSL:' 'takes no arguments' 'needs a Wayland session' \
              'Closing the window ends the program'; do
    grep -qF -- "$word" "$page" || missing+=("'$word'")
  done
  [ ${#missing[@]} -eq 0 ] || { echo "says nothing of ${missing[*]}"; return 1; }
}

@test "falling_sand.1 renders without a roff warning"                 { renders falling_sand; }
@test "gradient_quad.1 renders without a roff warning"                { renders gradient_quad; }
@test "falling_sand.1 gives the manual's index its NAME line"         { indexed falling_sand; }
@test "gradient_quad.1 gives the manual's index its NAME line"        { indexed gradient_quad; }
@test "falling_sand.1 is in section 1, of the package's version"      { titled falling_sand; }
@test "gradient_quad.1 is in section 1, of the package's version"     { titled gradient_quad; }
@test "falling_sand.1 names every shader file its program opens"      { names_its_shaders falling_sand; }
@test "gradient_quad.1 names every shader file its program opens"     { names_its_shaders gradient_quad; }
@test "falling_sand.1 tells the environment, output and exit status"  { tells_how_it_runs falling_sand; }
@test "gradient_quad.1 tells the environment, output and exit status" { tells_how_it_runs gradient_quad; }

# --- AppStream ---------------------------------------------------------------------------------
# metainfo: falling_sand/'s one metainfo file.
metainfo() {
  local metainfos
  mapfile -t metainfos < <(find "$root/falling_sand" -maxdepth 1 -name '*.metainfo.xml' | sort)
  [ ${#metainfos[@]} -eq 1 ] || { echo "falling_sand/ holds ${#metainfos[@]} metainfo files, not one"; return 1; }
  metainfo=${metainfos[0]}
}

@test "the metainfo file is named after its id" {
  metainfo
  local id
  id=$(sed -n 's|^ *<id>\(.*\)</id> *$|\1|p' "$metainfo" | head -1)
  [ "$(basename "$metainfo")" = "$id.metainfo.xml" ]
}

@test "the metainfo file's launchable is a desktop entry in falling_sand/" {
  metainfo
  local desktop
  desktop=$(sed -n 's|^ *<launchable type="desktop-id">\(.*\)</launchable> *$|\1|p' "$metainfo")
  [ -n "$desktop" ] && [ -f "$root/falling_sand/$desktop" ]
}

@test "the metainfo file's newest release is the package's version" {
  metainfo
  local release
  release=$(sed -n 's|^ *<release version="\([^"]*\)".*|\1|p' "$metainfo" | head -1)
  [ "$release" = "$version" ] || { echo "newest release '$release', the package is $version"; return 1; }
}

@test "the metainfo file validates offline without an error or a warning" {
  needs appstreamcli
  metainfo
  run -0 appstreamcli validate --no-net --no-color "$metainfo"
  run ! grep -E '^[EW]: ' <<<"$output"
}

# --- Changelog ---------------------------------------------------------------------------------
@test "the changelog's newest entry: the package, its version, its maintainer, no warning" {
  needs dpkg-parsechangelog
  run -0 dpkg-parsechangelog -l "$changelog"
  [ "$(sed -n 's/^Source: //p' <<<"$output")" = "$package" ]
  [ "$(sed -n 's/^Version: //p' <<<"$output")" = "$version" ]
  [ "$(sed -n 's/^Maintainer: //p' <<<"$output")" = "$contact" ]
  run ! grep '^dpkg-parsechangelog: warning' <<<"$output"
}

# --- The build's compressed files --------------------------------------------------------------
# gzipped FILE SOURCE: the build's FILE holds SOURCE, gzip'd without name or time and at
# level 9.
gzipped() {
  local file=$build/$1 source=$root/$2 header
  [ -f "$file" ] || { echo "$file was not built"; return 1; }
  # Bytes 3 (flags: 8 = a name follows), 4-7 (time stamp) and 8 (2 = best compression).
  read -r -a header < <(od -An -tu1 -N9 "$file")
  [ $((header[3] & 8)) -eq 0 ] || { echo "it carries a file name"; return 1; }
  [ "${header[4]}${header[5]}${header[6]}${header[7]}" = 0000 ] || { echo "it carries a time stamp"; return 1; }
  [ "${header[8]}" = 2 ] || { echo "not at the best compression (gzip -9)"; return 1; }
  gzip -dc "$file" | cmp -s - "$source" || { echo "it does not hold $source"; return 1; }
}

#                                                                   build's file          source
@test "man/falling_sand.1.gz holds its page, as Debian compresses"  { gzipped man/falling_sand.1.gz  falling_sand/falling_sand.1; }
@test "man/gradient_quad.1.gz holds its page, as Debian compresses" { gzipped man/gradient_quad.1.gz gradient_quad/gradient_quad.1; }
@test "debian/changelog.gz holds the changelog, as Debian compresses" { gzipped debian/changelog.gz cmake/debian/changelog; }

# --- The build's copyright file ----------------------------------------------------------------
copyright_written() { [ -f "$copyright" ] || { echo "$copyright was not written"; return 1; }; }

# paragraph PATTERN: the copyright file's paragraphs that match PATTERN (awk's, with the
# paragraph as one record).
paragraph() {
  copyright_written
  awk -v RS= "$1" "$copyright"
}

@test "the copyright file begins with the machine-readable format's Format line" {
  run -0 paragraph 'NR == 1'
  [ "${lines[0]}" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]
}

@test "every licence the copyright file names has its text" {
  local used texts missing
  # Short names used by Files paragraphs, and those with a text of their own.
  # shellcheck disable=SC2016 # awk's fields
  used=$(paragraph '/^Files:/ { if (match($0, /\nLicense: [^\n]*/)) print substr($0, RSTART + 10, RLENGTH - 10) }' \
           | sed 's/,* and /\n/g; s/ or /\n/g' | sort -u)
  # shellcheck disable=SC2016 # the same
  texts=$(paragraph '/^License: / && !/^Files:/ { split($0, l, "\n"); if (l[2] != "") print substr(l[1], 10) }' | sort -u)
  [ -n "$used" ] || { echo "no Files paragraph names a licence"; return 1; }
  missing=$(comm -23 <(echo "$used") <(echo "$texts"))
  [ -z "$missing" ] || { echo "no text for $missing"; return 1; }
}

@test "the copyright file's Expat text is LICENSE's notice" {
  local expat notice
  # The text as the file's lines without their one-space indent.
  expat=$(paragraph '/^License: Expat\n/' | sed '1d; s/^ //; s/^\.$//')
  notice=$(sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE")
  [ -n "$expat" ] && [ "$expat" = "$notice" ]
}

# The GL loader that glad generates into the build, and khrplatform.h beside it, are
# compiled into the programs: the licences the files state are the ones named for them.
@test "the copyright file names every licence glad's loader states for it" {
  local loader ids id
  loader=$(paragraph '/^Files:.* glad\/src\/gl\.c/' | sed -n 's/^License: //p')
  ids=$(sed -n 's/^ \* SPDX-License-Identifier: //p' "$build/glad/src/gl.c" | tr -d '()' | sed 's/ OR / /g; s/ AND / /g')
  [ -n "$ids" ] || { echo "glad/src/gl.c: no SPDX line to compare with"; return 1; }
  for id in $ids; do
    grep -qw -- "$id" <<<"$loader" || { echo "the loader's licence $id (its SPDX line) is not named for glad/src/gl.c"; return 1; }
  done
}

@test "the copyright file's licence text for khrplatform.h is the header's own" {
  local khr khr_text header_text
  khr=$(paragraph '/^Files: glad\/include\/KHR\/khrplatform\.h\n/' | sed -n 's/^License: //p')
  [ -n "$khr" ] || { echo "no licence named for khrplatform.h"; return 1; }
  khr_text=$(awk -v RS= -v head="License: $khr" 'index($0, head "\n") == 1' "$copyright" | sed '1d; s/^ //; s/^\.$//')
  header_text=$(sed -n '/^\*\* Permission/,/^\*\/$/p' "$build/glad/include/KHR/khrplatform.h" | sed '$d; s/^\*\* \{0,1\}//; s/^\*\*$//')
  [ "$khr_text" = "$header_text" ]
}

@test "the copyright file names GLFW's zlib licence exactly when the build carries GLFW" {
  copyright_written
  if [ "$SAND_PRIVATE_GLFW" = 1 ]; then
    grep -q '^Files: \.deps/glfw/\*$' "$copyright" && grep -qx 'License: Zlib' "$copyright" \
      || { echo "this build carries the GLFW copy, but the file names no zlib licence for it"; return 1; }
  else
    run ! grep -i 'glfw' "$copyright"
  fi
}
