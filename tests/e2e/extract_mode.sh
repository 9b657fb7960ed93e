#!/usr/bin/env bash
# Runs `quillbox /extract` the way a user would: a copy of the program on its own, away
# from the build, started from a folder whose name holds a space in an empty working
# folder. Checks the exit status, the message and that it writes one file for each row of
# res/tunes.tsv under the row's name, and nothing else. What the unit tests show with the
# built program (tests/unit/app/extract_mode_test.cpp: each file's bytes, failures, how the
# command line selects the mode) is not repeated here.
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
  [[ -s ${path#*/} ]] || { echo "no ${path#*/} written"; exit 1; }
  count=$((count + 1))
done < "$res/tunes.tsv"
files=$(ls | wc -l)
[[ $files -eq $count ]] || { echo "$files files written, expected $count"; exit 1; }
echo "ok: $count tunes extracted"

