#!/usr/bin/env bash
# Builds res/tunes.rar, the tune archive that the program embeds, from res/tunes with
# rarpack. Entries are named by the path column of res/tunes.tsv, in table order. Every
# compression level and mode is tried and the smallest archive is kept (non-solid: each
# tune is extracted on its own, so a solid archive would unpack every tune before it).
# The fixed time stamp makes the archive reproducible: the same tunes give the same bytes.
#
#   scripts/build-archive.sh [BUILD_DIR]     (default: build; needs BUILD_DIR/bin/rarpack)
#   scripts/build-archive.sh --check [BUILD_DIR]
#       rebuilds with the settings recorded in res/tunes.rar.args and compares the result
#       with res/tunes.rar (exit 1 if not identical).
#
# The chosen settings are recorded in res/tunes.rar.args; the solid archive's size with
# the same settings is printed for comparison.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
  shift
fi
build=$(cd "${1:-$root/build}" && pwd)
rarpack=$build/bin/rarpack
[[ -x "$rarpack" ]] || { echo "build-archive: $rarpack not found (build target rarpack)" >&2; exit 1; }

stamp=2026-01-01T00:00:00
mapfile -t paths < <(grep -v '^#' "$root/res/tunes.tsv" | cut -f6)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$root/res/tunes"
if ((check)); then
  read -r -a args < "$root/res/tunes.rar.args"
  "$rarpack" "${args[@]}" --time=$stamp "$work/check.rar" "${paths[@]}"
  cmp "$work/check.rar" "$root/res/tunes.rar"
  echo "build-archive: res/tunes.rar is reproducible (${args[*]})"
  exit 0
fi

best=""
best_size=0
for level in 1 2 3 4 5; do
  for mode in auto lz audio; do
    candidate=$work/m$level-$mode.rar
    "$rarpack" -m$level --mode=$mode --time=$stamp "$candidate" "${paths[@]}"
    size=$(stat -c %s "$candidate")
    echo "build-archive: -m$level --mode=$mode: $size bytes"
    # Strictly smaller wins, so ties keep the earlier (faster) choice.
    if [[ -z "$best" || $size -lt $best_size ]]; then
      best=$candidate
      best_size=$size
      best_args="-m$level --mode=$mode"
    fi
  done
done
"$rarpack" -s ${best_args} --time=$stamp "$work/solid.rar" "${paths[@]}"
echo "build-archive: chosen $best_args: $best_size bytes (solid with the same settings: $(stat -c %s "$work/solid.rar") bytes)"
cp "$best" "$root/res/tunes.rar"
echo "$best_args" > "$root/res/tunes.rar.args"
echo "build-archive: wrote res/tunes.rar and res/tunes.rar.args"
