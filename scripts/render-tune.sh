#!/usr/bin/env bash
# Renders a tune to a WAV file and a spectrogram PNG, for listening and looking.
#
#   scripts/render-tune.sh <module> [output-prefix]
#
# Writes <prefix>.wav (libopenmpt, default settings, 44.1 kHz stereo 16-bit, one pass up to
# the loop point) and <prefix>.png (sox spectrogram), and prints sox's level statistics.
# The renderer is build-*/bin/tunerender; set TUNERENDER to use another build.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 <module> [output-prefix]" >&2
  exit 2
fi
module=$1
prefix=${2:-${TMPDIR:-/tmp}/$(basename "${module%.*}")}
here=$(cd "$(dirname "$0")/.." && pwd)

renderer=${TUNERENDER:-}
if [[ -z "$renderer" ]]; then
  for candidate in "$here"/build*/bin/tunerender; do
    if [[ -x "$candidate" ]]; then renderer=$candidate; break; fi
  done
fi
if [[ -z "$renderer" || ! -x "$renderer" ]]; then
  echo "render-tune: no tunerender found; build it with: cmake --build <build-dir> --target tunerender" >&2
  exit 1
fi

"$renderer" "$module" "$prefix.wav"
sox "$prefix.wav" -n stat 2>&1 | grep -E "Length|Maximum amplitude|Minimum amplitude|RMS +amplitude|Rough"
sox "$prefix.wav" -n remix - spectrogram -x 1200 -y 400 -z 90 -t "$(basename "$module")" -o "$prefix.png"
echo "wrote $prefix.wav and $prefix.png"
