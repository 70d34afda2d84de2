#!/usr/bin/env bash
# The programs as the package carries them (`cmake --install --strip --component program`
# into a stage, which is what cpack installs): built with Debian's hardening flags and
# stripped as dh_strip strips. Each must be a position-independent executable, with a stack
# protector, fortified C library calls (CPPFLAGS' -D_FORTIFY_SOURCE), read-only relocations
# bound at start (RELRO and BIND_NOW), and no .comment section. Skipped where
# dpkg-buildflags is missing. Needs SAND_BUILD_DIR and SAND_CMAKE_COMMAND. Needs no root.
set -euo pipefail

build=${SAND_BUILD_DIR:?SAND_BUILD_DIR must name the build folder}
cmake=${SAND_CMAKE_COMMAND:-cmake}
command -v dpkg-buildflags >/dev/null || { echo "skip: no dpkg-buildflags here, so no Debian flags"; exit 77; }
command -v readelf >/dev/null || { echo "skip: no readelf (binutils)"; exit 77; }
stage=$(mktemp -d /tmp/sand-hardening.XXXXXX) || { echo "package_hardening_test: cannot make a folder in /tmp"; exit 1; }
trap 'rm -rf "$stage"' EXIT

DESTDIR=$stage "$cmake" --install "$build" --prefix /usr --strip --component program >"$stage.log" 2>&1 \
  || { cat "$stage.log"; rm -f "$stage.log"; echo "FAIL the staged install of the program component"; exit 1; }
rm -f "$stage.log"

failures=0
programs=("$stage"/usr/libexec/falling-sand/*)
[ -f "${programs[0]}" ] || { echo "FAIL no program in the stage's libexec/falling-sand"; exit 1; }
for program in "${programs[@]}"; do
  name=${program##*/}
  headers=$(readelf -h -l -d -S -W "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  missing=()
  # feature                      | found when
  grep -q 'Type: *DYN' <<<"$headers"           || missing+=("PIE")
  grep -q '__stack_chk_fail' <<<"$symbols"      || missing+=("stack protector")
  grep -qE '__[a-z_]+_chk@' <<<"$symbols"       || missing+=("fortified calls")
  grep -q 'GNU_RELRO' <<<"$headers"             || missing+=("RELRO")
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$headers" || missing+=("BIND_NOW")
  ! grep -q ' \.comment ' <<<"$headers"         || missing+=("no .comment section")
  if [ ${#missing[@]} -eq 0 ]; then
    echo "ok   $name: PIE, stack protector, fortified calls, RELRO, BIND_NOW, no .comment"
  else
    echo "FAIL $name lacks: ${missing[*]}"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
