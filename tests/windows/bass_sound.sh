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
# so the stream is exact: after dropping all-zero frames (the silence before the music
# starts, while paused and after it stops, and any silent frames of the tune itself, from
# both sides alike) the captured frames must be the render's first frames, none lost, none
# repeated, none changed; and the paused run must hold a silence within its music. Last,
# with no sound device at all, BASS_Init must fail.
#   bass_sound.sh BASS_PLAY_EXE TUNE_RENDER_EXE TUNE
# The environment gives WINE and WINEPREFIX, as for the other checks.
set -euo pipefail
bass_play=$1
tune_render=$2
tune=$3
: "${WINE:?WINE names the wine64 loader}" "${WINEPREFIX:?WINEPREFIX names a Wine prefix}"
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Frames are 4 bytes (two 16-bit channels); all-zero frames are left out.
nonzero_frames() { perl -0777 -ne 'print grep { $_ ne "\0\0\0\0" } unpack("(a4)*", $_)' "$1"; }

# Far more than the capture can hold: Wine feeds ALSA's null device faster than real time.
"$WINE" "$tune_render" "$tune" 60 "$work/render.raw"
nonzero_frames "$work/render.raw" > "$work/render.frames"

# The longest run of all-zero frames between the first and the last frame of music.
inner_silence_frames() {
  perl -0777 -ne 'my ($music, $run, $longest) = (0, 0, 0);
    for (unpack("(a4)*", $_)) {
      if ($_ eq "\0\0\0\0") { $run++; next }
      $longest = $run if $music && $run > $longest;
      ($music, $run) = (1, 0);
    }
    print $longest' "$1"
}

# Runs bass_play with the given timings into the capture file $work/$1.raw and compares.
listen() {
  local name=$1 status captured silence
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
  nonzero_frames "$work/$name.raw" > "$work/$name.frames"
  captured=$(stat -c %s "$work/$name.frames")
  # At least a second of music out of the three played, so that the comparison means something.
  ((captured >= 44100 * 4)) || fail "$name: only $((captured / 4)) frames of music captured"
  echo "$name: $(($(stat -c %s "$work/$name.raw") / 4)) frames captured, $((captured / 4)) of them music"
  cmp -n "$captured" "$work/$name.frames" "$work/render.frames" ||
    fail "$name: the captured music is not the render's beginning"
  silence=$(inner_silence_frames "$work/$name.raw")
  echo "$name: longest silence within the music $silence frames"
  # A pause of a second must silence the output. How much of that second reaches the
  # capture as silence varies with Wine's pacing (0.4 to 1.2 s seen); a tenth tells.
  if (($# > 1)) && ((silence < 44100 / 10)); then fail "$name: the pause did not silence the output"; fi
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
