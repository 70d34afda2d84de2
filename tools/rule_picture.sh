#!/usr/bin/env bash
# Draws the picture of the block rule in the README (docs/sand_rule.svg): every 2 x 2 block
# with sand and what the CPU model of the rule (sand_model_step) makes of it, so that the
# picture follows the rule. Builds sand_rule_picture (Release, in build/ as scripts/run.sh
# does); needs no display.
#
# Usage: tools/rule_picture.sh [OUT.svg]     (default: docs/sand_rule.svg)
# Environment: RULE_BUILD_DIR overrides the build directory (default: build/).
#
# Fails, saying so in one line and leaving OUT as it was, when the build fails or when the
# model ever loses, makes or moves a grain out of its block.
set -euo pipefail

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
self=$0
[ ! -L "$self" ] || self=$(readlink -f -- "$self")
root=$(cd "$(dirname -- "$self")/.." && pwd)
# shellcheck source=tools/lib.sh
. "$root/tools/lib.sh"
tool_start rule_picture "${RULE_BUILD_DIR:-}"

case "${1:-}" in
  -h | --help) echo "usage: $0 [OUT.svg]"; exit 0 ;;
esac
out="${1:-$root/docs/sand_rule.svg}"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

staged=""
trap '[ -z "$staged" ] || rm -f "$staged"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tool_build sand_rule_picture

# Drawn beside OUT and renamed over it, so OUT is either the old picture or the new one.
mkdir -p "$(dirname "$out")" || fail "cannot make the folder for $out"
staged=$(mktemp "$(dirname "$out")/.rule_picture.XXXXXX.svg") || fail "cannot write beside $out"
message=$("$build/sand_rule_picture" "$staged" 2>&1) || fail "no picture: ${message:-sand_rule_picture failed}"
{ chmod 644 "$staged" && mv -f "$staged" "$out"; } || fail "cannot write $out"
staged=""
note "wrote $out"
