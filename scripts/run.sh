#!/usr/bin/env bash
# Installs what is missing, builds Quillbox (Release) and starts it with the given
# arguments, e.g. `scripts/run.sh /extract` to write the tunes to the current directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target quillbox
exec "$root/build/bin/quillbox" "$@"
