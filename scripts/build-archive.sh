#!/usr/bin/env bash
# Builds res/tunes.rar, the tune archive that the program embeds, from res/tunes with
# rarpack. Entries are named by the path column of res/tunes.tsv, in table order. The
# archive is non-solid (each tune is extracted on its own, so a solid archive would unpack
# every tune before it) and must stay within 0.9 x the summed `gzip -9` sizes of the tunes.
# Within that limit it is built to unpack fast: rarpack's decode weights (--decode-weights,
# what a table block, an audio byte and each LZ symbol cost the extractor, weighed against
# size) are tried from the heaviest down, each at levels 3 to 5 in auto mode, and the first
# weights whose smallest archive fits the limit are kept (bench/notes.md#entry-weights has the
# measurements behind the lists). If none fits, every level and mode is tried with no
# weights (about the smallest archive) and the smallest is kept, with a warning when even
# that is over the limit.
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

limit=0
for path in "${paths[@]}"; do
  limit=$((limit + $(gzip -9 -c "$path" | wc -c)))
done
limit=$((limit * 9 / 10))
echo "build-archive: limit 0.9 x gzip -9 of the tunes: $limit bytes"

best=""
best_size=0
tries=0
# Tries one setting; strictly smaller wins, so ties keep the earlier (faster) choice.
try() {
  tries=$((tries + 1))
  local candidate=$work/candidate$tries.rar
  "$rarpack" "$@" --time=$stamp "$candidate" "${paths[@]}"
  local size
  size=$(stat -c %s "$candidate")
  echo "build-archive: $*: $size bytes"
  if [[ -z "$best" || $size -lt $best_size ]]; then
    best=$candidate
    best_size=$size
    best_args="$*"
  fi
}
# Each LZ literal is charged 16/16 bit and each match 128/16 bit of decoding time as well.
symbols=16:128:128:128:128
# The tunes that unpacked slowest against their peers with the archive's weights (small
# ones, whose fixed costs weigh more, and literal-heavy ones) are packed as one LZ block
# each, with no audio: about 1.3 to 1.7 KB more apiece, for 8 to 18 % less time on them.
slow_tunes=(it/snowglobe.it xm/amiga_afternoon.mod xm/fizz.xm xm/orbit_ballroom.xm)
own_weights=()
for tune in "${slow_tunes[@]}"; do
  own_weights+=("--entry-weights=$tune=100000:100000:$symbols")
done
for weights in 1400:16 1200:16 1100:16 1000:16 900:16 800:16 700:16 500:16 350:20 200:12; do
  best=""
  for level in 3 4 5; do
    try -m$level --mode=auto --decode-weights=$weights:$symbols "${own_weights[@]}"
  done
  ((best_size <= limit)) && break
done
if ((best_size > limit)); then
  best=""
  for level in 1 2 3 4 5; do
    for mode in auto lz audio; do
      try -m$level --mode=$mode --decode-weights=0:0:0:0:0:0:0
    done
  done
  ((best_size <= limit)) || echo "build-archive: warning: $best_size bytes is over the limit of $limit" >&2
fi
"$rarpack" -s ${best_args} --time=$stamp "$work/solid.rar" "${paths[@]}"
echo "build-archive: chosen $best_args: $best_size bytes (solid with the same settings: $(stat -c %s "$work/solid.rar") bytes)"
cp "$best" "$root/res/tunes.rar"
echo "$best_args" > "$root/res/tunes.rar.args"
echo "build-archive: wrote res/tunes.rar and res/tunes.rar.args"
