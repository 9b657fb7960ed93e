#!/usr/bin/env bash
# The interactive program under Wine, on the X display this runs in (tests/e2e/xsession.sh:
# Xvfb 1024 x 768 with openbox), its sound captured through ALSA's file plugin:
#   - the window "Quillbox" appears centred on the screen and shows the skin with tune 0's
#     name lit (the program plays tune 0 at start), pixel for pixel inside the window region;
#   - a click on another tune's name lights that name instead, and that tune sounds: the
#     capture begins with tune 0 and then holds the beginning of the clicked tune, frame for
#     frame as an offline render in the audio library's blocks gives it (tune_render.exe)
#     once the library's fade-in of 5 ms is over;
#   - while the button is held on the window (the move loop runs) the music goes on;
#   - a second start ends with status 0 and leaves one window; the first plays on;
#   - Escape ends the program with status 0.
#   interactive.sh QUILLBOX_EXE RES_DIR TUNE_RENDER_EXE
# The environment gives DISPLAY, WINE and WINEPREFIX.
set -euo pipefail
exe=$1
res=$2
tune_render=$3
: "${DISPLAY:?}" "${WINE:?}" "${WINEPREFIX:?}"
# shellcheck source=../e2e/scratch.sh
source "$(dirname "$0")/../e2e/scratch.sh"
pid=
scratch_folder pid
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
clicked_row=5

# Frames are 4 bytes (two 16-bit channels); all-zero frames are left out.
nonzero_frames() { perl -0777 -ne 'print grep { $_ ne "\0\0\0\0" } unpack("(a4)*", $_)' "$1"; }
music_frame_count() { nonzero_frames "$work/capture.raw" | wc -c | awk '{ print $1 / 4 }'; }

# The tune table: row -> rectangle and archive path.
declare -a left top right bottom path
while IFS=$'\t' read -r row l t r b p _; do
  [[ $row == \#* ]] && continue
  left[$row]=$l top[$row]=$t right[$row]=$r bottom[$row]=$b path[$row]=$p
done < "$res/tunes.tsv"

# The picture the window should show with `row` lit: the base skin, and the row's rectangle
# from the highlighted skin.
expected_picture() {
  local row=$1 w=$((right[$1] - left[$1])) h=$((bottom[$1] - top[$1]))
  convert "$res/skin_base.bmp" \( "$res/skin_highlight.bmp" -crop "${w}x${h}+${left[$row]}+${top[$row]}" +repage \) \
    -geometry "+${left[$row]}+${top[$row]}" -composite "$2"
}
# White where the window region is (its RGNDATA rectangles), black elsewhere.
perl -0777 -ne 'my ($size, $type, $count) = unpack("V3", $_);
  for my $i (0 .. $count - 1) {
    my ($l, $t, $r, $b) = unpack("l<4", substr($_, $size + 16 * $i, 16));
    printf "rectangle %d,%d %d,%d\n", $l, $t, $r - 1, $b - 1;
  }' "$res/skin_region.bin" > "$work/region.draw"
convert -size 300x400 xc:black -fill white -draw "$(cat "$work/region.draw")" "$work/region.png"
# Differing pixels between the window's picture on screen and the expected one, inside the region.
compare_window() {
  local x=$1 y=$2 row=$3 name=$4 differing
  import -window root -crop "300x400+$x+$y" +repage "$work/$name.png"
  expected_picture "$row" "$work/$name.expected.png"
  for picture in "$work/$name.png" "$work/$name.expected.png"; do
    convert "$picture" "$work/region.png" -compose multiply -composite "$picture.masked.png"
  done
  differing=$(compare -metric AE "$work/$name.png.masked.png" "$work/$name.expected.png.masked.png" null: 2>&1 || true)
  [[ $differing == 0 ]] || fail "$name: $differing pixels differ from the skin with row $row lit"
  echo "$name: $differing pixels differ from the skin with row $row lit"
}

# The sound goes to a raw file.
mkdir "$work/home"
cat > "$work/home/.asoundrc" <<ASOUNDRC
pcm.!default {
  type file
  slave.pcm "null"
  file "$work/capture.raw"
  format "raw"
}
ASOUNDRC

HOME=$work/home "$WINE" "$exe" > "$work/program.log" 2>&1 &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Quillbox$' | head -n1) || true
if [[ -z $window ]]; then
  cat "$work/program.log"
  echo "FAIL: no window named Quillbox appeared"
  exit 1
fi
sleep 2  # the first paint and the first blocks of sound
eval "$(xdotool getwindowgeometry --shell "$window")"
screen_w=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1] }')
screen_h=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[2] }')
((WIDTH == 300 && HEIGHT == 400)) || fail "window is ${WIDTH}x$HEIGHT, expected 300x400"
expected_x=$(((screen_w - 300) / 2)) expected_y=$(((screen_h - 400) / 2))
((X == expected_x && Y == expected_y)) || fail "window at $X,$Y, expected $expected_x,$expected_y"
echo "window: ${WIDTH}x$HEIGHT at $X,$Y on a ${screen_w}x$screen_h screen"
compare_window "$X" "$Y" 0 started

# A click (press, a moment, release) in the middle of the row's name.
click_x=$((X + (left[clicked_row] + right[clicked_row]) / 2))
click_y=$((Y + (top[clicked_row] + bottom[clicked_row]) / 2))
xdotool mousemove "$click_x" "$click_y" mousedown 1
sleep 0.3
xdotool mouseup 1
sleep 3
eval "$(xdotool getwindowgeometry --shell "$window")"
compare_window "$X" "$Y" "$clicked_row" clicked

# While the button is held on the window (outside every active area) the window-move
# loop runs inside the program's message dispatch; the music goes on meanwhile.
xdotool mousemove $((X + 150)) $((Y + 30)) mousedown 1
sleep 0.5
held_from=$(music_frame_count)
sleep 1.5
held_to=$(music_frame_count)
xdotool mouseup 1
((held_to > held_from)) || fail "no music while the button was held ($held_from frames before and after)"
echo "button held: $((held_to - held_from)) frames of music meanwhile"
sleep 1
compare_window "$X" "$Y" "$clicked_row" released

# A second start finds the running disk's window (FindWindowA "disk", "Quillbox"), brings
# it to the front and ends with status 0; one window stays, and the first plays on.
second_from=$(music_frame_count)
set +e
HOME=$work/home timeout 60 "$WINE" "$exe" > "$work/second.log" 2>&1
second_status=$?
set -e
((second_status == 0)) || fail "a second start ended with status $second_status, expected 0"
windows=$(xdotool search --onlyvisible --name '^Quillbox$' | wc -l)
((windows == 1)) || fail "$windows windows named Quillbox after a second start, expected 1"
kill -0 "$pid" 2>/dev/null || fail "the first program ended at the second start"
sleep 1
(($(music_frame_count) > second_from)) || fail "no music after the second start"
echo "second start: status $second_status, $windows window, the first plays on"

# Escape to the focused window ends the program.
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
xdotool key Escape
status=
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    set +e
    wait "$pid"
    status=$?
    set -e
    pid=
    break
  fi
  sleep 0.1
done
[[ -n $status ]] || fail "the program did not end after Escape"
[[ -z $status || $status == 0 ]] || fail "exit status $status after Escape, expected 0"
echo "exit status after Escape: ${status:-none}"

# The sound: tune 0 from its first frame, then the clicked tune's beginning. The audio
# library fades each tune in over its first 220 frames (5 ms), so the render is compared
# from there on: half a second of its music after the fade-in must lie in the capture's
# music (at most the fade-in's own 220 frames after the start for tune 0).
# The frame at which file $2's bytes first lie in file $1, at a whole frame; -1 if nowhere.
find_frames() {
  perl -0777 -e 'open my $c, "<:raw", $ARGV[0]; open my $t, "<:raw", $ARGV[1];
    local $/; my $capture = <$c>; my $start = <$t>; my $at = -1;
    while (($at = index($capture, $start, $at + 1)) >= 0) { last if $at % 4 == 0 }
    print $at < 0 ? -1 : $at / 4' "$1" "$2"
}
if [[ -s $work/capture.raw ]]; then
  nonzero_frames "$work/capture.raw" > "$work/capture.frames"
  for row in 0 "$clicked_row"; do
    env -u DISPLAY "$WINE" "$tune_render" "$res/tunes/${path[$row]}" 5 "$work/tune$row.raw"
    tail -c +$((220 * 4 + 1)) "$work/tune$row.raw" > "$work/tune$row.after_fade_in"
    nonzero_frames "$work/tune$row.after_fade_in" > "$work/tune$row.frames"
    head -c $((44100 * 4 / 2)) "$work/tune$row.frames" > "$work/tune$row.start"
  done
  first=$(find_frames "$work/capture.frames" "$work/tune0.start")
  ((first >= 0 && first <= 220)) || fail "the sound does not begin with tune 0 (found at music frame $first)"
  at=$(find_frames "$work/capture.frames" "$work/tune$clicked_row.start")
  ((at > 0)) || fail "half a second of tune $clicked_row's beginning is not in the sound"
  echo "sound: $(($(stat -c %s "$work/capture.raw") / 4)) frames captured; tune 0 from music frame $first, tune $clicked_row from music frame $at"
else
  fail "no sound was captured"
fi

((failures == 0)) || { cat "$work/program.log"; exit 1; }
echo "ok: interactive program under Wine"
