#!/usr/bin/env bash
# README.md's own order on a fresh clone, with the commands as README.md gives them: its
# run command (with no display: the headless run, which must leave a screenshot of the
# program's picture, weston's output alone), then its install command for oneself (HOME is
# a folder of the test's own) and its uninstall command, which must leave nothing of the
# install behind. The clone takes this checkout's .deps (GLFW 3.4 on Debian 12), so set-up
# has nothing to fetch. Needs a git checkout; installs nothing into the system when set-up
# has nothing to do.
set -u

source_root=$(cd "$(dirname "$0")/.." && pwd)
if ! git -C "$source_root" rev-parse --git-dir >/dev/null 2>&1; then
  echo "readme_order_test: $source_root is not a git checkout; skipped"
  exit 77
fi
work=$(mktemp -d /tmp/sand-readme-test.XXXXXX) || { echo "readme_order_test: cannot make a folder in /tmp"; exit 1; }
trap 'rm -rf --one-file-system "$work"' EXIT

fail() {
  echo "FAIL $*"
  exit 1
}

readme="$source_root/README.md"
# The commands of README.md's sh blocks, without their comments.
commands=$(awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside { sub(/[ \t]+#.*/, ""); print }' "$readme")
run=$(grep -m1 '^bash scripts/run\.sh$' <<<"$commands") || fail "README.md's sh blocks have no 'bash scripts/run.sh'"
install=$(grep -m1 '^cmake --install build .*~/\.local' <<<"$commands") || fail "README.md has no install into ~/.local"
# The uninstall is named in the text, as a command in backquotes.
uninstall=$(awk -F'`' '{ for (i = 2; i <= NF; i += 2) print $i }' "$readme" | grep -m1 ' .*uninstall')
[ -n "$uninstall" ] || fail "README.md names no uninstall command"
echo "README.md's commands: $run; $install; $uninstall"

clone="$work/falling-sand"
home="$work/home"
mkdir -p "$home"
git clone --quiet "$source_root" "$clone" || fail "git clone of $source_root"
if [ -d "$source_root/.deps/glfw" ]; then
  mkdir -p "$clone/.deps"
  cp -a "$source_root/.deps/glfw" "$clone/.deps/"
fi

# step NAME COMMAND: COMMAND in the clone as README.md gives it, for an account whose HOME is
# the test's own and with no display.
step() {
  local name=$1 command=$2 status=0
  (cd "$clone" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" bash -c "$command") >"$work/$name.log" 2>&1 </dev/null \
    || status=$?
  if [ "$status" -ne 0 ]; then
    sed 's/^/  | /' "$work/$name.log" | tail -n 30
    fail "$name ($command): status $status"
  fi
  echo "ok   $name: $command"
}

step run "$run"
shot="$clone/build/screenshot-falling_sand.png"
[ -s "$shot" ] || fail "the headless run left no $shot"
# Weston's output in the headless session is 1024 x 1024, on a wider X screen.
size=$(identify -format '%wx%h' "$shot")
[ "$size" = 1024x1024 ] || fail "the screenshot is $size, not weston's 1024 x 1024 output"
# The program's picture: the sand's grains give many shades, an empty desktop a few.
colours=$(convert "$shot" -format '%k' info:)
[ "$colours" -gt 64 ] || fail "the screenshot has $colours colours: not the program's picture"
echo "ok   the screenshot is weston's output, $size, with $colours colours"

step install "$install"
[ -x "$home/.local/bin/falling_sand" ] || fail "the install put no $home/.local/bin/falling_sand"

step uninstall "$uninstall"
left=$(find "$home/.local" ! -type d 2>/dev/null)
[ -z "$left" ] || fail "the uninstall left: $left"
echo "ok   the uninstall left no file in $home/.local"
