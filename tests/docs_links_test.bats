#!/usr/bin/env bats
# shellcheck shell=bats
# Every relative link and image in README.md and docs/*.md points at a file or folder inside
# this checkout, and every #anchor at a heading (or an id) of the page it names. Links to
# http(s), mailto and other schemes are not followed; links inside code are not links.
# First the checker runs on small fixture pages, each with the broken links it must name
# (or none), so that it is seen to fail; then on the real pages. Needs no root.

bats_require_minimum_version 1.5.0

root=$(cd "$BATS_TEST_DIRNAME/.." && pwd -P)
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

# --- the checker on fixtures ---------------------------------------------------------------
# A checkout whose path has a space, with pages, an image and a file to link to, and a page
# outside it. README.md links to docs/case.md, so the README is checked in every case too.
setup() {
  fixture="$BATS_TEST_TMPDIR/check out"
  mkdir -p "$fixture/docs" "$fixture/src"
  printf '# Page heading\n\n## Same\n\n## Same\n\n<a id="kept-id"></a>\n' >"$fixture/docs/page.md"
  printf 'png\n' >"$fixture/docs/pic.png"
  printf 'text\n' >"$fixture/src/file.txt"
  printf 'text\n' >"$fixture/docs/with space.md"
  printf 'outside\n' >"$BATS_TEST_TMPDIR/outside.md"
  printf '# Fixture\n\n[case](docs/case.md)\n' >"$fixture/README.md"
}

# in_case_page TEXT [TARGET...]: with docs/case.md holding TEXT (printf's %b: \n for a new
# line), the checker names exactly the broken TARGETs in it ("" for an empty target), or
# with none passes in silence.
in_case_page() {
  printf '%b\n' "$1" >"$fixture/docs/case.md"
  shift
  if [ "$#" -eq 0 ]; then
    run -0 check_pages "$fixture"
    [ -z "$output" ]
    return
  fi
  run -1 check_pages "$fixture"
  local named target
  # The targets named, from lines "broken link docs/case.md:LINE: TARGET (why)".
  named=$(sed -n 's/^broken link docs\/case\.md:[0-9]*: \(.*\) (.*)$/\1/p' <<<"$output")
  for target in "$@"; do
    grep -qxF -- "$target" <<<"$named" || { echo "'$target' not named"; return 1; }
  done
  [ "${#lines[@]}" -eq "$#" ] || { echo "expected $# broken link(s)"; return 1; }
}

#                                                   docs/case.md                                      broken targets
@test "good links of every kind pass" {
  in_case_page '# Top\n[a](page.md) ![p](pic.png) [s](../src/file.txt) [d](../src/) [r](../README.md)\n[h](https://host.invalid/x) [m](mailto:someone@host.invalid) [t](#top) [o](page.md#page-heading)\n[q](page.md "A title") [w](<with space.md>) [e](with%20space.md) [i](page.md#kept-id)'
}
@test "a missing page"                    { in_case_page '[a](nope.md)'                                   nope.md; }
@test "a missing image"                   { in_case_page '![p](missing.png)'                              missing.png; }
@test "a path from the wrong folder"      { in_case_page '[s](src/file.txt)'                              src/file.txt; }
@test "the second of two links on a line" { in_case_page '[a](page.md) and [b](gone.md)'                  gone.md; }
@test "a missing anchor on the same page" { in_case_page '# Top\n[x](#no-such-heading)'                   '#no-such-heading'; }
@test "a missing anchor on another page"  { in_case_page '[x](page.md#nope)'                              page.md#nope; }
@test "a repeated heading's anchors"      { in_case_page '[a](page.md#same) [b](page.md#same-1) [c](page.md#same-2)' page.md#same-2; }
@test "a file outside the checkout"       { in_case_page '[x](../../outside.md)'                          ../../outside.md; }
@test "an absolute path"                  { in_case_page '[x](/etc/passwd)'                               /etc/passwd; }
@test "a reference definition"            { in_case_page '[ref]: nope.md'                                 nope.md; }
@test "an HTML image"                     { in_case_page '<img src="nope.png" alt="x">'                   nope.png; }
# shellcheck disable=SC2016 # backquotes of markdown
@test "links inside code are not links"   { in_case_page '`[x](nope.md)`\n```\n[y](nope.md)\n```\n[z](page.md)'; }
@test "an empty target"                   { in_case_page '[x]()'                                          ''; }
@test "several broken links"              { in_case_page '[a](one.md)\n![b](two.png)\n[c](page.md#three)' one.md two.png page.md#three; }

@test "a broken image in the README itself is named" {
  printf '# Fixture\n\n![shot](docs/shot.png)\n' >"$fixture/README.md"
  rm -f "$fixture/docs/case.md"
  run -1 check_pages "$fixture"
  [ "$output" = 'broken link README.md:3: docs/shot.png (no such file)' ]
}

@test "a README linking into a missing docs/ fails" {
  rm -rf "$fixture/docs"
  run -1 check_pages "$fixture"
}

# --- the real pages ------------------------------------------------------------------------
@test "the link reader finds README.md's links" {
  run -0 md_links "$root/README.md"
  [ -n "$output" ]
}

@test "every relative link in README.md and docs/*.md resolves" {
  run -0 check_pages "$root"
}
