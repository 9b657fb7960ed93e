#!/usr/bin/env bash
# The Debian package as a user meets it: installed with apt-get, the program started the way
# the menu entry starts it, played and closed, then the package removed again. Runs inside
# an X session (xsession.sh) with the player's helpers; needs root or sudo, since it
# installs into the system.
#   deb_package.sh DEB RES_DIR TOOLS_DIR
set -euo pipefail
deb=$(realpath "$1")
export RES=$2 TOOLS=$3
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
if dpkg-query -W -f='${Status}' quillbox 2>/dev/null | grep -q 'install ok installed'; then
  echo "FAIL: a quillbox package is installed already: remove it first"
  exit 1
fi
remove() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq quillbox >/dev/null 2>&1 || true; }
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$deb" >/dev/null

# The menu entry's command, found on PATH as the desktop finds it.
entry=/usr/share/applications/quillbox.desktop
[[ -f $entry ]] || { remove; echo "FAIL: no $entry"; exit 1; }
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
QUILLBOX=$(command -v "$exec_name") || { remove; echo "FAIL: Exec=$exec_name is not on PATH"; exit 1; }
export QUILLBOX
[[ $QUILLBOX == /usr/bin/quillbox ]] || { remove; echo "FAIL: Exec=$exec_name is $QUILLBOX"; exit 1; }
man -w quillbox >/dev/null 2>&1 || [[ -f /usr/share/man/man6/quillbox.6.gz ]] ||
  { remove; echo "FAIL: no manual page"; exit 1; }
[[ -f /usr/share/metainfo/org.quillbox.quillbox.metainfo.xml ]] ||
  { remove; echo "FAIL: no AppStream metainfo"; exit 1; }

# shellcheck source=player_lib.sh
. "$(dirname "$0")/player_lib.sh"
trap 'scratch_cleanup; remove' EXIT
start_player
sleep 1
stop_player escape
[[ $player_status -eq 0 ]] || fail "the packaged program ended with status $player_status"
analyse_sound
[[ $(started_rows) == 0 ]] || fail "the packaged program played rows '$(started_rows)', not tune 0"

remove
trap scratch_cleanup EXIT
[[ ! -e /usr/bin/quillbox ]] || fail "apt-get remove left /usr/bin/quillbox"
echo "ok: $(basename "$deb") installed, played tune 0 from the menu entry's command, removed"
