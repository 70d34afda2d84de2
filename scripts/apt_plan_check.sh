#!/usr/bin/env bash
# apt's DPkg::Pre-Install-Pkgs hook for scripts/setup.sh, in apt's hook protocol version 2 on
# standard input. It fails, so that apt stops before dpkg, on anything to unpack beyond the
# plan in SETUP_PLAN ("package=version ...": new packages only), and names each such change on
# standard error as "setup: not planned: WHAT". See docs/running.md#set-up.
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
  name=${name%%:*}
  if [ "$file" = "**CONFIGURE**" ] || { [ "$old" = - ] && [ "${want[$name]-}" = "$new" ]; }; then
    continue
  elif [ "$file" = "**REMOVE**" ] || [ "$new" = - ]; then
    echo "setup: not planned: remove $name" >&2
  elif [ "$old" != - ]; then
    echo "setup: not planned: change $name from $old to $new" >&2
  else
    echo "setup: not planned: install $name $new${want[$name]:+ (planned ${want[$name]})}" >&2
  fi
  bad=1
done
exit "$bad"
