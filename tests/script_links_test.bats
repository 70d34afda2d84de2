#!/usr/bin/env bats
# shellcheck shell=bats
# The commands people run, called through a link in a folder whose path has a space (as a
# link in ~/bin would be): each still finds its checkout. Asked for its usage, each must
# print it; one that looked for its pieces beside the link would fail to source them first.
# The headless session, through a link, must run a command. Needs no root.

bats_require_minimum_version 1.5.0

setup() {
  source_root=$(cd "$BATS_TEST_DIRNAME/.." && pwd)
  links="$BATS_TEST_TMPDIR/my bin"
  mkdir "$links"
}

# usage_through_a_link SCRIPT STATUS: SCRIPT --help through a link, run from another
# folder, exits with STATUS, its last line its usage.
usage_through_a_link() {
  local link
  link="$links/$(basename "$1")"
  ln -s "$source_root/$1" "$link"
  cd "$BATS_TEST_TMPDIR" || return
  run -"$2" bash "$link" --help
  [[ "${lines[-1]}" == "usage: $link"* ]]
}

#                                                            script                   status
@test "scripts/run.sh --help through a link"           { usage_through_a_link scripts/run.sh           0; }
@test "tools/bench.sh --help through a link"           { usage_through_a_link tools/bench.sh           0; }
@test "tools/record.sh --help through a link"          { usage_through_a_link tools/record.sh          0; }
@test "tools/rule_picture.sh --help through a link"    { usage_through_a_link tools/rule_picture.sh    0; }
@test "checks/check_debian.sh --help through a link"   { usage_through_a_link checks/check_debian.sh   2; }
@test "checks/check_package.sh --help through a link"  { usage_through_a_link checks/check_package.sh  2; }
@test "checks/check_desktops.sh --help through a link" { usage_through_a_link checks/check_desktops.sh 2; }

@test "scripts/wayland_session.sh runs a command through a link" {
  command -v Xvfb >/dev/null && command -v weston >/dev/null || skip "no Xvfb or weston here"
  ln -s "$source_root/scripts/wayland_session.sh" "$links/session"
  cd "$BATS_TEST_TMPDIR" || return
  run -0 bash "$links/session" echo in-session
  [ "${lines[-1]}" = in-session ]
}
