#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not in the house style (.clang-format).
#
#   scripts/check-format.sh [ROOT]     check (ROOT: the source tree, default this script's)
#   scripts/check-format.sh --fix      rewrite the files that differ, in place
#
# Why: one style everywhere keeps diffs about what changed, not about who wrote it. The files
# are the ones git tracks (every file under the tree outside build folders when it is not a
# git checkout). Prints each file that differs with clang-format's first complaint; exit
# status 1 if there is one.
set -euo pipefail

fix=0
if [[ ${1:-} == --fix ]]; then
  fix=1
  shift
fi
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
cd "$root"

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh --test)" >&2
  exit 1
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c' '*.cc' '*.hpp')
else
  mapfile -t files < <(find . \( -name 'build*' -o -name .git \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name '*.cc' -o -name '*.hpp' \) \
    -print | sed 's|^\./||')
fi

if ((fix)); then
  clang-format -i -- "${files[@]}"
  exit 0
fi

bad=0
for f in "${files[@]}"; do
  if ! out=$(clang-format --dry-run --Werror -- "$f" 2>&1); then
    echo "$f: not in the house style: $(printf '%s\n' "$out" | head -1)"
    bad=$((bad + 1))
  fi
done
if ((bad)); then
  echo "check-format: $bad of ${#files[@]} files differ; scripts/check-format.sh --fix rewrites them"
  exit 1
fi
echo "check-format: ${#files[@]} files in the house style"
