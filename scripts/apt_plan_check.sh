#!/usr/bin/env bash
# apt's DPkg::Pre-Install-Pkgs hook for scripts/setup.sh, run by apt as its last step before
# dpkg. Reads apt's hook protocol version 2 on standard input (a header, a blank line, then
# "package old-version direction new-version file" per package) and passes only the plan in
# SETUP_PLAN ("package=version ..."): new packages at the planned versions. Anything else to
# unpack (an installed package at another version, a removal, a package or a version the
# plan does not have) it names on standard error as "setup: not planned: PACKAGE OLD -> NEW",
# and it fails, so that apt stops before dpkg changes anything.
set -u

read -r header
if [ "$header" != "VERSION 2" ]; then
  echo "setup: apt spoke to its hook in another protocol: $header" >&2
  exit 1
fi
declare -A want=()
for entry in ${SETUP_PLAN:-}; do
  name=${entry%%=*}
  want[${name%%:*}]=${entry#*=}
done
# apt's configuration, up to the blank line.
while IFS= read -r line && [ -n "$line" ]; do :; done
bad=0
while read -r name old _ new file; do
  [ "$file" != "**CONFIGURE**" ] || continue
  name=${name%%:*}
  if [ "$old" != - ] || [ "${want[$name]-}" != "$new" ] || [ "$file" = "**REMOVE**" ]; then
    echo "setup: not planned: $name $old -> $new" >&2
    bad=1
  fi
done
exit "$bad"
