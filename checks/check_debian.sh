#!/usr/bin/env bash
# Checks the README's two commands on a fresh minimal Debian root, as a new user and as root,
# each meeting what the other left behind. Run as root; see docs/checks.md, "Fresh roots".
# Usage: checks/check_debian.sh bookworm|trixie [one-line|deb822] [--keep]
set -euo pipefail

# Resolved, as the kernel reports mount points, and through a link to where it points.
root=$(cd "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd -P)
# shellcheck source=scripts/debian_mirror.sh
. "$root/scripts/debian_mirror.sh"
# shellcheck source=checks/fresh_root.sh
. "$root/checks/fresh_root.sh"

fresh_root_args "one-line deb822" "$@"
say() { echo "check_debian[$release]: $*" >&2; }
work="$root/build-debian-$release"
dir="$work/root"
roots=("$dir")
logs="$work/logs"
user=sand

fresh_root_in_namespace || fresh_root_outside "$0" "$@"

# Inside the namespace, as its process 1.
fresh_root_inside
fresh_root_prepare
fresh_root_debootstrap "$dir" git,sudo
if [ "$option" = deb822 ]; then
  read -r _ uri suite components < <(grep -m1 '^deb ' "$dir/etc/apt/sources.list")
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: %s\n' "$uri" "$suite" "$components" \
    /usr/share/keyrings/debian-archive-keyring.gpg >"$dir/etc/apt/sources.list.d/debian.sources"
  rm "$dir/etc/apt/sources.list"
fi
root_mount "$dir"
fresh_root_add_user "$dir" "$user"
git clone -q "$root" "$dir/root/sand"
git clone -q "$root" "$dir/home/$user/sand"
in_root "$dir" chown -R "$user:$user" "/home/$user/sand"

as_root() { in_root "$dir" HOME=/root bash -c "cd ~/sand && $1"; }
as_user() {
  in_root "$dir" HOME="/home/$user" USER="$user" \
    setpriv --reuid="$user" --regid="$user" --init-groups bash -c "cd ~/sand && $1"
}
# step NAME ACCOUNT COMMAND: COMMAND in that account's clone; the next step runs whatever came of it.
step() { fresh_root_step "$1" "as_$2" "$3" || true; }
failures=0
step user-run user "bash scripts/run.sh && test -s build/screenshot-falling_sand.png"
step root-run root "bash scripts/run.sh && test -s build/screenshot-falling_sand.png"
step root-test root "bash scripts/test.sh"
step user-test user "bash scripts/test.sh"

warnings=$(compiler_warnings "$logs"/*-{run,test}.log)
say "compiler: $(in_root "$dir" g++ --version | head -1); build warnings: $warnings"
[ "$failures" -eq 0 ] || { say "$failures step(s) failed"; exit 1; }
say "all steps passed (logs in $logs)"
