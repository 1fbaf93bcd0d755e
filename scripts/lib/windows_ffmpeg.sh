#!/usr/bin/env bash
# Cross-builds FFmpeg's ffmpeg.exe and ffprobe.exe for 64-bit Windows with MinGW-w64 from Debian's
# source packages of FFmpeg and LAME, with Debian's patches, and prints the folder they are
# installed in: bin/ffmpeg.exe and bin/ffprobe.exe, linked statically (they need only Windows' own
# DLLs), and licenses/ with the licences and the sources they were built from.
#
#   scripts/lib/windows_ffmpeg.sh
#
# Only what the program's commands use is built: reading MP4/MOV, Matroska/WebM and AVI files
# with every native audio decoder of FFmpeg (so that whatever sound Debian's own FFmpeg decodes in
# these files, this one decodes too) and the parsers of audio codecs, the filters of the audio
# filter chain and those FFmpeg inserts itself, MP3 encoding with LAME into an MP3 file, reading
# MP3 files (the program measures each MP3 it made), and local files and pipes; no network, no
# devices, no video decoding or output. The result is cached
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

# Both configurations below: a cross build without assembly (the audio work is C code, and no
# assembler is needed), with Windows' own threads and nothing found on this machine by itself.
base_options=(
    --arch=x86_64 --target-os=mingw32 --cross-prefix=$host- --enable-cross-compile
    --disable-autodetect --enable-w32threads --disable-x86asm --disable-doc
)

# FFmpeg's native audio decoders and the parsers of audio codecs, read from FFmpeg's own sources:
# a configuration with every decoder and parser (those whose outside libraries or systems are
# missing fall away) is seen through the cross compiler's preprocessor, which expands the macros
# that many decoders are defined with. A decoder is an audio decoder when its definition says so,
# a parser is one when a codec it parses is an audio codec in FFmpeg's codec descriptors. No
# native audio decoder names a bitstream filter; configure adds those a decoder selects.
export LC_ALL=C  # one collation for sort and join
survey=$work/survey
mkdir -p "$survey/preprocessed"
(
    cd "$survey"
    "$work/ffmpeg/configure" "${base_options[@]}" --disable-everything --enable-decoders --enable-parsers >&2
)
grep -l -e 'FFCodec ff_' -e 'AVCodecParser ff_' -e 'AVCodecDescriptor codec_descriptors' \
    "$work"/ffmpeg/libavcodec/*.c |
    xargs -P "$jobs" -I{} sh -c '"$0" -E -P -DHAVE_AV_CONFIG_H -I"$1" -I"$2" "$3" \
        -o "$1/preprocessed/$(basename "$3").i" 2>/dev/null || true' \
        "$host-gcc" "$survey" "$work/ffmpeg" {}
cat "$survey"/preprocessed/*.i | tr -s ' \t\n' ' ' >"$survey/definitions"
# The components the configuration enabled, in lower case as configure names them ("decoder").
enabled() { sed -n "s/^#define CONFIG_\([A-Z0-9_]*\)_${1^^} 1\$/\1/p" "$survey/config_components.h" | tr A-Z a-z | sort -u; }
grep -oE '\.id = AV_CODEC_ID_[A-Z0-9_]+, \.type = AVMEDIA_TYPE_AUDIO' "$survey/definitions" |
    sed -E 's/^\.id = ([A-Z0-9_]+),.*/\1/' | sort -u >"$survey/audio_codec_ids"
grep -oE 'FFCodec ff_[a-z0-9_]+_decoder = \{[^;]*' "$survey/definitions" |
    sed -nE 's/^FFCodec ff_([a-z0-9_]+)_decoder = \{.*\.p\.type = AVMEDIA_TYPE_([A-Z]+).*/\1 \2/p' |
    sort -u >"$survey/decoder_types"
unknown=$(enabled decoder | join -v 1 - "$survey/decoder_types")
if [ -n "$unknown" ]; then
    echo "windows_ffmpeg: no definition found for the decoders" $unknown >&2
    exit 1
fi
audio_decoders=$(enabled decoder | join - "$survey/decoder_types" | awk '$2 == "AUDIO" { print $1 }')
audio_parsers=$(grep -oE 'AVCodecParser ff_[a-z0-9_]+_parser = \{ \.codec_ids = \{[^}]*' "$survey/definitions" |
    sed -E 's/^AVCodecParser ff_([a-z0-9_]+)_parser = \{ \.codec_ids = \{/\1/; s/,/ /g' |
    awk 'NR == FNR { audio[$1] = 1; next } { for (i = 2; i <= NF; i++) if ($i in audio) { print $1; next } }' \
        "$survey/audio_codec_ids" - | sort -u | join - <(enabled parser))
# A change in how FFmpeg's sources define them must not leave out what the program always read.
for wanted in aac ac3 eac3 mp3float vorbis opus flac alac pcm_s16le; do
    grep -qx "$wanted" <<<"$audio_decoders" ||
        { echo "windows_ffmpeg: the audio decoder $wanted was not found in FFmpeg's sources" >&2; exit 1; }
done
for wanted in aac ac3 mpegaudio; do
    grep -qx "$wanted" <<<"$audio_parsers" ||
        { echo "windows_ffmpeg: the audio parser $wanted was not found in FFmpeg's sources" >&2; exit 1; }
done

# Everything off, then exactly what the program needs. Where two decoders decode one codec (the
# MP3 decoders' float and fixed-point versions), FFmpeg picks the one it lists first, as Debian's
# own FFmpeg does.
components=(
    --enable-demuxer=mov,matroska,avi,mp3
    --enable-decoder="$(tr -s ' \n' ',' <<<"$audio_decoders" | sed 's/,$//')"
    --enable-parser="$(tr -s ' \n' ',' <<<"$audio_parsers" | sed 's/,$//')"
    --enable-filter=volume,afade,areverse,aresample,aformat,anull,atrim,abuffer,abuffersink
    --enable-libmp3lame --enable-encoder=libmp3lame --enable-muxer=mp3
    --enable-protocol=file,pipe
)
mkdir -p "$work/build-ffmpeg"
(
    cd "$work/build-ffmpeg"
    "$work/ffmpeg/configure" --prefix="$work/ffmpeg-installed" "${base_options[@]}" --enable-static \
        --disable-shared --disable-everything --disable-debug --disable-network --disable-avdevice \
        --disable-swscale --disable-ffplay --enable-ffmpeg --enable-ffprobe "${components[@]}" \
        --extra-cflags="-I$lame_prefix/include" --extra-ldflags="-L$lame_prefix/lib -static" >&2
    # configure drops a component whose needs are not met: every audio decoder must be there.
    missing=$(join -v 1 <(tr -s ' ' '\n' <<<"$audio_decoders" | sort -u) \
        <(sed -n 's/^#define CONFIG_\([A-Z0-9_]*\)_DECODER 1$/\1/p' config_components.h | tr A-Z a-z | sort -u))
    if [ -n "$missing" ]; then
        echo "windows_ffmpeg: configure left out the decoders" $missing >&2
        exit 1
    fi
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
