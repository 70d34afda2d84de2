#!/usr/bin/env bats
# shellcheck shell=bats
# The programs as the package carries them (`cmake --install --strip --component program`
# into a stage, which is what cpack installs): built with Debian's hardening flags and
# stripped as dh_strip strips. Skipped where dpkg-buildflags is missing. Needs
# SAND_BUILD_DIR and SAND_CMAKE_COMMAND. Needs no root.

can_run() { command -v dpkg-buildflags >/dev/null && command -v readelf >/dev/null; }

setup_file() {
  can_run || return 0
  [ -n "${SAND_BUILD_DIR:-}" ] || { echo "SAND_BUILD_DIR must name the build folder"; return 1; }
  export stage="$BATS_FILE_TMPDIR/stage"
  DESTDIR=$stage "${SAND_CMAKE_COMMAND:-cmake}" --install "$SAND_BUILD_DIR" --prefix /usr --strip \
    --component program >"$BATS_FILE_TMPDIR/install.log" 2>&1 \
    || { cat "$BATS_FILE_TMPDIR/install.log"; echo "the staged install of the program component failed"; return 1; }
}

setup() {
  command -v dpkg-buildflags >/dev/null || skip "no dpkg-buildflags here, so no Debian flags"
  command -v readelf >/dev/null || skip "no readelf (binutils)"
}

# every_program FEATURE READELF-OPTION [!]PATTERN: every staged program's readelf output
# with READELF-OPTION matches PATTERN (an extended regular expression), or with a leading
# "!" never matches it.
every_program() {
  local feature=$1 option=$2 pattern=${3#!} expected=found program headers
  [ "${3:0:1}" != '!' ] || expected=absent
  local programs=("$stage"/usr/libexec/falling-sand/*)
  [ -f "${programs[0]}" ] || { echo "no program in the stage's libexec/falling-sand"; return 1; }
  for program in "${programs[@]}"; do
    headers=$(readelf "$option" -W "$program")
    if grep -qE "$pattern" <<<"$headers"; then
      [ "$expected" = found ] || { echo "${program##*/}: readelf $option shows '$pattern': not $feature"; return 1; }
    else
      [ "$expected" = absent ] || { echo "${program##*/} lacks $feature: readelf $option shows no '$pattern'"; return 1; }
    fi
  done
}

@test "the packaged programs are position-independent"     { every_program "PIE" -h 'Type: *DYN'; }
@test "the packaged programs have a stack protector"       { every_program "a stack protector" --dyn-syms '__stack_chk_fail'; }
@test "the packaged programs call the fortified C library" { every_program "fortified calls" --dyn-syms '__[a-z_]+_chk@'; }
@test "the packaged programs have read-only relocations"   { every_program "RELRO" -l 'GNU_RELRO'; }
@test "the packaged programs are bound at start"           { every_program "BIND_NOW" -d 'BIND_NOW|FLAGS_1.*NOW'; }
@test "the packaged programs have no .comment section"     { every_program "stripped of .comment" -S '! \.comment '; }
