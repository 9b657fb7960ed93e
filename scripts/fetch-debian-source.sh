#!/usr/bin/env bash
# Fetches and unpacks Debian source packages into WORK_DIR/src, through a deb-src list and
# apt state of our own under WORK_DIR: the machine's apt configuration and lists are not
# touched. The package source is the one the machine's own apt configuration names
# (deb822 or one-line form); there is no built-in fallback, so a machine without one
# cannot fetch and is told so.
#   fetch-debian-source.sh WORK_DIR PACKAGE=VERSION...
# Used by the cross builds of libraries Debian ships no build of for that target
# (build-libopenmpt-mingw.sh, build-web-deps.sh).
set -euo pipefail
work=${1:?usage: fetch-debian-source.sh WORK_DIR PACKAGE=VERSION...}
shift
(($#)) || { echo "usage: fetch-debian-source.sh WORK_DIR PACKAGE=VERSION..." >&2; exit 2; }

mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ { print $2; exit }' || true)
[[ -n $mirror ]] || mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
  awk '$1 == "deb" && $2 !~ /^\[/ { print $2; exit }' || true)
if [[ -z $mirror ]]; then
  echo "fetch-debian-source: no Debian package source in /etc/apt/sources.list or" \
    "/etc/apt/sources.list.d/: add the machine's mirror there, then run this again" >&2
  exit 1
fi
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}

mkdir -p "$work/apt/lists/partial" "$work/apt/cache" "$work/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
  > "$work/apt/sources.list"
apt_private=(
  -o "Dir::Etc::SourceList=$work/apt/sources.list"
  -o "Dir::Etc::SourceParts=$work/apt/none"
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
  -o "APT::Sandbox::User=root"
)
echo "fetch-debian-source: fetching $* from $mirror $suite" >&2
apt-get "${apt_private[@]}" -qq update >&2
(cd "$work/src" && apt-get "${apt_private[@]}" -qq source "$@" >&2)
