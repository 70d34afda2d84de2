# shellcheck shell=bash
# Which Debian mirror this machine's apt uses; source it. It only defines functions.

# debian_mirror [ETC]: prints the Debian mirror of this machine's apt sources (ETC: apt's
# configuration folder, /etc/apt unless given; APT_CONFIG is honoured), as apt itself reads
# them, in its own order: the first archive whose Release file says it is Debian's own
# (Origin and Label "Debian": not its security archive, nor a third party's repository
# beside it) with the main component. apt knows that only from the package lists its last
# `apt-get update` fetched; returns 1 when they hold no such archive.
debian_mirror() {
  local -a etc=()
  [ -z "${1:-}" ] || etc=(-o "Dir::Etc=$1")
  # shellcheck disable=SC2016 # apt's own placeholders
  apt-get "${etc[@]}" indextargets --format '$(REPO_URI)' \
      'Target-Of: deb' 'Created-By: Packages' 'Origin: Debian' 'Label: Debian' 'Component: main' \
    2>/dev/null | awk 'NF && !found { print; found = 1 } END { exit !found }'
}
