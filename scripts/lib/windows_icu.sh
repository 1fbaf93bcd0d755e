#!/usr/bin/env bash
# Cross-builds ICU's common library (icuuc) for 64-bit Windows with MinGW-w64 from Debian's source
# package, with Debian's patches, as a static library, and prints the folder it is installed in
# (include/unicode/, lib/libsicuuc.a, lib/libsicudt.a).
#
#   scripts/lib/windows_icu.sh
#
# The program uses only character properties, case mapping and UTF-8 conversion, whose tables are
# compiled into icuuc, so ICU's data library is its stub (no locale or converter data): no build of
# ICU's data and tools is needed. Cross configuring still asks for a configured build for this
# machine, of which only the two cross files are made. The result is cached
# (scripts/lib/debian_sources.sh, windows_build_begin): a fresh machine builds it once. Progress
# goes to standard error; JOBS sets make's parallel jobs (2).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/debian_sources.sh"
host=x86_64-w64-mingw32
jobs=${JOBS:-2}

windows_build_begin windows_icu "$here/windows_icu.sh" icu
dpkg-source --no-check -x "$work"/sources/icu_*.dsc "$work/icu" >&2
source=$work/icu/source

options=(--disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex)
mkdir -p "$work/build-native" "$work/build-windows"
(
    cd "$work/build-native"
    "$source/configure" "${options[@]}" >&2
    make config/icucross.mk config/icucross.inc >&2
)

(
    cd "$work/build-windows"
    # The -posix compilers: ICU's mutexes are std::mutex, which the win32-thread ones lack.
    CC=$host-gcc-posix CXX=$host-g++-posix \
        "$source/configure" --host=$host --with-cross-build="$work/build-native" --prefix="$staging" \
        --enable-static --disable-shared --with-data-packaging=static --disable-tools "${options[@]}" >&2
    # The folder the libraries are made in is created by the top-level build, which is not run.
    mkdir -p lib
    make -j"$jobs" -C stubdata >&2
    make -j"$jobs" -C common >&2
    make -C common install >&2
    cp stubdata/libsicudt.a "$staging/lib/"
)
windows_build_finish
