#!/usr/bin/env bash
# Every relative link and image in README.md and docs/*.md points at a file or folder inside
# this checkout, and every #anchor at a heading (or an id) of the page it names. Links to
# http(s), mailto and other schemes are not followed; links inside code are not links.
# First the checker runs on a table of small fixture pages, each with the broken links it
# must name (or none), so that it is seen to fail; then on the real pages. Needs no root.
set -euo pipefail

self=$(readlink -f -- "${BASH_SOURCE[0]}")
root=$(cd "$(dirname "$self")/.." && pwd -P)
export LC_ALL=C

# md_links FILE: prints "LINE<TAB>TARGET" for every link target in FILE: inline links and
# images, reference definitions, and src/href attributes of HTML tags. Fenced code blocks
# and inline code spans are skipped.
md_links() {
  awk '
    /^ ? ? ?(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)
      if (match(line, /^ ? ? ?\[[^]]+\]:[ \t]+/)) {
        rest = substr(line, RLENGTH + 1)
        sub(/[ \t].*$/, "", rest)
        print NR "\t" rest
        next
      }
      s = line
      while (match(s, /\]\([^)]*\)/)) {
        print NR "\t" substr(s, RSTART + 2, RLENGTH - 3)
        s = substr(s, RSTART + RLENGTH)
      }
      s = line
      while (match(s, /(src|href)="[^"]*"/)) {
        t = substr(s, RSTART, RLENGTH)
        sub(/^(src|href)="/, "", t)
        print NR "\t" substr(t, 1, length(t) - 1)
        s = substr(s, RSTART + RLENGTH)
      }
    }' "$1"
}

# md_anchors FILE: prints the anchors FILE offers, one a line: each heading's slug as GitHub
# makes it (lower case; inline code marks and link targets dropped; only a-z, 0-9, space,
# "_" and "-" kept; spaces to "-"; a repeated slug gets -1, -2, ...), and every id="..." or
# name="..." of an HTML tag. Letters outside ASCII are dropped too, so link only to headings
# whose letters are ASCII.
md_anchors() {
  awk '
    /^ ? ? ?(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    /^#+[ \t]/ {
      h = $0
      sub(/^#+[ \t]+/, "", h)
      sub(/[ \t]+#+[ \t]*$/, "", h)
      gsub(/\]\([^)]*\)/, "", h)
      h = tolower(h)
      gsub(/[^a-z0-9 _-]/, "", h)
      gsub(/ /, "-", h)
      if (h in seen) { n = ++seen[h]; print h "-" n } else { seen[h] = 0; print h }
    }
    {
      s = $0
      while (match(s, /(id|name)="[^"]*"/)) {
        t = substr(s, RSTART, RLENGTH)
        sub(/^(id|name)="/, "", t)
        print substr(t, 1, length(t) - 1)
        s = substr(s, RSTART + RLENGTH)
      }
    }' "$1"
}

# url_decode TEXT: TEXT with %XX escapes decoded (a link to "a b.md" is written a%20b.md).
url_decode() {
  local text=${1//\\/\\\\}
  printf '%b' "${text//%/\\x}"
}

# check_pages CHECKOUT: checks the links of CHECKOUT/README.md and CHECKOUT/docs/*.md. Prints
# one line per broken link, "broken link PAGE:LINE: TARGET (why)", on standard output, and
# returns 1 when there is one.
check_pages() {
  local checkout page line raw target path anchor resolved why broken=0
  checkout=$(cd "$1" && pwd -P)
  local pages=("$checkout/README.md")
  for page in "$checkout"/docs/*.md; do
    [ -e "$page" ] && pages+=("$page")
  done
  for page in "${pages[@]}"; do
    [ -f "$page" ] || { echo "broken link ${page#"$checkout"/}:0: (the page itself is missing)"; broken=1; continue; }
    while IFS=$'\t' read -r line raw; do
      # <target with spaces>, or the first word: what follows is a title.
      if [[ $raw == \<*\>* ]]; then
        target=${raw#<}
        target=${target%%>*}
      else
        target=${raw%%[[:space:]]*}
      fi
      case "$target" in
        [a-zA-Z]*:*) [[ ${target%%:*} =~ ^[a-zA-Z][a-zA-Z0-9+.-]*$ ]] && continue ;;
      esac
      why=""
      path=${target%%#*}
      anchor=""
      [ "$path" = "$target" ] || anchor=${target#*#}
      path=$(url_decode "$path")
      if [ -z "$target" ]; then
        why="empty target"
      elif [[ $path == /* ]]; then
        why="absolute path: links must be relative to the page"
      else
        if [ -z "$path" ]; then
          resolved=$page
        else
          resolved=$(realpath -m -- "$(dirname "$page")/$path")
        fi
        if [ "$resolved" != "$checkout" ] && [ "${resolved#"$checkout"/}" = "$resolved" ]; then
          why="outside the checkout"
        elif [ ! -e "$resolved" ]; then
          why="no such file"
        elif [ -n "$anchor" ] && [[ $resolved == *.md ]] && [ -f "$resolved" ] \
               && ! md_anchors "$resolved" | grep -qxF -- "$anchor"; then
          why="no heading #$anchor in ${resolved#"$checkout"/}"
        fi
      fi
      if [ -n "$why" ]; then
        echo "broken link ${page#"$checkout"/}:$line: $target ($why)"
        broken=1
      fi
    done < <(md_links "$page")
  done
  return "$broken"
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the checker on fixtures ---------------------------------------------------------------
work=$(mktemp -d /tmp/sand-docs-links.XXXXXX)
trap 'rm -rf "$work"' EXIT
fixture="$work/check out"       # a path with a space
mkdir -p "$fixture/docs" "$fixture/src"
printf '# Page heading\n\n## Same\n\n## Same\n\n<a id="kept-id"></a>\n' >"$fixture/docs/page.md"
printf 'png\n' >"$fixture/docs/pic.png"
printf 'text\n' >"$fixture/src/file.txt"
printf 'text\n' >"$fixture/docs/with space.md"
printf 'outside\n' >"$work/outside.md"

# One case a row: its name, the text of docs/case.md (\n for a new line), and the broken
# targets the checker must name in it, comma-separated ("" when it must pass; <empty> for an
# empty target). README.md links to docs/case.md, so the README is checked in every case too.
cases=(
  "good links of every kind|# Top\n[a](page.md) ![p](pic.png) [s](../src/file.txt) [d](../src/) [r](../README.md)\n[h](https://host.invalid/x) [m](mailto:someone@host.invalid) [t](#top) [o](page.md#page-heading)\n[q](page.md \"A title\") [w](<with space.md>) [e](with%20space.md) [i](page.md#kept-id)|"
  "a missing page|[a](nope.md)|nope.md"
  "a missing image|![p](missing.png)|missing.png"
  "a path from the wrong folder|[s](src/file.txt)|src/file.txt"
  "the second of two links on a line|[a](page.md) and [b](gone.md)|gone.md"
  "a missing anchor on the same page|# Top\n[x](#no-such-heading)|#no-such-heading"
  "a missing anchor on another page|[x](page.md#nope)|page.md#nope"
  "a repeated heading's anchors|[a](page.md#same) [b](page.md#same-1) [c](page.md#same-2)|page.md#same-2"
  "a file outside the checkout|[x](../../outside.md)|../../outside.md"
  "an absolute path|[x](/etc/passwd)|/etc/passwd"
  "a reference definition|[ref]: nope.md|nope.md"
  "an HTML image|<img src=\"nope.png\" alt=\"x\">|nope.png"
  "links inside code are not links|\`[x](nope.md)\`\n\`\`\`\n[y](nope.md)\n\`\`\`\n[z](page.md)|"
  "an empty target|[x]()|<empty>"
  "several broken links|[a](one.md)\n![b](two.png)\n[c](page.md#three)|one.md,two.png,page.md#three"
)
printf '# Fixture\n\n[case](docs/case.md)\n' >"$fixture/README.md"
for entry in "${cases[@]}"; do
  IFS='|' read -r name text expected <<<"$entry"
  printf '%b\n' "$text" >"$fixture/docs/case.md"
  status=0
  out=$(check_pages "$fixture") || status=$?
  want=()
  [ -z "$expected" ] || IFS=, read -r -a want <<<"$expected"
  if [ ${#want[@]} -eq 0 ]; then
    { [ "$status" -eq 0 ] && [ -z "$out" ]; } || fail "$name: should pass, got status $status: $out"
    continue
  fi
  [ "$status" -eq 1 ] || fail "$name: should fail, got status $status"
  # The targets named, from lines "broken link docs/case.md:LINE: TARGET (why)".
  named=$(sed -n 's/^broken link docs\/case\.md:[0-9]*: \(.*\) (.*)$/\1/p' <<<"$out")
  for target in "${want[@]}"; do
    [ "$target" != "<empty>" ] || target=""
    grep -qxF -- "$target" <<<"$named" || fail "$name: '$target' not named: $out"
  done
  [ "$(grep -c '^broken link' <<<"$out")" -eq ${#want[@]} ] \
    || fail "$name: expected ${#want[@]} broken link(s), got: $out"
done

# A broken link in the README itself, and a missing docs/ folder.
printf '# Fixture\n\n![shot](docs/shot.png)\n' >"$fixture/README.md"
rm -f "$fixture/docs/case.md"
out=$(check_pages "$fixture") && fail "README with a missing image: should fail"
grep -qF 'broken link README.md:3: docs/shot.png (no such file)' <<<"$out" || fail "README's broken image not named: $out"
rm -rf "$fixture/docs"
out=$(check_pages "$fixture") && fail "README linking into a missing docs/: should fail"

# --- the real pages ------------------------------------------------------------------------
if ! out=$(check_pages "$root"); then
  fail "README.md and docs/ have broken links:"
  echo "$out"
fi
[ -n "$(md_links "$root/README.md")" ] || fail "no links found in README.md: the link reader is broken"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every relative link in README.md and docs/*.md resolves"
