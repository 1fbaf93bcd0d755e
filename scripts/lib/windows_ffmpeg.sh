#!/usr/bin/env bash
# Cross-builds FFmpeg's ffmpeg.exe and ffprobe.exe for 64-bit Windows with MinGW-w64 from Debian's
# source packages of FFmpeg and LAME, with Debian's patches, and prints the folder they are
# installed in: bin/ffmpeg.exe and bin/ffprobe.exe, linked statically (they need only Windows' own
# DLLs), and licenses/ with the licences and the sources they were built from.
#
#   scripts/lib/windows_ffmpeg.sh
#
# Only what the program's commands use is built: reading MP4/MOV, Matroska/WebM and AVI files and
# the audio these carry (AAC, MP3, MP2, AC-3, E-AC-3, Opus, Vorbis, FLAC, ALAC, PCM), the filters of
# the audio filter chain and those FFmpeg inserts itself, MP3 encoding with LAME into an MP3 file,
# reading MP3 files (the program measures each MP3 it made), and local files and pipes; no network,
# no devices, no video output. The result is cached
# (scripts/lib/debian_sources.sh, windows_build_begin): a fresh machine builds it once. Progress
# goes to standard error; JOBS sets make's parallel jobs (2).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/debian_sources.sh"
host=x86_64-w64-mingw32
jobs=${JOBS:-2}

windows_build_begin windows_ffmpeg "$here/windows_ffmpeg.sh" ffmpeg lame
dpkg-source --no-check -x "$work"/sources/lame_*.dsc "$work/lame" >&2
dpkg-source --no-check -x "$work"/sources/ffmpeg_*.dsc "$work/ffmpeg" >&2

# LAME as a static library for FFmpeg to link; only its encoder.
lame_prefix=$work/lame-installed
mkdir -p "$work/build-lame"
(
    cd "$work/build-lame"
    "$work/lame/configure" --host=$host --prefix="$lame_prefix" --enable-static --disable-shared \
        --disable-frontend --disable-decoder --disable-gtktest --disable-analyzer-hooks >&2
    make -j"$jobs" -C libmp3lame >&2
    make -C libmp3lame install >&2
    make -C include install >&2
)

# Everything off, then exactly what the program needs. The MP3 decoders' float versions are the
# ones FFmpeg picks when both are there, as in Debian's own FFmpeg. Without assembly: the audio
# work is LAME's C code, and no assembler is needed.
components=(
    --enable-demuxer=mov,matroska,avi,mp3
    --enable-decoder=aac,mp3,mp3float,mp2,mp2float,ac3,eac3,opus,vorbis,flac,alac,'pcm_*'
    --enable-parser=aac,ac3,flac,mpegaudio,opus,vorbis
    --enable-filter=volume,afade,areverse,aresample,aformat,anull,atrim,abuffer,abuffersink
    --enable-libmp3lame --enable-encoder=libmp3lame --enable-muxer=mp3
    --enable-protocol=file,pipe
)
mkdir -p "$work/build-ffmpeg"
(
    cd "$work/build-ffmpeg"
    "$work/ffmpeg/configure" --prefix="$work/ffmpeg-installed" --arch=x86_64 --target-os=mingw32 \
        --cross-prefix=$host- --enable-cross-compile \
        --enable-static --disable-shared --disable-autodetect --enable-w32threads --disable-x86asm \
        --disable-everything --disable-doc --disable-debug --disable-network --disable-avdevice \
        --disable-swscale --disable-ffplay --enable-ffmpeg --enable-ffprobe "${components[@]}" \
        --extra-cflags="-I$lame_prefix/include" --extra-ldflags="-L$lame_prefix/lib -static" >&2
    make -j"$jobs" ffmpeg.exe ffprobe.exe >&2
)

mkdir -p "$staging/bin" "$staging/licenses"
# FFmpeg's build strips the programs it makes from their _g versions.
install -m 755 "$work/build-ffmpeg/ffmpeg.exe" "$work/build-ffmpeg/ffprobe.exe" "$staging/bin/"
install -m 644 "$work/ffmpeg/COPYING.LGPLv2.1" "$staging/licenses/FFmpeg-COPYING.LGPLv2.1.txt"
install -m 644 "$work/ffmpeg/LICENSE.md" "$staging/licenses/FFmpeg-LICENSE.md"
install -m 644 "$work/lame/COPYING" "$staging/licenses/LAME-COPYING.txt"
{
    echo "bin/ffmpeg.exe and bin/ffprobe.exe are FFmpeg ${versions[ffmpeg]} with LAME ${versions[lame]},"
    echo "built from Debian's source packages ffmpeg ${versions[ffmpeg]} and lame ${versions[lame]}"
    echo "(https://sources.debian.org/src/ffmpeg/ and https://sources.debian.org/src/lame/),"
    echo "both under the GNU Lesser General Public License 2.1 or later, configured with:"
    echo
    echo "  ${components[*]}"
} >"$staging/licenses/FFmpeg-and-LAME-sources.txt"
windows_build_finish
