#!/usr/bin/env bash
# Draws the pictures of the block rule, both from the CPU model of the rule (sand_model_step),
# so that they follow the rule: the README's docs/sand_rule.svg (every 2 x 2 block with sand
# and what one step makes of it) and the technique page's docs/sand_steps.svg (a small grid
# step by step, with both block partitions). Builds sand_rule_picture and sand_steps_picture
# (Release, in build/ as scripts/run.sh does); needs no display.
#
# Usage: tools/rule_picture.sh [OUT.svg [STEPS.svg]]
#        no arguments: both pictures into docs/; OUT alone: only the rule's picture.
# Environment: RULE_BUILD_DIR overrides the build directory (default: build/).
#
# Fails, saying so in one line and leaving each picture as it was, when the build fails or
# when the model ever loses, makes or moves a grain out of its block.
set -euo pipefail

# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
# shellcheck source=tools/lib.sh
. "$root/tools/lib.sh"
tool_start rule_picture "${RULE_BUILD_DIR:-}"

case "${1:-}" in
  -h | --help) echo "usage: $0 [OUT.svg [STEPS.svg]]"; exit 0 ;;
esac
[ "$#" -le 2 ] || fail "usage: $0 [OUT.svg [STEPS.svg]]"
out="${1:-$root/docs/sand_rule.svg}"
steps=""
if [ "$#" -eq 0 ]; then steps="$root/docs/sand_steps.svg"; else steps="${2:-}"; fi
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
case "$steps" in "" | /*) ;; *) steps="$PWD/$steps" ;; esac

staged=""
trap '[ -z "$staged" ] || rm -f "$staged"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tool_build sand_rule_picture sand_steps_picture

# draw PROGRAM OUT: drawn beside OUT and renamed over it, so OUT is either the old picture or
# the new one.
draw() {
  local program=$1 target=$2 message
  mkdir -p "$(dirname "$target")" || fail "cannot make the folder for $target"
  staged=$(mktemp "$(dirname "$target")/.rule_picture.XXXXXX.svg") || fail "cannot write beside $target"
  message=$("$build/$program" "$staged" 2>&1) || fail "no picture: ${message:-$program failed}"
  { chmod 644 "$staged" && mv -f "$staged" "$target"; } || fail "cannot write $target"
  staged=""
  note "wrote $target"
}
draw sand_rule_picture "$out"
[ -z "$steps" ] || draw sand_steps_picture "$steps"
