#!/usr/bin/env bash
# Checks the README's two commands on a fresh minimal Debian root, the way new users meet
# them: mmdebstrap builds the root from this machine's own mirror (minbase, plus git and
# sudo), a user is added to it, this repository's committed HEAD is cloned into it, and there
#   1. the user (passwordless sudo) runs `bash scripts/run.sh` (set-up installs through sudo),
#   2. root runs `bash scripts/run.sh` and `bash scripts/test.sh`, after the user's session,
#   3. the user runs `bash scripts/test.sh`, after root's sessions.
# Each step runs whatever the one before did, and must succeed; run.sh must leave its
# screenshot. Takes several minutes. Run as root.
#
# Everything happens in a mount and PID namespace of the script's own (checks/fresh_root.sh),
# so no mount it makes is ever seen by the host, and a kill, a timeout or a kill -9 stops
# every process in the root and drops every mount with it. One check per release and
# checkout runs at a time: a second one refuses.
#
# Usage: checks/check_debian.sh bookworm|trixie [one-line|deb822] [--keep]
#   one-line (default) keeps mmdebstrap's /etc/apt/sources.list; deb822 turns it into
#   /etc/apt/sources.list.d/debian.sources. --keep leaves the root in
#   build-debian-RELEASE/root. Logs go to build-debian-RELEASE/logs.
set -euo pipefail

# Resolved, because the kernel reports mount points that way.
# Called through a link (from a bin/ folder, say), the checkout is where the link points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
# shellcheck source=scripts/debian_mirror.sh
. "$root/scripts/debian_mirror.sh"
# shellcheck source=checks/fresh_root.sh
. "$root/checks/fresh_root.sh"

fresh_root_args "one-line deb822" "$@"
sources=$option
say() { echo "check_debian[$release]: $*" >&2; }

work="$root/build-debian-$release"
dir="$work/root"
roots=("$dir")
logs="$work/logs"
user=sand

# --- outside: refuse what cannot work, take the lock, enter the namespace -----------------
fresh_root_in_namespace || fresh_root_outside "$0" "$@"

# --- inside the namespace (this script is its process 1) ----------------------------------
fresh_root_inside
fresh_root_prepare
fresh_root_debootstrap "$dir" git,sudo

if [ "$sources" = deb822 ]; then
  line=$(grep -m1 '^deb ' "$dir/etc/apt/sources.list")
  read -r _ uri suite components <<<"$line"
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" "$suite" "$components" >"$dir/etc/apt/sources.list.d/debian.sources"
  rm "$dir/etc/apt/sources.list"
fi

root_mount "$dir"

as_root() { in_root "$dir" HOME=/root bash -c "cd /root/sand && $1"; }
as_user() {
  in_root "$dir" HOME="/home/$user" USER="$user" \
    setpriv --reuid="$user" --regid="$user" --init-groups bash -c "cd ~/sand && $1"
}

# A user with passwordless sudo, and one clone of HEAD for each account.
fresh_root_add_user "$dir" "$user"
git clone -q "$root" "$dir/root/sand"
git clone -q "$root" "$dir/home/$user/sand"
in_root "$dir" chown -R "$user:$user" "/home/$user/sand"

failures=0
# step NAME ACCOUNT COMMAND: runs COMMAND in that account's clone, logging to NAME.log; the
# next step runs whatever this one's result.
step() { fresh_root_step "$1" "as_$2" "$3" || true; }

step user-run user "bash scripts/run.sh && test -s build/screenshot-falling_sand.png"
step root-run root "bash scripts/run.sh && test -s build/screenshot-falling_sand.png"
step root-test root "bash scripts/test.sh"
step user-test user "bash scripts/test.sh"

warnings=$(compiler_warnings "$logs"/*-test.log "$logs"/*-run.log)
say "compiler: $(in_root "$dir" g++ --version | head -1); build warnings: $warnings"
if [ "$failures" -ne 0 ]; then
  say "$failures step(s) failed"
  exit 1
fi
say "all steps passed (logs in $logs)"
