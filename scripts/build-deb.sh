#!/usr/bin/env bash
# Builds the Debian package of the program, checks it as Debian's tools do (lintian,
# appstreamcli) and prints the package's path on standard output:
#   build-deb.sh [BUILD_DIR]      (default: build-deb in the source tree)
# Install it with `sudo apt-get install ./quillbox_VERSION_ARCH.deb`. The package holds the
# program in /usr/bin, its menu entry, icons, AppStream description and manual page; its
# dependencies come from the libraries the program links (dpkg-shlibdeps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-deb}
"$root/scripts/install-deps.sh" --deb >&2

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLBOX_TESTS=OFF >&2
fi
cmake --build "$build" -j"$(nproc)" >&2
rm -f "$build"/quillbox_*.deb
(cd "$build" && cpack -G DEB >&2)
deb=$(ls "$build"/quillbox_*.deb)

appstreamcli validate --no-net "$root/app/org.quillbox.quillbox.metainfo.xml" >&2
# lintian ends with status 1 on errors; warnings are shown, not fatal.
lintian --fail-on error "$deb" >&2
echo "$deb"
