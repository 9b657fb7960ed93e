#!/usr/bin/env bash
# The README's two steps as a new user takes them, then the desktop integration:
#   1. scripts/run.sh, the run command, builds (into a fresh build folder of its own,
#      QUILLBOX_BUILD_DIR) and starts the program; its window shows and it is ended;
#   2. `cmake --install BUILD --prefix PREFIX`, the install command, on what step 1 built
#      (it once failed there: step 1 builds only the program, and the icons were not part
#      of it);
#   3. the installed files: the program in bin/, a valid menu entry in share/applications/,
#      and the icon in every hicolor size as an RGBA PNG whose 16, 32 and 48 pixel images are
#      those of the program's own icon (icon group 106), pixel for pixel;
#   4. the installed program started as a user would: its window shows the skin with tune 0
#      lit, tune 0 sounds, Escape ends it with status 0; and with /extract it writes the
#      29 tunes.
# Runs inside an X session (xsession.sh).
#   xsession.sh desktop_install.sh SOURCE_DIR
# Environment: RES (res/), TOOLS (tunes_in_capture and xprobe), as player_lib.sh needs.
set -euo pipefail
source_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
QUILLBOX=/nonexistent  # set below, once installed; player_lib.sh links to it
source "$here/player_lib.sh"
build=$work/build
prefix=$work/prefix

# 1. The run command. It ends in the program itself (exec), which is ended once its
# window shows. The compiler launcher of the calling environment, if any, is kept.
(cd "$work/run" && exec env QUILLBOX_BUILD_DIR="$build" SDL_AUDIODRIVER=disk \
  SDL_DISKAUDIOFILE="$work/run.raw" "$source_dir/scripts/run.sh" >"$work/run.log" 2>&1) &
player_pid=$!
for _ in $(seq 6000); do  # the build comes first: up to 10 minutes
  [[ -n $(player_window) ]] && break
  kill -0 "$player_pid" 2>/dev/null || { cat "$work/run.log"; fail "scripts/run.sh ended before a window showed"; }
  sleep 0.1
done
[[ -n $(player_window) ]] || { tail -n 30 "$work/run.log"; fail "scripts/run.sh: no window within 10 minutes"; }
stop_player escape
[[ $player_status -eq 0 ]] || fail "scripts/run.sh: the program ended with status $player_status"
echo "ok: scripts/run.sh built and started the program"

# 2. The install command.
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install after scripts/run.sh failed"; }

# 3. What it installed.
[[ -x $prefix/bin/quillbox ]] || fail "no bin/quillbox"
entry=$prefix/share/applications/quillbox.desktop
[[ -f $entry ]] || fail "no share/applications/quillbox.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
grep -qx 'Name=Quillbox' "$entry" || fail "Name is not Quillbox"
grep -qx 'Categories=AudioVideo;Audio;Player;' "$entry" || fail "Categories differ"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[[ -x $prefix/bin/$exec_name ]] || fail "Exec=$exec_name is not the installed program"
icon_name=$(sed -n 's/^Icon=//p' "$entry")

frame=0
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon_name.png
  [[ -f $png ]] || fail "no icon of $size pixels"
  got=$(identify -format '%m %w %h %[channels]' "$png")
  [[ $got == "PNG $size $size srgba"* ]] || fail "$png is '$got', expected an RGBA PNG of $size x $size"
  case $size in
    16 | 32 | 48)
      diff=$(compare -metric AE "$RES/quillbox.ico[$frame]" "$png" null: 2>&1) || true
      [[ $diff == 0 ]] || fail "the $size pixel icon differs from quillbox.ico in $diff pixels"
      frame=$((frame + 1)) ;;
  esac
done
echo "ok: bin/quillbox, share/applications/quillbox.desktop, 8 icon sizes"

# 4. The installed program plays...
QUILLBOX=$prefix/bin/quillbox
ln -sf "$QUILLBOX" "$work/extracted/quillbox"
start_player
expect_screen 0 "the installed program"
sleep 1
stop_player escape
[[ $player_status -eq 0 ]] || fail "the installed program ended with status $player_status"
analyse_sound >/dev/null
[[ $(started_rows) == "0" ]] || fail "the installed program: tunes started: '$(started_rows)', expected 0"
echo "ok: the installed program shows its window and plays tune 0"

# ... and extracts the tunes from its own resources.
expect_extract "installed quillbox /extract"
echo "ok: the installed program extracts the 29 tunes"
