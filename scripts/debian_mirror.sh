# shellcheck shell=bash
# Which Debian mirror this machine's apt sources name; source it. It only defines functions.

# debian_mirror [ETC]: prints the Debian mirror this machine's own apt sources name (ETC
# defaults to /etc/apt); returns 1 if there is none. Sources come in apt's own order, one-line
# entries (sources.list, sources.list.d/*.list) and deb822 stanzas (sources.list.d/*.sources)
# alike, and the first that is Debian's wins: a "deb" entry of a Debian release (not its
# security archive) with the main component, signed by Debian's keyring if it names a key.
# A third-party repository beside it (its own key, its own components) never does.
debian_mirror() {
  local etc=${1:-/etc/apt} f uri suite comps signed
  local -a files=()
  [ -f "$etc/sources.list" ] && files+=("$etc/sources.list")
  for f in "$etc/sources.list.d"/*; do
    case "$f" in *.list | *.sources) [ -f "$f" ] && files+=("$f") ;; esac
  done
  [ ${#files[@]} -gt 0 ] || return 1
  while IFS=$'\x1f' read -r uri suite comps signed; do
    case "$uri" in http://* | https://* | file:*) ;; *) continue ;; esac
    case "${suite%%-*}" in
      buster | bullseye | bookworm | trixie | forky | duke | sid | stable | oldstable | testing | unstable) ;;
      *) continue ;;
    esac
    case "$suite" in *-security | */updates) continue ;; esac
    case " $comps " in *" main "*) ;; *) continue ;; esac
    case "$signed" in "" | *debian-archive-keyring*) ;; *) continue ;; esac
    printf '%s\n' "$uri"
    return 0
  done < <(_apt_source_entries "${files[@]}")
  return 1
}

# _apt_source_entries FILE...: one line per (URI, suite) of every enabled "deb" entry:
# URI, suite, components and signed-by, separated by the unit separator (\x1f).
_apt_source_entries() {
  local f
  for f in "$@"; do
    case "$f" in
      *.sources)
        awk '
          function flush(   n, m, i, j, u, s) {
            if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no") {
              n = split(uris, u, " "); m = split(suites, s, " ")
              for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
                printf "%s\037%s\037%s\037%s\n", u[i], s[j], comps, signed
            }
            types = uris = suites = comps = signed = enabled = ""; key = ""
          }
          /^[ \t]*#/ { next }
          /^[ \t]*$/ { flush(); next }
          /^[ \t]/ { if (key == "signed-by") signed = signed " inline-key"; next }
          {
            key = tolower(substr($0, 1, index($0, ":") - 1))
            value = substr($0, index($0, ":") + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", value); gsub(/[ \t]+/, " ", value)
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "components") comps = value
            else if (key == "signed-by") signed = value
            else if (key == "enabled") enabled = value
          }
          END { flush() }' "$f"
        ;;
      *)
        awk '
          { sub(/#.*/, "") }
          $1 != "deb" { next }
          {
            line = $0; signed = ""
            sub(/^[ \t]*deb[ \t]+/, "", line)
            if (substr(line, 1, 1) == "[") {
              opts = substr(line, 2, index(line, "]") - 2)
              line = substr(line, index(line, "]") + 1)
              n = split(opts, o, /[ \t]+/)
              for (i = 1; i <= n; i++) if (o[i] ~ /^signed-by=/) signed = substr(o[i], 11)
            }
            n = split(line, w, /[ \t]+/); k = 0
            for (i = 1; i <= n; i++) if (w[i] != "") v[++k] = w[i]
            if (k < 2) next
            comps = ""
            for (i = 3; i <= k; i++) comps = comps (i > 3 ? " " : "") v[i]
            printf "%s\037%s\037%s\037%s\n", v[1], v[2], comps, signed
          }' "$f"
        ;;
    esac
  done
}
