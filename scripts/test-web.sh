#!/usr/bin/env bash
# The page, built and checked in headless Chromium on this Debian machine:
#   1. scripts/build-web.sh builds quillbox.html (+ .js, .wasm) into BUILD_DIR/site;
#   2. the folder is served on loopback by a static HTTP server (Python's http.server);
#   3. web/check.mjs drives Debian's Chromium through puppeteer-core (web/package-lock.json,
#      installed with `npm ci`; it never downloads a browser): the first paint against the
#      composed bitmaps, pixel for pixel, both as the canvas holds it and as the page shows
#      it; "click to start"; clicks on names and every button (picture and page title); the
#      hand cursor over names and buttons; Right and Space; Escape and the ended page;
#      starting again; the extract link's zip;
#   4. the sound the page handed to the browser is identified with tunes_in_capture
#      against libopenmpt's native renders: the tunes start in the order clicked, each
#      after its click, and sound bit for bit until the next action.
# With --figures, web/check.mjs --figures then measures the page (figures only, never a
# failure): transfer size (gzip -9 of the three files), start to first paint on loopback,
# the main thread's share of a core while the page plays untouched.
#   test-web.sh [--figures] [BUILD_DIR [NATIVE_BUILD_DIR]]
#                       (default: build-web and build, where tunes_in_capture is built)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
figures=
if [[ ${1:-} == --figures ]]; then figures=1; shift; fi
build=${1:-$root/build-web}
native=${2:-$root/build}
"$root/scripts/install-deps.sh" --web

echo "== Web build"
site=$("$root/scripts/build-web.sh" "$build")
ls -l "$site"

# tunes_in_capture renders every tune natively: the reference for the page's sound.
if [[ ! -f $native/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DQUILLBOX_WERROR=ON >/dev/null
fi
cmake --build "$native" -j"$(nproc)" --target tunes_in_capture
tools=$native/bin

# puppeteer-core, as the lock file pins it; node_modules stays in web/ between runs.
(cd "$root/web" && { [[ -d node_modules/puppeteer-core ]] && npm ls --silent >/dev/null 2>&1 ||
  npm ci --no-audit --no-fund --loglevel=error; })

work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A free loopback port, and the server on it.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/quillbox.html" && break
  sleep 0.1
done
url=http://127.0.0.1:$port/quillbox.html

# The expected pictures: the base look with row N's rectangle from the highlighted look.
mkdir -p "$work/expected"
cp "$root/res/tunes.tsv" "$work/"
for row in 0 1 5 6 28; do
  read -r left top right bottom < <(awk -F'\t' -v r="$row" '$1 == r { print $2, $3, $4, $5 }' "$root/res/tunes.tsv")
  convert "$root/res/skin_base.bmp" \
    \( "$root/res/skin_highlight.bmp" -crop $((right - left))x$((bottom - top))+$left+$top +repage \) \
    -geometry +$left+$top -composite "$work/expected/row$row.png"
  convert "$work/expected/row$row.png" -alpha opaque -depth 8 "rgba:$work/expected/row$row.rgba"
done

if [[ -n $figures ]]; then
  echo "== Web figures"
  total=0
  for file in quillbox.html quillbox.js quillbox.wasm; do
    size=$(stat -c %s "$site/$file")
    gz=$(gzip -9 -c "$site/$file" | wc -c)
    total=$((total + gz))
    echo "transfer $file: $size bytes, $gz gzip -9"
  done
  echo "transfer total: $total bytes gzip -9"
  node "$root/web/check.mjs" --figures "$url" "$work"
  exit 0
fi

echo "== Web checks in headless Chromium"
status=0
node "$root/web/check.mjs" "$url" "$work" || status=1

fail() { echo "FAIL $*"; status=1; }
ok() { echo "ok   $*"; }

# The first paint as the page showed it (a screenshot of the canvas), pixel for pixel.
if [[ -f $work/first-paint.png ]]; then
  diff=$(compare -metric AE "$work/expected/row0.png" "$work/first-paint.png" null: 2>&1 || true)
  [[ $diff == 0 ]] && ok "first paint on screen: the composed picture" ||
    fail "first paint on screen: $diff pixels differ from the composed picture"
else
  fail "no first-paint screenshot"
fi

# The sound: which tunes started, where, and how long each matched the native render.
if [[ -s $work/capture.raw ]]; then
  "$tools/tunes_in_capture" "$work/capture.raw" "$root/res/tunes" "$root/res/tunes.tsv" >"$work/sound"
  cat "$work/marks" "$work/sound"
  # Each action that plays a tune: that tune starts after its mark and before the next
  # one, and sounds bit for bit for at least a second (the marks are 1.5 s apart).
  # Stop and pause: nothing starts, and the capture falls silent before the next mark.
  awk -v want="start:0 row5:5 next:6 previous:5 stop:- play:5 pause:- row0:0 previous-wraps:28 next-wraps:0 key-right:1 key-space:-" '
    FNR == NR { name[NR] = $1; at[NR] = $2; count = NR; next }
    $1 == "start" { starts[++s] = $2 " " $3 " " $4 }
    $1 == "silence" { silences[++q] = $2 " " $3 }
    END {
      n = split(want, wanted, " ")
      for (i = 1; i <= n; i++) {
        split(wanted[i], pair, ":"); m = 0
        for (j = 1; j <= count; j++) if (name[j] == pair[1]) m = j
        if (!m) { print "FAIL no mark " pair[1]; bad = 1; continue }
        from = at[m]; to = m < count ? at[m + 1] : 1e12
        found = 0
        for (k = 1; k <= s; k++) {
          split(starts[k], st, " ")
          if (st[2] >= from && st[2] < to) {
            if (pair[2] == "-") { print "FAIL " pair[1] ": tune " st[1] " started"; bad = 1 }
            else if (st[1] == pair[2] && st[3] >= 44100) found = 1
            else if (st[1] == pair[2]) { print "FAIL " pair[1] ": tune " st[1] " matched only " st[3] " frames"; bad = 1; found = -1 }
          }
        }
        if (pair[2] == "-") {
          quiet = 0
          for (k = 1; k <= q; k++) { split(silences[k], sl, " "); if (sl[1] >= from && sl[1] < to && sl[2] >= to - 1) quiet = 1 }
          if (quiet) print "ok   " pair[1] ": silence until the next action"
          else { print "FAIL " pair[1] ": the sound went on"; bad = 1 }
        } else if (found == 1) print "ok   " pair[1] ": tune " pair[2] " sounded as rendered natively"
        else if (found == 0) { print "FAIL " pair[1] ": tune " pair[2] " did not start after the click"; bad = 1 }
      }
      exit bad
    }' "$work/marks" "$work/sound" || status=1
else
  fail "no sound was captured"
fi

if [[ -f $work/downloads/quillbox-tunes.zip ]]; then
  python3 - "$work/downloads/quillbox-tunes.zip" "$root/res/tunes" <<'EOF' || status=1
import pathlib, sys, zipfile
have = {i.filename: zipfile.ZipFile(sys.argv[1]).read(i) for i in zipfile.ZipFile(sys.argv[1]).infolist()}
want = {p.name: p.read_bytes() for p in pathlib.Path(sys.argv[2]).rglob("*") if p.is_file()}
bad = [n for n in sorted(set(have) | set(want)) if have.get(n) != want.get(n)]
if bad:
    print("FAIL the zip's tunes differ from res/tunes:", " ".join(bad))
    sys.exit(1)
print(f"ok   the zip holds the {len(want)} tunes, byte for byte")
EOF
fi

if ((status == 0)); then echo "== Web checks passed"; else echo "== Web checks FAILED"; fi
exit "$status"
