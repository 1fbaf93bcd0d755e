#!/usr/bin/env bash
# Cross-builds Tcl and Tk 8.6 for 64-bit Windows with MinGW-w64 from Debian's source packages and
# prints the folder they are installed in: bin/ with the DLLs (and tclsh, wish), lib/ with the
# script libraries tcl8.6/ and tk8.6/ and the import libraries, include/.
#
#   scripts/lib/windows_tk.sh
#
# The result is cached (scripts/lib/debian_sources.sh, windows_cache_folder): a fresh machine
# builds it once. Progress goes to standard error; JOBS sets make's parallel jobs (2).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/debian_sources.sh"
host=x86_64-w64-mingw32
jobs=${JOBS:-2}
say() { echo "windows_tk: $*" >&2; }

work=$(mktemp -d)
staging=
trap 'rm -rf "$work" ${staging:+"$staging"}' EXIT

debian_sources_init "$work"
tcl_version=$(debian_source_version tcl8.6)
tk_version=$(debian_source_version tk8.6)
[ -n "$tcl_version" ] && [ -n "$tk_version" ] || { say "Debian has no source versions of tcl8.6 and tk8.6"; exit 1; }
prefix=$(windows_cache_folder tk "tcl$tcl_version-tk$tk_version" "$here/windows_tk.sh" "$here/debian_sources.sh")
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

say "building Tcl $tcl_version and Tk $tk_version for Windows into $prefix"
mkdir -p "$work/sources"
debian_source_fetch "$work/sources" tcl8.6 tk8.6
# Upstream's sources as released, without Debian's patches: those adapt the Unix build and the
# library paths to Debian; the win/ folders are untouched by them.
for tarball in "$work"/sources/tcl8.6_*.orig.tar.* "$work"/sources/tk8.6_*.orig.tar.*; do
    tar -xf "$tarball" -C "$work/sources"
done
tcl_source=$(find "$work/sources" -mindepth 1 -maxdepth 1 -type d -name 'tcl8.6*' | head -n1)
tk_source=$(find "$work/sources" -mindepth 1 -maxdepth 1 -type d -name 'tk8.6*' | head -n1)

# Installed into a scratch folder beside the cache and moved into place with one rename, so that
# a build stopped half-way never looks complete.
mkdir -p "$(dirname "$prefix")"
staging=$(mktemp -d "$prefix.staging.XXXXXX")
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
printf 'tcl8.6 %s\ntk8.6 %s\n' "$tcl_version" "$tk_version" >"$staging/.complete"
rm -rf "$prefix"
mv "$staging" "$prefix"
staging=
echo "$prefix"
