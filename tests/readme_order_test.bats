#!/usr/bin/env bats
# shellcheck shell=bats
# README.md's own order on a fresh clone, with the commands as README.md gives them: its
# run command (with no display: the headless run, which must leave a screenshot of the
# program's picture, weston's output alone), then its install command for oneself (HOME is
# a folder of the test's own) and its uninstall command, which must leave nothing of the
# install behind. The cases run in that order, on one clone. The clone takes this
# checkout's .deps (GLFW 3.4 on Debian 12), so set-up has nothing to fetch. Needs a git
# checkout; installs nothing into the system when set-up has nothing to do.

source_root=$(cd "$BATS_TEST_DIRNAME/.." && pwd)
readme="$source_root/README.md"
clone="$BATS_FILE_TMPDIR/falling-sand"
home="$BATS_FILE_TMPDIR/home"

in_a_checkout() { git -C "$source_root" rev-parse --git-dir >/dev/null 2>&1; }

setup_file() {
  in_a_checkout || return 0
  mkdir -p "$home"
  git clone --quiet "$source_root" "$clone"
  if [ -d "$source_root/.deps/glfw" ]; then
    mkdir -p "$clone/.deps"
    cp -a "$source_root/.deps/glfw" "$clone/.deps/"
  fi
}

setup() {
  in_a_checkout || skip "$source_root is not a git checkout"
}

# readme_command WHICH: README.md's command for WHICH (run, install or uninstall). The run
# and the install are lines of its sh blocks (without their comments); the uninstall is
# named in the text, as a command in backquotes.
readme_command() {
  case $1 in
    run | install)
      awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside { sub(/[ \t]+#.*/, ""); print }' "$readme" |
        if [ "$1" = run ]; then grep -m1 '^bash scripts/run\.sh$'; else grep -m1 '^cmake --install build .*~/\.local'; fi ;;
    uninstall) awk -F'`' '{ for (i = 2; i <= NF; i += 2) print $i }' "$readme" | grep -m1 ' .*uninstall' ;;
  esac
}

# step WHICH: README.md's command for WHICH in the clone, for an account whose HOME is the
# test's own and with no display; the end of its output shown if it fails.
step() {
  local command status=0 log="$BATS_FILE_TMPDIR/$1.log"
  command=$(readme_command "$1") || { echo "README.md gives no $1 command"; return 1; }
  (cd "$clone" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" bash -c "$command") >"$log" 2>&1 </dev/null \
    || status=$?
  [ "$status" -eq 0 ] || { tail -n 30 "$log"; echo "$1 ($command): status $status"; return 1; }
}

@test "README.md's run command, with no display, leaves weston's screenshot of the program" {
  step run
  local shot="$clone/build/screenshot-falling_sand.png"
  [ -s "$shot" ] || { echo "the headless run left no $shot"; return 1; }
  # Weston's output in the headless session is 1024 x 1024, on a wider X screen.
  local size colours
  size=$(identify -format '%wx%h' "$shot")
  [ "$size" = 1024x1024 ] || { echo "the screenshot is $size, not weston's 1024 x 1024 output"; return 1; }
  # The program's picture: the sand's grains give many shades, an empty desktop a few.
  colours=$(convert "$shot" -format '%k' info:)
  [ "$colours" -gt 64 ] || { echo "the screenshot has $colours colours: not the program's picture"; return 1; }
}

@test "README.md's install command puts falling_sand in ~/.local/bin" {
  step install
  [ -x "$home/.local/bin/falling_sand" ]
}

@test "README.md's uninstall command leaves no file of the install in ~/.local" {
  step uninstall
  local left
  left=$(find "$home/.local" ! -type d 2>/dev/null)
  [ -z "$left" ] || { echo "the uninstall left: $left"; return 1; }
}
