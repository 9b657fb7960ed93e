#!/usr/bin/env bash
# The player end to end, in a real window with real sound: one scenario per run, inside
# an X session of its own.
#   xsession.sh player_scenarios.sh SCENARIO
# Environment: QUILLBOX (the program), RES (res/), TOOLS (tunes_in_capture, xprobe);
# SCREENSHOT=FILE also saves the window as it looks after start-up (scenario start), and
# DOCS_SCREENSHOT=FILE names the README's copy of it, which must show the same pixels.
#
#   start            the window centred at 362,184 showing bitmap 101 with row 0 lit,
#                    pixel for pixel; tune 0 sounds; the hand cursor over names and
#                    buttons, the arrow elsewhere; no file written; Escape: status 0
#   clicks           names, every transport button with both wraps, row 0's edges that
#                    change nothing, pause then play, pause twice, stop then play
#   drag             press on a name, drag, release: the window moved by the pointer's
#                    travel and that name plays; a close request: status 0
#   close_in_drag    a close request while the button is held in a move: status 0
#   no_audio_device  no audio driver: both start-up boxes, the window painted behind them,
#                    Return closes one and Escape the other, the loop goes on; Escape: 0
#   extract_box      /extract on the display: the box at the end is wide enough for its
#                    caption ("-- TUNES EXTRACTED --"), Return closes it, status 1
#   broken_archive   (QUILLBOX is the test build whose tune 0 is broken) "Unable to play
#                    song", no row lit, a click on another name plays it
#   no_display       DISPLAY unset, and DISPLAY naming no server, SDL_VIDEODRIVER unset:
#                    no headless window, a line on standard error, status -1, no sound
#   keys             Left, Right, Space, Return, S and the media keys act as their buttons
#   desktop_controls (inside dbus-run-session) playerctl sees the player, its title and
#                    status, and next, pause, play, stop, previous, play-pause act as the
#                    buttons; the status changes are announced
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/player_lib.sh"

# The centre of row ROW's rectangle, "X Y".
row_centre() { awk -F'\t' -v r="$1" '$1 == r { print int(($2 + $4) / 2), int(($3 + $5) / 2) }' "$RES/tunes.tsv"; }
# The centre of a transport button: previous, play, pause, stop, next.
button_centre() {
  case $1 in
    previous) echo 27 370 ;; play) echo 63 370 ;; pause) echo 91 370 ;;
    stop) echo 117 370 ;; next) echo 150 370 ;;
  esac
}
click_row() { click_at "$1" $(row_centre "$2"); }
click_button() { click_at "$1" $(button_centre "$2"); }

expect_status() {
  [[ $player_status -eq $1 ]] || fail "exit status $player_status, expected $1"
}

scenario_start() {
  start_player
  expect_screen 0 "start"
  local first_paint_ms=$(($(now_ms) - start_ms))
  [[ $win_x -eq 362 && $win_y -eq 184 ]] || fail "window at $win_x,$win_y, expected 362,184"
  [[ $win_w -eq 300 && $win_h -eq 400 ]] || fail "window ${win_w}x$win_h, expected 300x400"
  [[ -n ${SCREENSHOT:-} ]] && cp "$work/shot.png" "$SCREENSHOT"
  if [[ -n ${DOCS_SCREENSHOT:-} ]]; then
    local docs_diff
    docs_diff=$(compare -metric AE "$DOCS_SCREENSHOT" "$work/shot.png" null: 2>&1) || true
    [[ $docs_diff == 0 ]] ||
      fail "$DOCS_SCREENSHOT differs from the window in $docs_diff pixels (copy ${SCREENSHOT:-the screenshot} there)"
  fi
  echo "start to the first matching screenshot: $first_paint_ms ms"

  # The hand over names and buttons, strictly inside; the arrow on edges, in gaps and
  # on the rest of the picture.
  local spot
  while read -r cursor x y what; do
    point_at "$x" "$y"
    expect_cursor "$cursor" "$what ($x,$y)"
  done <<'EOF'
hand2 100 113 row 0
left_ptr 48 113 row 0's left edge
hand2 250 323 row 28
left_ptr 250 329 row 28's bottom edge
left_ptr 150 60 the title
hand2 27 370 previous
hand2 150 370 next
left_ptr 48 370 the gap between previous and play
left_ptr 91 384 pause's bottom edge
left_ptr 250 370 the meter
hand2 7 356 previous's top left corner inside
EOF
  sleep 1
  mark end
  stop_player escape
  expect_status 0
  [[ -z $(ls "$work/run") ]] || fail "files written in the working folder: $(ls "$work/run")"
  analyse_sound
  [[ $(started_rows) == "0" ]] || fail "tunes started: $(started_rows), expected 0"
  expect_sounding_through 0 end
  grep -q 'Oh my' "$work/stderr" && fail "a warning box at start-up"
  return 0
}

scenario_clicks() {
  start_player
  expect_screen 0 "start"
  sleep 0.5
  click_row row5 5
  expect_screen 5 "click on row 5"
  click_row row17 17
  expect_screen 17 "click on row 17"

  # The real window hands the player the pointer's client coordinates unchanged: row 0's
  # four edges hit nothing, and were the coordinates a pixel off in any direction, one of
  # them would hit row 0 (light it and play it). Every row's and every button's edges are
  # in the player's unit tests.
  mark nothing_from
  local n=0
  for point in "48 113" "144 113" "100 107" "100 119"; do
    n=$((n + 1))
    click_at "nothing$n" $point
  done
  sleep 0.6
  mark nothing_to
  expect_screen_stays 17 "clicks on row 0's edges"

  click_button previous1 previous
  expect_screen 16 "previous from 17"
  click_button next1 next
  expect_screen 17 "next from 16"
  click_button play1 play
  expect_screen_stays 17 "play"
  click_row row0 0
  expect_screen 0 "click on row 0"
  click_button previous2 previous
  expect_screen 28 "previous on tune 0"
  click_button next2 next
  expect_screen 0 "next on tune 28"

  sleep 0.6
  click_button pause1 pause
  sleep 0.6
  click_button pause2 pause
  sleep 0.6
  click_button play2 play
  sleep 0.8
  click_button stop1 stop
  sleep 0.6
  click_button play3 play
  expect_screen 0 "play after stop"
  sleep 0.8
  mark end
  stop_player escape
  expect_status 0

  analyse_sound
  local expected="0 5 17 16 17 17 0 28 0 0 0"
  [[ $(started_rows) == "$expected" ]] || fail "tunes started: $(started_rows), expected $expected"
  expect_start_after 5 row5
  expect_start_after 17 row17
  expect_sounding_through 17 nothing_to
  expect_start_after 16 previous1
  expect_start_after 17 next1
  expect_start_after 17 play1
  expect_start_after 0 row0
  expect_start_after 28 previous2
  expect_start_after 0 next2
  expect_silence_between pause1 play2  # a second pause keeps it paused
  expect_start_after 0 play2           # play after pause starts the tune afresh
  expect_silence_between stop1 play3
  expect_start_after 0 play3
  expect_sounding_through 0 end
}

scenario_drag() {
  start_player
  expect_screen 0 "start"
  local x0=$win_x y0=$win_y
  point_at $(row_centre 3)
  xdotool mousedown 1
  sleep 0.2
  for _ in 1 2 3 4; do
    xdotool mousemove_relative 10 8
    sleep 0.1
  done
  mark release
  xdotool mouseup 1
  sleep 0.3
  read_origin
  [[ $win_x -eq $((x0 + 40)) && $win_y -eq $((y0 + 32)) ]] ||
    fail "window at $win_x,$win_y after a drag of 40,32 from $x0,$y0"
  expect_screen 3 "after the drag"
  sleep 0.5
  stop_player close
  expect_status 0
  analyse_sound
  [[ $(started_rows) == "0 3" ]] || fail "tunes started: $(started_rows), expected 0 3"
  expect_start_after 3 release
}

scenario_close_in_drag() {
  start_player
  expect_screen 0 "start"
  point_at $(row_centre 5)
  xdotool mousedown 1
  sleep 0.2
  xdotool mousemove_relative 15 10
  sleep 0.3
  stop_player close
  xdotool mouseup 1
  expect_status 0
  analyse_sound
  [[ $(started_rows) == "0" ]] || fail "tunes started: $(started_rows), expected 0 only"
}

scenario_no_audio_device() {
  start_player SDL_AUDIODRIVER=quillbox-test-none
  wait_box "Unable to init BASS"
  expect_screen_around_box -1 "the window behind the first box"
  dismiss_box "Unable to init BASS" Return
  # Escape closes the box and goes no further: the player runs on.
  dismiss_box "Unable to play song" Escape
  expect_screen -1 "no tune played"
  click_row row3 3
  expect_screen_stays -1 "a click without audio"
  stop_player escape
  expect_status 0
}

scenario_broken_archive() {
  start_player
  dismiss_box "Unable to play song"
  expect_screen -1 "tune 0 failed"
  grep -q 'Unable to init BASS' "$work/stderr" && fail "the audio library did not start"
  click_row row1 1
  expect_screen 1 "a click on row 1"
  sleep 0.5
  stop_player escape
  expect_status 0
  analyse_sound
  [[ $(started_rows) == "1" ]] || fail "tunes started: $(started_rows), expected 1"
  expect_start_after 1 row1
}

scenario_extract_box() {
  local caption="-- TUNES EXTRACTED --" box= status=0 needed X Y WIDTH HEIGHT SCREEN WINDOW
  (cd "$work/run" && exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$capture" \
    "$work/extracted/quillbox" /extract 2>"$work/stderr") &
  player_pid=$!
  for _ in $(seq 200); do
    box=$(xwininfo -root -tree 2>/dev/null | awk -v c="\"$caption\":" 'index($0, c) && !found { print $1; found = 1 }' || true)
    [[ -n $box ]] && break
    sleep 0.05
  done
  [[ -n $box ]] || fail "no \"$caption\" box"
  sleep 0.3
  # The title bar holds the caption in the window manager's bold title font (openbox:
  # sans, bold, 8 points: about 11 pixels here) besides the window's icon and its three
  # buttons (some 90 pixels in all).
  needed=$(($(convert -font DejaVu-Sans-Bold -pointsize 8 -density 96 label:"$caption" -format '%w' info:) + 90))
  eval "$(xdotool getwindowgeometry --shell "$box")"
  echo "box ${WIDTH}x$HEIGHT; caption and title bar need $needed pixels"
  ((WIDTH >= needed)) || fail "the box is $WIDTH pixels wide: too narrow for its caption ($needed)"
  xdotool windowactivate --sync "$box" 2>/dev/null || true
  xdotool key Return
  wait_player
  [[ $player_status -eq 1 ]] || fail "exit status $player_status after Return, expected 1"
  [[ $(ls "$work/run" | wc -l) -eq 29 ]] || fail "$(ls "$work/run" | wc -l) files written, expected 29"
}

# A display number with no server behind it (no socket, no lock file).
free_display() {
  local n
  for n in $(seq 90 190); do
    [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]] && { echo ":$n"; return; }
  done
  fail "no free display number"
}

scenario_no_display() {
  local display_case status
  # Each case: how DISPLAY is set (nothing after "=": unset).
  for display_case in "DISPLAY=" "DISPLAY=$(free_display)"; do
    rm -f "$capture"
    local env_args=(-u SDL_VIDEODRIVER -u WAYLAND_DISPLAY -u DISPLAY)
    [[ $display_case != "DISPLAY=" ]] && env_args+=("$display_case")
    status=0
    (cd "$work/run" && exec timeout 20 env "${env_args[@]}" SDL_AUDIODRIVER=disk \
      SDL_DISKAUDIOFILE="$capture" "$work/extracted/quillbox" 2>"$work/stderr") || status=$?
    [[ $status -ne 124 ]] || fail "$display_case: still running after 20 s (a window nobody can see?)"
    [[ $status -eq 255 ]] || fail "$display_case: exit status $status, expected 255 (-1)"
    grep -q '^Quillbox: cannot open a window: no display (.\+)$' "$work/stderr" ||
      fail "$display_case: no \"Quillbox: cannot open a window: no display (reason)\" line"
    [[ ! -s $capture ]] || fail "$display_case: the audio library played without a window"
    echo "$display_case: status $status, $(grep '^Quillbox:' "$work/stderr")"
  done
}

# press NAME KEY: the key pressed in the window; the capture is marked NAME.
press() {
  mark "$1"
  xdotool key --window "$wid" "$2"
  sleep 1
}

scenario_keys() {
  start_player
  expect_screen 0 "start"
  sleep 1
  press right Right
  expect_screen 1 "Right"
  press left Left
  expect_screen 0 "Left"
  press left_wraps Left
  expect_screen 28 "Left from the first tune"
  press space space
  press return Return
  press s s
  press media_next XF86AudioNext
  expect_screen 0 "the media key Next from the last tune"
  press media_pause XF86AudioPlay
  press media_play XF86AudioPlay
  press media_stop XF86AudioStop
  press media_previous XF86AudioPrev
  expect_screen 28 "the media key Previous"
  mark end
  stop_player escape
  expect_status 0
  analyse_sound
  [[ $(started_rows) == "0 1 0 28 28 0 0 28" ]] || fail "tunes started: $(started_rows), expected 0 1 0 28 28 0 0 28"
  expect_start_after 1 right
  expect_start_after 28 left_wraps
  expect_silence_between space return
  expect_start_after 28 return
  expect_silence_between s media_next
  expect_silence_between media_pause media_play
  expect_start_after 0 media_play
  expect_silence_between media_stop media_previous
  expect_start_after 28 media_previous
}

# mpris WHAT: playerctl's answer for the player (status, or a metadata key).
mpris() {
  case $1 in
    status) playerctl -p quillbox status 2>/dev/null || true ;;
    *) playerctl -p quillbox metadata "$1" 2>/dev/null || true ;;
  esac
}
# expect_mpris WHAT VALUE: within 5 s playerctl answers VALUE.
expect_mpris() {
  local got
  for _ in $(seq 50); do
    got=$(mpris "$1")
    [[ $got == "$2" ]] && return 0
    sleep 0.1
  done
  fail "playerctl $1: '$got', expected '$2'"
}
title_of() { awk -F'\t' -v r="$1" '$1 == r { print $7 }' "$RES/tunes.tsv"; }
# control NAME COMMAND: a playerctl command; the capture is marked NAME.
control() {
  mark "$1"
  playerctl -p quillbox "$2"
  sleep 1
}

scenario_desktop_controls() {
  [[ -n ${DBUS_SESSION_BUS_ADDRESS:-} ]] || fail "no session bus: run inside dbus-run-session"
  start_player
  expect_screen 0 "start"
  expect_mpris status Playing
  expect_mpris xesam:title "$(title_of 0)"
  expect_mpris xesam:album Quillbox
  local length
  length=$(mpris mpris:length)
  [[ $length =~ ^[0-9]+$ ]] && ((length >= 60000000)) || fail "mpris:length '$length', not a tune's length in microseconds"
  playerctl -p quillbox --follow status >"$work/announced" 2>/dev/null &
  local follower=$!
  sleep 0.5
  control next next
  expect_screen 1 "playerctl next"
  expect_mpris xesam:title "$(title_of 1)"
  control pause pause
  expect_mpris status Paused
  control play play
  expect_mpris status Playing
  control stop stop
  expect_mpris status Stopped
  control previous previous
  expect_screen 0 "playerctl previous"
  expect_mpris status Playing
  control play_pause play-pause
  expect_mpris status Paused
  mark end
  kill "$follower" 2>/dev/null || true
  wait "$follower" 2>/dev/null || true
  stop_player escape
  expect_status 0
  # Each change was announced (PropertiesChanged), not only readable.
  local announced
  announced=$(uniq "$work/announced" | tr '\n' ' ')
  [[ $announced == "Playing Paused Playing Stopped Playing Paused " ]] ||
    fail "announced statuses: $announced"
  analyse_sound
  [[ $(started_rows) == "0 1 1 0" ]] || fail "tunes started: $(started_rows), expected 0 1 1 0"
  expect_start_after 1 next
  expect_silence_between pause play
  expect_start_after 1 play
  expect_silence_between stop previous
  expect_start_after 0 previous
  expect_silence_between play_pause end
}

case ${1:-} in
  start | clicks | drag | close_in_drag | no_audio_device | broken_archive | no_display | extract_box | \
    keys | desktop_controls)
    "scenario_$1" ;;
  *) echo "usage: player_scenarios.sh start|clicks|drag|close_in_drag|no_audio_device|broken_archive|no_display|extract_box|keys|desktop_controls"; exit 2 ;;
esac
echo "ok: $1"
