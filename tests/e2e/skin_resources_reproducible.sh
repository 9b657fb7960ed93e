#!/usr/bin/env bash
# Paints the skin again into a temporary folder and compares every file with res/.
#   skin_resources_reproducible.sh SKINPAINT RES_DIR
set -euo pipefail
skinpaint=$1
res=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$skinpaint" --table "$res/tunes.tsv" --out "$out"
status=0
for file in skin_base.bmp skin_highlight.bmp skin_region.bin quillbox.ico; do
  if cmp "$out/$file" "$res/$file"; then
    echo "ok: $file"
  else
    echo "DIFFERS: $file (run skinpaint and commit res/$file)"
    status=1
  fi
done
exit $status
