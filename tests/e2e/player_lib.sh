# Helpers for the player's end-to-end scenarios, sourced by player_scenarios.sh inside an X
# session of its own (xsession.sh). They start the program the way a user would, drive it
# with xdotool, and check what a user would see and hear:
#   - the window's pixels, against the composition the player should show: bitmap 101
#     with one row's rectangle copied from bitmap 102 (ImageMagick builds it from res/);
#   - the sound, from the capture that SDL's disk audio driver writes: tunes_in_capture
#     finds where each tune started and how long it then sounded;
#   - the cursor's name, through XFixes (xprobe cursor).
# Needs: QUILLBOX (the program), RES (res/), TOOLS (tunes_in_capture and xprobe).
#
# The program is started through a link in a folder named "extracted", from an empty
# working folder: the word in its path must not make it extract anything.
#
# Pointer moves: SDL reads the global pointer position only after raw pointer motion,
# which xdotool's absolute moves do not make, so the pointer is moved by relative moves
# only. (An absolute move followed by a relative move there and back was not enough:
# now and then a press still found SDL's old position, and the window jumped by the
# distance between the two clicks.)

# shellcheck source=scratch.sh
source "$(dirname "${BASH_SOURCE[0]}")/scratch.sh"
player_pid=
scratch_folder player_pid
mkdir -p "$work/extracted" "$work/run" "$work/expected"
ln -s "$QUILLBOX" "$work/extracted/quillbox"
capture=$work/capture.raw
marks=$work/marks  # one line per action: NAME CAPTURE_FRAME (the capture's length then)

fail() {
  echo "FAIL: $*"
  [[ -f $work/stderr ]] && { echo "--- the program's standard error:"; cat "$work/stderr"; }
  exit 1
}

# Milliseconds since the epoch.
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The program's window: visible, named "Quillbox" and owned by the program's process (the
# window manager may make short-lived windows of the same name).
player_window() {
  xdotool search --onlyvisible --pid "$player_pid" --name '^Quillbox$' 2>/dev/null | tail -n1 || true
}

# start_player [VAR=VALUE...]: starts the program with the disk audio driver (unless the
# arguments name another) and waits for its window; sets player_pid, wid, win_x, win_y,
# start_ms.
start_player() {
  start_ms=$(now_ms)
  (cd "$work/run" && exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$capture" "$@" \
    "$work/extracted/quillbox" 2>"$work/stderr") &
  player_pid=$!
  # The first X window of that name may be replaced by another before the program
  # settles (SDL can recreate its window): wait for one that stays. (stop_player looks
  # the window up again.)
  wid=
  local seen=
  for _ in $(seq 200); do
    seen=$(player_window)
    [[ -n $seen && $seen == "$wid" ]] && xdotool getwindowname "$seen" >/dev/null 2>&1 && break
    wid=$seen
    kill -0 "$player_pid" 2>/dev/null || fail "the program ended before its window showed"
    sleep 0.05
  done
  [[ -n $wid && $seen == "$wid" ]] || fail "no window named Quillbox within 10 s"
  read_origin
}

# The window's top-left corner on the screen and its size: win_x, win_y, win_w, win_h.
# (Right after the window maps, the window manager may still be framing it, and the
# program's X window may have been replaced: a query that fails looks the window up again.)
read_origin() {
  local X= Y= WINDOW SCREEN WIDTH= HEIGHT= geometry
  for _ in $(seq 40); do
    geometry=$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null) && break
    sleep 0.05
    wid=$(player_window)
  done
  eval "$geometry"
  [[ -n $X ]] || fail "cannot read the window's geometry"
  win_x=$X
  win_y=$Y
  win_w=$WIDTH
  win_h=$HEIGHT
}

# The capture's length in frames (4 bytes each: two 16-bit channels).
capture_frames() { echo $(($(stat -c %s "$capture" 2>/dev/null || echo 0) / 4)); }

mark() { echo "$1 $(capture_frames)" >>"$marks"; }

# point_at X Y: the pointer to window point X, Y, by relative moves only (checked with
# the server, since the server may accelerate them), so that SDL sees raw motion each time.
# The window's position is read first: under heavy load a press has been seen to find
# SDL's pointer position from before the last moves, so that the window jumped.
point_at() {
  read_origin
  local target_x=$((win_x + $1)) target_y=$((win_y + $2)) X Y SCREEN WINDOW
  for _ in 1 2 3 4 5 6; do
    eval "$(xdotool getmouselocation --shell)"
    ((X == target_x && Y == target_y)) && break
    xdotool mousemove_relative -- $((target_x - X)) $((target_y - Y))
  done
  ((X == target_x && Y == target_y)) || fail "the pointer did not reach $target_x,$target_y"
  xdotool mousemove_relative 1 0 mousemove_relative -- -1 0
  sleep 0.1
}

# click_at NAME X Y: press and release at window point X, Y; the capture is marked NAME
# at the release.
click_at() {
  point_at "$2" "$3"
  xdotool mousedown 1
  sleep 0.1
  mark "$1"
  xdotool mouseup 1
  if [[ -n ${E2E_DEBUG:-} ]]; then
    local X Y WINDOW SCREEN WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)"
    echo "debug: $1 at $2,$3: window at $X,$Y" >&2
  fi
}

# The expected picture with row ROW highlighted (-1: none), as a PNG path.
expected_picture() {
  local row=$1 out=$work/expected/row$1.png
  if [[ ! -f $out ]]; then
    if ((row < 0)); then
      convert "$RES/skin_base.bmp" "$out"
    else
      local left top right bottom
      read -r left top right bottom < <(awk -F'\t' -v r="$row" '$1 == r { print $2, $3, $4, $5 }' "$RES/tunes.tsv")
      convert "$RES/skin_base.bmp" \
        \( "$RES/skin_highlight.bmp" -crop $((right - left))x$((bottom - top))+$left+$top +repage \) \
        -geometry +$left+$top -composite "$out"
    fi
  fi
  echo "$out"
}

# screen_difference ROW [LEFT TOP RIGHT BOTTOM]: how many pixels of the window differ from
# the picture with row ROW highlighted; pixels inside the rectangle (window coordinates),
# when one is given, count in neither.
screen_difference() {
  local shot=$work/shot.png expected
  import -silent -window root -crop 300x400+"$win_x"+"$win_y" +repage "$shot"
  expected=$(expected_picture "$1")
  if (($# == 5)); then
    local mask=(-fill black -draw "rectangle $2,$3 $4,$5")
    convert "$shot" "${mask[@]}" "$work/shot-masked.png"
    convert "$expected" "${mask[@]}" "$work/expected-masked.png"
    shot=$work/shot-masked.png expected=$work/expected-masked.png
  fi
  compare -metric AE "$expected" "$shot" null: 2>&1 || true
}

# expect_screen ROW [WHAT [LEFT TOP RIGHT BOTTOM]]: within 5 s the window shows the picture
# with row ROW lit, outside the rectangle of an open box when one is given.
expect_screen() {
  local diff
  for _ in $(seq 50); do
    diff=$(screen_difference "$1" "${@:3}")
    [[ $diff == 0 ]] && return 0
    sleep 0.1
  done
  cp "$work/shot.png" "${E2E_KEEP:-/tmp}/quillbox-e2e-failed.png" 2>/dev/null || true
  fail "${2:-screen}: $diff pixels ${3:+around the box ($3,$4 to $5,$6) }differ from the picture with row $1 highlighted"
}

# expect_screen_stays ROW WHAT: after half a second the window still shows row ROW lit.
expect_screen_stays() {
  sleep 0.5
  local diff
  diff=$(screen_difference "$1")
  [[ $diff == 0 ]] || fail "$2: $diff pixels differ from the picture with row $1 highlighted"
}

# expect_extract WHAT: QUILLBOX /extract, started in the new folder $work/out without a
# display, ends with status 1 and has written the 29 tunes there.
expect_extract() {
  local status
  mkdir "$work/out"
  (cd "$work/out" && SDL_VIDEODRIVER=dummy "$QUILLBOX" /extract 2>/dev/null) && status=0 || status=$?
  [[ $status -eq 1 ]] || fail "$1: exit status $status, expected 1"
  [[ $(ls "$work/out" | wc -l) -eq 29 ]] || fail "$1 did not write 29 tunes"
}

# expect_cursor NAME WHAT: the cursor shown now is NAME (hand2, left_ptr).
expect_cursor() {
  local name
  for _ in $(seq 20); do
    name=$("$TOOLS/xprobe" cursor)
    [[ $name == "$1" ]] && return 0
    sleep 0.05
  done
  fail "$2: cursor $name, expected $1"
}

# stop_player HOW: ends the program by Escape or by a close request through the window
# manager and waits for it; sets player_status.
stop_player() {
  local tries sent= tried=
  for tries in $(seq 20); do
    wid=$(player_window)
    if [[ -n $wid ]]; then
      tried=1
      case $1 in
        escape) xdotool key --window "$wid" Escape 2>/dev/null && sent=1 ;;
        close) "$TOOLS/xprobe" close "$wid" && sent=1 ;;
      esac
      [[ -n $sent ]] && break
    fi
    # xdotool may report a failure for a key that did arrive, when the program ends at
    # once and its window goes with it: a program that ended after an attempt got it.
    if [[ -n $tried ]] && ! kill -0 "$player_pid" 2>/dev/null; then
      sent=1
      break
    fi
    sleep 0.1  # the window was being replaced: look it up again
  done
  [[ -n $sent ]] || fail "no window to end the program through"
  wait_player
}

# Waits up to 10 s for the program to end; sets player_status.
wait_player() {
  for _ in $(seq 200); do
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$player_pid" 2>/dev/null && fail "the program did not end within 10 s"
  player_status=0
  wait "$player_pid" || player_status=$?
  player_pid=
}

# The capture's analysis, once the program has ended: lines "start ROW FRAME SOUNDED",
# "silence FROM END", "frames TOTAL" in $work/sound.
analyse_sound() {
  "$TOOLS/tunes_in_capture" "$capture" "$RES/tunes" "$RES/tunes.tsv" >"$work/sound"
  cat "$work/sound"
}

# The rows of the tunes that started, in order, on one line.
started_rows() { awk '$1 == "start" { printf "%s%s", sep, $2; sep = " " } END { print "" }' "$work/sound"; }

# The frame of mark NAME (the last one of that name).
mark_frame() { awk -v n="$1" '$1 == n { f = $2 } END { print f }' "$marks"; }

# expect_start_after ROW MARK: tune ROW started after mark MARK and before the next mark.
expect_start_after() {
  local from to
  from=$(mark_frame "$2")
  to=$(awk -v n="$2" 'found { print $2; exit } $1 == n { found = 1 }' "$marks")
  [[ -n $to ]] || to=999999999
  awk -v r="$1" -v a="$from" -v b="$to" '$1 == "start" && $2 == r && $3 >= a && $3 < b { ok = 1 } END { exit !ok }' \
    "$work/sound" || fail "tune $1 did not start between marks $2 ($from) and the next ($to)"
}

# expect_silence_between MARK_A MARK_B: the output fell silent after MARK_A (within a
# quarter of a second of capture) and stayed silent up to MARK_B.
expect_silence_between() {
  local from to
  from=$(mark_frame "$1")
  to=$(mark_frame "$2")
  awk -v a="$from" -v b="$to" '$1 == "silence" && $2 <= a + 11025 && $3 >= b { ok = 1 } END { exit !ok }' \
    "$work/sound" || fail "no silence from mark $1 ($from) to mark $2 ($to)"
}

# expect_sounding_through ROW MARK: tune ROW, started before mark MARK, was still sounding,
# unbroken, when the mark was made.
expect_sounding_through() {
  local at
  at=$(mark_frame "$2")
  awk -v r="$1" -v m="$at" '$1 == "start" && $2 == r && $3 < m && $3 + $4 >= m { ok = 1 } END { exit !ok }' \
    "$work/sound" || fail "tune $1 did not sound on through mark $2 ($at)"
}

# The id of the window titled "Oh my..." (a message box), or nothing. (xdotool's search
# does not find SDL's message boxes, which carry no class hint.)
# (xwininfo fails when a window goes away during its walk of the tree, as a box does when
# it closes: under pipefail that would end the script where the result is assigned.)
box_window() {
  xwininfo -root -tree 2>/dev/null | awk '/"Oh my\.\.\."/ && !found { print $1; found = 1 }' || true
}

# wait_box TEXT: waits for the message box titled "Oh my..." whose text, also on standard
# error, is TEXT; sets box to its window id.
wait_box() {
  box=
  for _ in $(seq 200); do
    box=$(box_window)
    [[ -n $box ]] && grep -qxF "[Oh my...] $1" "$work/stderr" && return 0
    box=
    sleep 0.05
  done
  fail "no \"Oh my...\" box saying \"$1\""
}

# expect_screen_around_box ROW WHAT: within 5 s the window shows the picture with row ROW
# lit everywhere outside the open box (its frame and a margin of 4 pixels).
expect_screen_around_box() {
  local x y width height left top right bottom
  read -r x y width height < <(xwininfo -id "$box" 2>/dev/null | awk '
    /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
    /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF } END { print x, y, w, h }')
  [[ -n ${height:-} ]] || fail "$2: cannot read the box's geometry"
  # The frame's title bar (at most 30 pixels) lies above the box's own window.
  left=$((x - win_x - 4)) top=$((y - win_y - 34)) right=$((x - win_x + width + 4))
  bottom=$((y - win_y + height + 4))
  expect_screen "$1" "$2" "$left" "$top" "$right" "$bottom"
}

# dismiss_box TEXT [KEY]: waits for the message box titled "Oh my..." whose text, also on
# standard error, is TEXT, and closes it with KEY (default Return: the OK button).
dismiss_box() {
  local count
  wait_box "$1"
  count=$(grep -c '^\[Oh my\.\.\.\]' "$work/stderr")
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key "${2:-Return}"
  # Closed: no box now, or the next one has come (it may reuse the window id).
  for _ in $(seq 100); do
    [[ -z $(box_window) ]] && return 0
    (($(grep -c '^\[Oh my\.\.\.\]' "$work/stderr") > count)) && return 0
    sleep 0.05
  done
  fail "the \"$1\" box did not close on ${2:-Return}"
}
