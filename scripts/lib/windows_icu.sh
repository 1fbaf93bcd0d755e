#!/usr/bin/env bash
# Cross-builds ICU's common library (icuuc, with its data) for 64-bit Windows with MinGW-w64 from
# Debian's source package, with Debian's patches, as static libraries, and prints the folder it is
# installed in (include/, lib/libsicuuc.a, lib/libsicudt.a).
#
#   scripts/lib/windows_icu.sh
#
# ICU builds its data with its own tools, so a build for this machine comes first and lends its
# tools to the cross build (--with-cross-build); only the libraries the program uses are built.
# The result is cached (scripts/lib/debian_sources.sh, windows_cache_folder): a fresh machine
# builds it once. Progress goes to standard error; JOBS sets make's parallel jobs (2).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/debian_sources.sh"
host=x86_64-w64-mingw32
jobs=${JOBS:-2}
say() { echo "windows_icu: $*" >&2; }

work=$(mktemp -d)
staging=
trap 'rm -rf "$work" ${staging:+"$staging"}' EXIT

debian_sources_init "$work"
icu_version=$(debian_source_version icu)
[ -n "$icu_version" ] || { say "Debian has no source version of icu"; exit 1; }
prefix=$(windows_cache_folder icu "icu$icu_version" "$here/windows_icu.sh" "$here/debian_sources.sh")
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

say "building ICU $icu_version for Windows into $prefix"
mkdir -p "$work/sources"
debian_source_fetch "$work/sources" icu
dpkg-source --no-check -x "$work"/sources/icu_*.dsc "$work/icu" >&2
source=$work/icu/source

# Only what building the data needs, for this machine.
options=(--disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex)
mkdir -p "$work/build-native" "$work/build-windows"
(
    cd "$work/build-native"
    "$source/configure" "${options[@]}" >&2
    make -j"$jobs" >&2
)

mkdir -p "$(dirname "$prefix")"
staging=$(mktemp -d "$prefix.staging.XXXXXX")
(
    cd "$work/build-windows"
    # The -posix compilers: ICU's mutexes are std::mutex, which the win32-thread ones lack.
    CC=$host-gcc-posix CXX=$host-g++-posix \
        "$source/configure" --host=$host --with-cross-build="$work/build-native" --prefix="$staging" \
        --enable-static --disable-shared --with-data-packaging=static --disable-tools "${options[@]}" >&2
    make -j"$jobs" >&2
    # For Windows, ICU's installer puts the data library into bin/, which it does not create; it
    # belongs beside the common library in lib/.
    mkdir -p "$staging/bin"
    make install >&2
    mv "$staging/bin/sicudt.a" "$staging/lib/libsicudt.a"
)
printf 'icu %s\n' "$icu_version" >"$staging/.complete"
rm -rf "$prefix"
mv "$staging" "$prefix"
staging=
echo "$prefix"
