#!/usr/bin/env bash
# One bats file as one CTest test: bats' own status, and 77 (CTest's skip) when every case
# of the file was skipped, as where this machine can run none of them. Each failed case's
# captured output is printed with it.
set -uo pipefail

file=${1:?usage: run_bats.sh FILE.bats [BATS-OPTIONS...]}
shift
command -v bats >/dev/null || { echo "skip: bats is not installed (Debian's bats package)"; exit 77; }
tap=$(mktemp "${TMPDIR:-/tmp}/run_bats.XXXXXX") || exit 1
trap 'rm -f "$tap"' EXIT

bats --tap --print-output-on-failure "$@" "$file" | tee "$tap"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
# A case that ran and passed: the file passed. None, and only skips: the file is a skip.
if grep '^ok ' "$tap" | grep -vq ' # skip'; then
  exit 0
elif grep -q '^ok .* # skip' "$tap"; then
  exit 77
fi
echo "run_bats: $file ran no case"
exit 1
