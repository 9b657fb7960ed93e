#!/usr/bin/env bash
# Runs quillbox.exe /extract under Wine the way a user would: copied into a folder whose
# name holds a space, started in an empty working folder. Checks the exit status, that the
# working folder then holds exactly the 29 tunes, each byte-identical to res/tunes, and the
# debug log: C:\temp\debug_unrar.txt is written when the folder C:\temp exists, and nothing
# is created when it does not. A link planted at a tune's old temporary name is not
# written through.
#   extract_mode.sh QUILLBOX_EXE RES_DIR
# The environment gives WINE (the wine64 loader) and WINEPREFIX (a prefix made beforehand).
# No display is used: without one, Wine's MessageBoxA returns at once.
set -euo pipefail
exe=$1
res=$2
: "${WINE:?WINE names the wine64 loader}" "${WINEPREFIX:?WINEPREFIX names a Wine prefix}"
unset DISPLAY WAYLAND_DISPLAY
temp_dir=$WINEPREFIX/drive_c/temp
log=$temp_dir/debug_unrar.txt
top=$(mktemp -d)
trap 'rm -rf "$top" "$temp_dir"' EXIT
mkdir -p "$top/music disk"
cp "$exe" "$top/music disk/quillbox.exe"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the program in the empty folder $top/$1 and checks what it wrote there.
extract_into() {
  local out=$top/$1 status count=0 files
  mkdir "$out"
  set +e
  (cd "$out" && "$WINE" "$top/music disk/quillbox.exe" /extract)
  status=$?
  set -e
  ((status == 1)) || fail "$1: exit status $status, expected 1"
  while IFS=$'\t' read -r row _ _ _ _ path _; do
    [[ $row == \#* ]] && continue
    count=$((count + 1))
    cmp "$res/tunes/$path" "$out/${path#*/}" || fail "$1: ${path#*/} is not the tune in res/tunes"
  done < "$res/tunes.tsv"
  files=$(find "$out" -mindepth 1 | wc -l)
  ((files == count)) || fail "$1: $files files written, expected $count"
  echo "$1: status $status, $files files, compared with $count tunes"
}

# Without C:\temp there is no log, and the folder is not made either.
rm -rf "$temp_dir"
extract_into without-temp
[[ ! -e $temp_dir ]] || fail "C:\\temp was created"

# With C:\temp the log holds its heading and a line about every tune.
mkdir "$temp_dir"
extract_into with-temp
if [[ -f $log ]]; then
  head -n1 "$log" | tr -d '\r' | grep -qxF "Debug log of Tarvik's DEDOvorEvu" ||
    fail "the log does not start with its heading"
  grep -q '(executable compiled on ' "$log" || fail "the log has no build line"
  while IFS=$'\t' read -r row _ _ _ _ path _; do
    [[ $row == \#* ]] && continue
    grep -qF "$path" "$log" || fail "the log does not mention $path"
  done < "$res/tunes.tsv"
  echo "log: $(wc -l < "$log") lines at C:\\temp\\debug_unrar.txt"
else
  fail "no log at C:\\temp\\debug_unrar.txt"
fi

# A link planted where a tune's temporary file once went ("cobalt.xm.part"), to a file
# outside the folder, is never written through: the file stays as it was, and the tune is
# written as a file of its own.
planted=$top/planted
mkdir "$planted"
echo "someone's file" > "$top/victim"
ln -s "$top/victim" "$planted/cobalt.xm.part"
set +e
(cd "$planted" && "$WINE" "$top/music disk/quillbox.exe" /extract)
status=$?
set -e
((status == 1)) || fail "planted link: exit status $status, expected 1"
[[ $(cat "$top/victim") == "someone's file" ]] || fail "planted link: the linked file was written"
[[ -f $planted/cobalt.xm && ! -L $planted/cobalt.xm ]] || fail "planted link: cobalt.xm is not a file of its own"
cmp -s "$res/tunes/xm/cobalt.xm" "$planted/cobalt.xm" || fail "planted link: cobalt.xm is not the tune"
echo "planted link: status $status, the linked file untouched"

((failures == 0)) || exit 1
echo "ok: extract mode under Wine"
