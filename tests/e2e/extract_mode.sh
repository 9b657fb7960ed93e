#!/usr/bin/env bash
# Runs `quillbox /extract` the way a user would, from a folder whose name holds a space
# and in an empty working folder, and checks the exit status, the message and that every
# tune file is byte-identical to the tune in res/tunes. Then the program, copied into a
# folder named "extracted" and started there without arguments, must not extract: the
# word in its own path does not count. (Interactive mode needs a window, which the video
# driver named here cannot give, so it ends at once with status -1.)
#   extract_mode.sh QUILLBOX RES_DIR
set -euo pipefail
quillbox=$1
res=$2
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir -p "$top/music disk" "$top/out"
cp "$quillbox" "$top/music disk/quillbox"
cd "$top/out"
set +e
"$top/music disk/quillbox" /extract 2> "$top/stderr"
status=$?
set -e
cat "$top/stderr"
[[ $status -eq 1 ]] || { echo "exit status $status, expected 1"; exit 1; }
grep -qxF '[-- TUNES EXTRACTED --] Enjoy :)' "$top/stderr" || { echo "no Enjoy box"; exit 1; }
count=0
while IFS=$'\t' read -r row left top_edge right bottom path title; do
  [[ $row == \#* ]] && continue
  cmp "$res/tunes/$path" "${path#*/}"
  count=$((count + 1))
done < "$res/tunes.tsv"
files=$(ls | wc -l)
[[ $files -eq $count ]] || { echo "$files files written, expected $count"; exit 1; }
echo "ok: $count tunes extracted"

mkdir -p "$top/extracted" "$top/out2"
cp "$quillbox" "$top/extracted/quillbox"
cd "$top/out2"
set +e
SDL_VIDEODRIVER=quillbox-test-none "$top/extracted/quillbox" 2> "$top/stderr2"
status=$?
set -e
cat "$top/stderr2"
[[ $status -eq 255 ]] || { echo "started from extracted/ without arguments: exit status $status, expected 255 (-1, no window)"; exit 1; }
[[ -z $(ls) ]] || { echo "started from extracted/ without arguments: files written"; exit 1; }
echo "ok: started from extracted/, no file written (exit status $status)"
