#!/usr/bin/env bash
# Fails when a comment names a path of the tree that does not exist.
#
#   scripts/check-comment-paths.sh [ROOT]     (ROOT: the source tree, default this script's)
#
# Why: comments that map the code (which test covers a fast path, where a table comes from)
# name folders and files, and a rename leaves them pointing nowhere without any build
# noticing. Looked at: the comments of the C and C++ sources (after //, and /* */ lines), of
# the shell, Python and CMake files (after #). A path is a word that starts with one of the
# tree's top-level folders and a slash (tests/unit/..., libs/rarfile/lz.cpp); one followed by
# a pattern character (*, {, <, $, [) is a pattern, not a path, and is passed over. A path
# split over two comment lines is checked up to the break, which is a folder that must exist.
# A path with #ANCHOR (bench/notes.md#quick-bits) must also hold id="ANCHOR" or {#ANCHOR}.
# Prints every path that is missing with its file and line; exit status 1 if there is one.
set -euo pipefail

root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files)
else
  mapfile -t files < <(find . -type f -not -path './build*' -not -path './.git/*' | sed 's|^\./||')
fi

# The top-level folders, as an alternation for the pattern below.
tops=$(printf '%s\n' "${files[@]}" | grep / | cut -d/ -f1 | sort -u | paste -sd'|')

missing=0
checked=0
for f in "${files[@]}"; do
  case $f in
    *.cpp | *.h | *.c | *.cc | *.hpp) kind=c ;;
    *.sh | *.py | *.cmake | CMakeLists.txt | */CMakeLists.txt) kind=hash ;;
    *) continue ;;
  esac
  [[ -f $f ]] || continue
  while IFS=: read -r line path; do
    checked=$((checked + 1))
    anchor=
    [[ $path == *#* ]] && { anchor=${path#*#}; path=${path%%#*}; }
    if [[ ! -e $path ]]; then
      echo "$f:$line: names $path, which does not exist"
      missing=1
    elif [[ -n $anchor ]] && ! grep -qF -e "id=\"$anchor\"" -e "{#$anchor}" "$path"; then
      echo "$f:$line: names $path#$anchor, an anchor that $path does not have"
      missing=1
    fi
  done < <(awk -v kind="$kind" -v tops="$tops" '
    {
      text = ""
      if (kind == "c") {
        i = index($0, "//")
        if (i > 0) text = substr($0, i + 2)
        else if ($0 ~ /^[ \t]*(\/\*|\*)/) text = $0
      } else {
        i = index($0, "#")
        if (i > 0 && $0 !~ /^#!/) text = substr($0, i + 1)
      }
      while (text != "" && match(text, "(^|[^A-Za-z0-9_./~$-])(" tops ")/[A-Za-z0-9_./+-]*")) {
        path = substr(text, RSTART, RLENGTH)
        next_char = substr(text, RSTART + RLENGTH, 1)
        text = substr(text, RSTART + RLENGTH)
        if (path !~ "^(" tops ")/") path = substr(path, 2)
        sub(/[.,]+$/, "", path)
        if (next_char ~ /[*{<$[]/) continue
        anchor = ""
        if (match(text, /^#[A-Za-z0-9_-]+/)) anchor = substr(text, RSTART, RLENGTH)
        print FNR ":" path anchor
      }
    }' "$f")
done

if ((missing)); then
  echo "check-comment-paths: comments name paths that are not in the tree (above)" >&2
  exit 1
fi
echo "check-comment-paths: all $checked paths that comments name exist"
