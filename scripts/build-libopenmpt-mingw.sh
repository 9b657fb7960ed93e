#!/usr/bin/env bash
# Cross-builds libopenmpt for 64-bit Windows (x86_64-w64-mingw32, the posix thread model
# compilers) as a static library, from Debian's own source package, and prints the
# install prefix on standard output. Debian ships no MinGW build of libopenmpt.
#
#   build-libopenmpt-mingw.sh            build once, then print the cached prefix
#
# The source is the same version as the native libopenmpt-dev, so both builds of the
# program render with the same code. The result is cached (scripts/debian-source-build.sh)
# as libopenmpt-VERSION-HOST. Runs unattended on a fresh machine: what it needs comes
# through install-deps.sh.
#
# The source package is fetched by scripts/fetch-debian-source.sh, in a private apt state
# directory: the machine's apt configuration and lists are not touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=debian-source-build.sh
source "$root/scripts/debian-source-build.sh"
host=x86_64-w64-mingw32

"$root/scripts/install-deps.sh" --windows >&2

version=$(dpkg-query -W -f='${Version}' libopenmpt-dev)
prefix=$cache/libopenmpt-$version-$host
cache_begin libopenmpt "$prefix"

"$root/scripts/fetch-debian-source.sh" "$work" "libopenmpt=$version"
srcdir=$(unpacked_source libopenmpt)
[[ -n $srcdir ]] || { echo "libopenmpt-mingw: no unpacked source in $work/src" >&2; exit 1; }

# The player's configuration (libopenmpt_configure_options). No -g: the library's debug
# information would only be stripped from the program again.
echo "libopenmpt-mingw: configuring and building in $srcdir (takes minutes)" >&2
(
  cd "$srcdir"
  ./configure --host="$host" --prefix="$prefix" \
    CC="$host-gcc-posix" CXX="$host-g++-posix" AR="$host-ar" RANLIB="$host-ranlib" \
    CFLAGS="-O2" CXXFLAGS="-O2" \
    "${libopenmpt_configure_options[@]}" >"$work/configure.log" 2>&1 ||
    { tail -n 40 "$work/configure.log" >&2; exit 1; }
  nice make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 60 "$work/make.log" >&2; exit 1; }
  make install >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
)
[[ -f $prefix/lib/libopenmpt.a && -f $prefix/include/libopenmpt/libopenmpt.h ]] ||
  { echo "libopenmpt-mingw: the install in $prefix is incomplete" >&2; exit 1; }
echo "$version $host" > "$prefix/complete"
echo "libopenmpt-mingw: installed in $prefix" >&2
echo "$prefix"
