#!/usr/bin/env bash
# Installs what is missing, builds Quillbox (Release) and starts it with the given
# arguments, e.g. `scripts/run.sh /extract` to write the tunes to the current directory.
# The build goes to build/ in the source tree (QUILLBOX_BUILD_DIR names another), and
# `cmake --install build --prefix DIR` installs what it built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLBOX_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target quillbox
exec "$build/bin/quillbox" "$@"
