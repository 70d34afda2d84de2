# shellcheck shell=bash
# Shell pieces the scripts share; source it. It only defines functions.

# build_release ROOT BUILD TARGET...: a Release build of the targets in BUILD. The build's
# chatter goes to a log in BUILD (not /tmp, which may be full or read-only) that is shown
# only when something fails; returns 1 then.
build_release() {
  local root=$1 build=$2
  shift 2
  local log="$build/build-output.log"
  mkdir -p "$build" || return 1
  if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
         && cmake --build "$build" -j"$(nproc)" --target "$@"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# start_weston RUNTIME SOCKET [ARGS...]: starts weston's x11 backend on $DISPLAY with RUNTIME
# as its XDG_RUNTIME_DIR and sets weston_pid. Clients may only connect once it listens, so
# it waits for the socket; returns 1 with weston's log on standard error if none appears.
start_weston() {
  local runtime=$1 socket=$2
  shift 2
  XDG_RUNTIME_DIR="$runtime" \
    weston --backend=x11-backend.so --socket="$socket" --idle-time=0 \
           --width=1024 --height=1024 "$@" >"$runtime/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 200); do
    [ -S "$runtime/$socket" ] && return 0
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -S "$runtime/$socket" ] && return 0
  cat "$runtime/weston.log" >&2
  return 1
}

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

# --- Fresh roots (root only) ---------------------------------------------------------------
# A script that builds a root with debootstrap and chroots into it runs in a mount and PID
# namespace of its own (root_namespace_enter): every mount it makes is invisible to the host
# and vanishes with the namespace, and every process inside dies with it, however the script
# ends, kill -9 included. Paths are compared resolved, the way the kernel reports them.

# mounts_under DIR: prints every mount point at or below DIR, in mount order, one a line.
mounts_under() {
  local d t
  d=$(realpath -m -- "$1")
  findmnt -rn -o TARGET | while IFS= read -r t; do
    t=$(printf '%b' "$t") # findmnt writes a space as \x20
    if [ "$t" = "$d" ] || [ "${t#"$d"/}" != "$t" ]; then printf '%s\n' "$t"; fi
  done
}

# root_namespace_enter SCRIPT ARGS...: runs `bash SCRIPT ARGS...` as process 1 of a new PID
# namespace with a private copy of the mount table and waits for it; returns its status.
# The inner script must only run when ROOT_NAMESPACE=1 is set. A TERM, INT or HUP of the
# caller is passed on to the inner script, whose traps clean up; if the caller dies outright,
# unshare dies with it (setpriv's parent-death signal) and sends the inner script TERM.
root_namespace_enter() {
  local ns_pid inner status=0
  ROOT_NAMESPACE=1 setpriv --pdeathsig KILL \
    unshare --mount --pid --fork --kill-child=TERM --propagation private -- bash "$@" &
  ns_pid=$!
  # unshare itself ignores TERM and INT, so the signal goes to its child.
  # shellcheck disable=SC2317 # called by the traps
  _root_namespace_forward() {
    inner=""
    read -r inner _ <"/proc/$ns_pid/task/$ns_pid/children" 2>/dev/null || true
    [ -n "$inner" ] && kill -TERM "$inner" 2>/dev/null
    wait "$ns_pid" 2>/dev/null
    exit "$1"
  }
  trap '_root_namespace_forward 130' INT
  trap '_root_namespace_forward 143' TERM
  trap '_root_namespace_forward 129' HUP
  wait "$ns_pid" || status=$?
  trap - INT TERM HUP
  return "$status"
}

# root_namespace_kill_all: inside the namespace only (the script is process 1), kills every
# other process in it and reaps them.
root_namespace_kill_all() {
  [ "$$" -eq 1 ] || return 1
  # Quietly: bash would report each killed job.
  { kill -KILL -1; wait; sleep 0.2; } 2>/dev/null || true
}

# root_mount DIR: what a chroot into DIR needs: proc, /dev (a slave bind, so nothing mounted
# below it reaches the host's /dev even outside a private namespace), /dev/pts, and a tmpfs
# on dev/shm (a bare /dev bind leaves it root-only; Mesa and weston need it for every
# account), the host's resolver and its name in /etc/hosts (sudo complains without it).
root_mount() {
  local dir=$1
  mount -t proc proc "$dir/proc"
  mount --bind /dev "$dir/dev"
  mount --make-rslave "$dir/dev"
  mount --bind /dev/pts "$dir/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$dir/dev/shm"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  grep -qs "[[:space:]]$(hostname)\$" "$dir/etc/hosts" || echo "127.0.1.1 $(hostname)" >>"$dir/etc/hosts"
}

# root_unmount DIR: unmounts everything at or below DIR, innermost first; returns 1 if
# anything is still mounted there afterwards.
root_unmount() {
  local dir=$1 targets i
  mapfile -t targets < <(mounts_under "$dir")
  for ((i = ${#targets[@]} - 1; i >= 0; i--)); do
    umount "${targets[$i]}" 2>/dev/null || umount -l "${targets[$i]}" 2>/dev/null || true
  done
  [ -z "$(mounts_under "$dir")" ]
}

# remove_tree DIR: removes DIR, but never while anything at or below it is mounted, and
# never across a file system boundary. Returns 1, removing nothing, if something is mounted.
remove_tree() {
  [ -e "$1" ] || return 0
  [ -z "$(mounts_under "$1")" ] || return 1
  rm -rf --one-file-system -- "$1"
}

# in_root DIR COMMAND...: runs COMMAND in the chroot DIR with a clean environment.
in_root() {
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
