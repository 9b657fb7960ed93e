#!/usr/bin/env bash
# Builds the disk as a web page from this source tree, on a Debian machine: the same
# program compiled with Debian's emscripten against SDL2 and libopenmpt built from Debian's
# source packages (scripts/build-web-deps.sh, cached after the first run), the resources
# embedded as in the desktop program. Writes quillbox.html, quillbox.js and quillbox.wasm
# to BUILD_DIR/site and prints that folder's path; serve it with any static HTTP server
# (`python3 -m http.server -d build-web/site`) and open quillbox.html.
#   build-web.sh [BUILD_DIR]        (default: build-web in the source tree)
# Extra CMake settings may follow in QUILLBOX_WEB_CMAKE_ARGS (e.g. the scramble key).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-web}
"$root/scripts/install-deps.sh" --web >&2
deps=$("$root/scripts/build-web-deps.sh")
export NODE_PATH=/usr/share/nodejs NODE_OPTIONS=--no-experimental-fetch

# resgen scrambles the archive at build time, so it must run here: one file, built for
# this machine apart from the cross build.
mkdir -p "$build/host"
if [[ ! -x $build/host/resgen || $root/res/resgen.cpp -nt $build/host/resgen ||
      $root/res/resource_ids.h -nt $build/host/resgen ]]; then
  c++ -O2 -std=c++20 -o "$build/host/resgen" "$root/res/resgen.cpp"
fi

# Only the prefix of the page's own libraries is searched (CMake and pkg-config both):
# the machine's native SDL2 and libopenmpt must not be picked up.
# shellcheck disable=SC2086
PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig PKG_CONFIG_PATH= emcmake cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=Release -DQUILLBOX_WERROR=ON -DQUILLBOX_TESTS=OFF \
  -DCMAKE_PREFIX_PATH="$deps" -DCMAKE_FIND_ROOT_PATH="$deps" \
  -DQUILLBOX_HOST_RESGEN="$build/host/resgen" ${QUILLBOX_WEB_CMAKE_ARGS:-} >&2
cmake --build "$build" -j"$(nproc)" --target quillbox >&2
mkdir -p "$build/site"
cp "$build/bin/quillbox.html" "$build/bin/quillbox.js" "$build/bin/quillbox.wasm" "$build/site/"
echo "$build/site"
