#!/usr/bin/env bash
# Installs the build into a temporary prefix, as a packager would, and checks the desktop
# integration: the program in bin/ (and that the installed copy works), a valid menu entry
# in share/applications/, and the icon in every hicolor size as an RGBA PNG whose 16, 32
# and 48 pixel images are those of the program's own icon (icon group 106), pixel for pixel.
#   desktop_install.sh BUILD_DIR RES_DIR
set -euo pipefail
build=$1
res=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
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
      diff=$(compare -metric AE "$res/quillbox.ico[$frame]" "$png" null: 2>&1) || true
      [[ $diff == 0 ]] || fail "the $size pixel icon differs from quillbox.ico in $diff pixels"
      frame=$((frame + 1)) ;;
  esac
done

# The installed program is the whole program: it extracts the tunes from its own resources.
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
(cd "$work" && SDL_VIDEODRIVER=dummy "$prefix/bin/quillbox" /extract 2>/dev/null) && status=0 || status=$?
[[ $status -eq 1 ]] || fail "installed quillbox /extract: exit status $status"
[[ $(ls "$work" | wc -l) -eq 29 ]] || fail "installed quillbox /extract did not write 29 tunes"
echo "ok: bin/quillbox, share/applications/quillbox.desktop, 8 icon sizes"
