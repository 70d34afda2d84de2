#!/usr/bin/env bash
# The commands people run, called through a link in a folder whose path has a space (as a
# link in ~/bin would be): each still finds its checkout. Asked for its usage, each must
# print it; one that looked for its pieces beside the link would fail to source them first.
# The headless session, through a link, must run a command. Needs no root.
set -euo pipefail

source_root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/sand-links-test.XXXXXX) || { echo "script_links_test: cannot make a folder in /tmp"; exit 1; }
trap 'rm -rf "$work"' EXIT
links="$work/my bin"
mkdir "$links"

failures=0
# usage SCRIPT STATUS: SCRIPT --help through a link must exit with STATUS, its last line
# its usage.
usage() {
  local script=$1 expected=$2 link out status=0
  link="$links/$(basename "$script")"
  ln -s "$source_root/$script" "$link"
  out=$(cd "$work" && bash "$link" --help 2>&1) || status=$?
  if [ "$status" -ne "$expected" ] || ! [[ "$(printf '%s\n' "$out" | tail -n 1)" == "usage: $link"* ]]; then
    echo "FAIL $script through a link: status $status"
    printf '%s\n' "$out" | sed 's/^/  | /'
    failures=$((failures + 1))
  else
    echo "ok   $script through a link"
  fi
}
#     script                    status
usage scripts/run.sh            0
usage tools/bench.sh            0
usage tools/record.sh           0
usage tools/rule_picture.sh     0
usage checks/check_debian.sh    2
usage checks/check_package.sh   2
usage checks/check_desktops.sh  2

ln -s "$source_root/scripts/wayland_session.sh" "$links/session"
status=0
out=$(cd "$work" && bash "$links/session" echo in-session 2>&1) || status=$?
if [ "$status" = 0 ] && [ "$(printf '%s\n' "$out" | tail -n 1)" = in-session ]; then
  echo "ok   scripts/wayland_session.sh through a link"
elif [ "$status" = 77 ] && { ! command -v Xvfb || ! command -v weston; } >/dev/null; then
  echo "skip scripts/wayland_session.sh through a link: no Xvfb or weston here"
else
  echo "FAIL scripts/wayland_session.sh through a link:"
  printf '%s\n' "$out" | sed 's/^/  | /'
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
