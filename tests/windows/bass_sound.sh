#!/usr/bin/env bash
# Listens to the audio library's Windows output (winmm wave output, under Wine into ALSA)
# and compares what sounded with an offline render of the same tune (tune_render.exe, the
# same libopenmpt read in the library's blocks of 1,024 frames: libopenmpt's output depends
# on the size of each read, by 1 in a rare sample, so a render read in other sizes is not
# the reference).
#
# ALSA's default device is made a `file` plugin over `null` (an .asoundrc in a HOME of the
# test's own), so the stream Wine plays lands in a raw file. bass_play plays the tune as the
# player does; a second run pauses in the middle and resumes. The renderer's dither is off,
# so the stream is exact: ramped_stream.pl checks that the capture is silence, then the
# render from its first frame, faded in over 5 ms, then (paused run) a fade-out of 5 ms,
# silence, and the render again from the frame after the fade-out, faded in: none lost,
# none repeated, none changed. Last, with no sound device at all, BASS_Init must fail.
#   bass_sound.sh BASS_PLAY_EXE TUNE_RENDER_EXE TUNE
# The environment gives WINE and WINEPREFIX, as for the other checks.
set -euo pipefail
bass_play=$1
tune_render=$2
tune=$3
here=$(cd "$(dirname "$0")" && pwd)
: "${WINE:?WINE names the wine64 loader}" "${WINEPREFIX:?WINEPREFIX names a Wine prefix}"
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Far more than the capture can hold: Wine feeds ALSA's null device faster than real time.
"$WINE" "$tune_render" "$tune" 60 "$work/render.raw"

# Runs bass_play with the given timings into the capture file $work/$1.raw and compares.
listen() {
  local name=$1 status stretches music silence
  shift
  mkdir -p "$work/home-$name"
  cat > "$work/home-$name/.asoundrc" <<ASOUNDRC
pcm.!default {
  type file
  slave.pcm "null"
  file "$work/$name.raw"
  format "raw"
}
ASOUNDRC
  set +e
  HOME=$work/home-$name "$WINE" "$bass_play" "$tune" "$@"
  status=$?
  set -e
  ((status == 0)) || { fail "$name: bass_play ended with status $status"; return; }
  [[ -s $work/$name.raw ]] || { fail "$name: nothing was captured"; return; }
  perl "$here/ramped_stream.pl" "$work/$name.raw" "$work/render.raw" > "$work/$name.stretches" ||
    { fail "$name: $(tail -n1 "$work/$name.stretches")"; return; }
  stretches=$(grep -c '^stretch' "$work/$name.stretches")
  music=$(awk '$1 == "stretch" { n += $4 } END { print n + 0 }' "$work/$name.stretches")
  silence=$(awk '$1 == "silence" { print $2 }' "$work/$name.stretches")
  echo "$name: $(($(stat -c %s "$work/$name.raw") / 4)) frames captured, $music of them music in $stretches stretches"
  # At least a second of music out of the three played, so that the comparison means something.
  ((music >= 44100)) || fail "$name: only $music frames of music captured"
  if (($# > 1)); then
    ((stretches == 2)) || fail "$name: $stretches stretches of music, expected 2 (before and after the pause)"
    # A pause of a second must silence the output. How much of that second reaches the
    # capture as silence varies with Wine's pacing (0.4 to 1.2 s seen); a tenth tells.
    echo "$name: silence within the music $silence frames"
    ((silence >= 44100 / 10)) || fail "$name: the pause did not silence the output"
  else
    ((stretches == 1)) || fail "$name: $stretches stretches of music, expected 1"
  fi
}

listen straight 3000
listen paused 1500 1000 1500

# Without a sound device (ALSA's default names a card that does not exist) BASS_Init fails
# and says why; nothing else is called.
mkdir -p "$work/home-none"
printf 'pcm.!default { type hw; card 31 }\n' > "$work/home-none/.asoundrc"
set +e
HOME=$work/home-none "$WINE" "$bass_play" "$tune" 500 > "$work/none.log" 2>&1
status=$?
set -e
grep -q 'BASS_Init failed: no audio device' "$work/none.log" && ((status == 1)) ||
  { cat "$work/none.log"; fail "no device: status $status, expected BASS_Init to fail"; }
echo "no device: $(grep -o 'BASS_Init failed.*' "$work/none.log" | tr -d '\r')"

((failures == 0)) || exit 1
echo "ok: audio library output under Wine"
