#!/usr/bin/env bash
# Cross-builds Tcl and Tk 8.6 for 64-bit Windows with MinGW-w64 from Debian's source packages and
# prints the folder they are installed in: bin/ with the DLLs (and tclsh, wish), lib/ with the
# script libraries tcl8.6/ and tk8.6/ and the import libraries, include/.
#
#   scripts/lib/windows_tk.sh
#
# The result is cached (scripts/lib/debian_sources.sh, windows_build_begin): a fresh machine
# builds it once. Progress goes to standard error; JOBS sets make's parallel jobs (2).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/debian_sources.sh"
host=x86_64-w64-mingw32
jobs=${JOBS:-2}

windows_build_begin windows_tk "$here/windows_tk.sh" tcl8.6 tk8.6
# Upstream's sources as released, without Debian's patches: those adapt the Unix build and the
# library paths to Debian; the win/ folders are untouched by them.
for tarball in "$work"/sources/tcl8.6_*.orig.tar.* "$work"/sources/tk8.6_*.orig.tar.*; do
    tar -xf "$tarball" -C "$work/sources"
done
tcl_source=$(find "$work/sources" -mindepth 1 -maxdepth 1 -type d -name 'tcl8.6*' | head -n1)
tk_source=$(find "$work/sources" -mindepth 1 -maxdepth 1 -type d -name 'tk8.6*' | head -n1)

mkdir -p "$work/build-tcl" "$work/build-tk"
(
    cd "$work/build-tcl"
    "$tcl_source/win/configure" --host=$host --enable-64bit --enable-threads --prefix="$staging" >&2
    make -j"$jobs" >&2
    make install >&2
)
(
    cd "$work/build-tk"
    "$tk_source/win/configure" --host=$host --enable-64bit --enable-threads --prefix="$staging" \
        --with-tcl="$work/build-tcl" >&2
    make -j"$jobs" >&2
    make install >&2
)
windows_build_finish
