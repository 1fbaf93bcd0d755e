#include "tk/byte_preserving_utf8.h"

#include <mutex>

#include <tcl.h>

namespace trelvane::tk {
namespace {

// Tcl's own UTF-8 converts every run of valid sequences; only the bytes between such runs are
// handled here. (Tcl 8.6 reads an invalid byte as the Latin-1 character of its value and writes
// that character back as two bytes, which would change a file name.)
Tcl_Encoding tcl_utf8() {
    static const Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
    return encoding;
}

constexpr unsigned char SURROGATE_LEAD = 0xED;
constexpr int ESCAPE_LENGTH = 3;  // a surrogate in Tcl's UTF-8

// The length of the valid UTF-8 sequence at `bytes`: 0 when its first byte starts none, -1 when
// the bytes end inside a sequence that may still turn out valid. Overlong forms, surrogates and
// code points above U+10FFFF are not valid.
int valid_sequence_length(const unsigned char* bytes, int available) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        second_low = 0xA0;
    } else if (lead == SURROGATE_LEAD) {
        length = 3;
        second_high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        length = 3;
    } else if (lead == 0xF0) {
        length = 4;
        second_low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4;
    } else if (lead == 0xF4) {
        length = 4;
        second_high = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= available) return -1;
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        if (bytes[i] < low || bytes[i] > high) return 0;
    }
    return length;
}

bool is_high_surrogate(const unsigned char* bytes) {
    return bytes[0] == SURROGATE_LEAD && bytes[1] >= 0xA0 && bytes[1] <= 0xAF;
}

bool is_low_surrogate(const unsigned char* bytes) {
    return bytes[0] == SURROGATE_LEAD && bytes[1] >= 0xB0 && bytes[1] <= 0xBF;
}

// U+DC80 to U+DCFF stand for the bytes 0x80 to 0xFF.
bool is_escaped_byte(const unsigned char* bytes) {
    return bytes[0] == SURROGATE_LEAD && (bytes[1] == 0xB2 || bytes[1] == 0xB3) && bytes[2] >= 0x80 &&
           bytes[2] <= 0xBF;
}

unsigned char escaped_byte(const unsigned char* bytes) {
    return static_cast<unsigned char>(0x80 + ((bytes[1] & 0x01) << 6) + (bytes[2] & 0x3F));
}

// One UTF-16 unit (here a surrogate) in Tcl's UTF-8.
void write_surrogate(unsigned code_unit, char* out) {
    out[0] = static_cast<char>(SURROGATE_LEAD);
    out[1] = static_cast<char>(0x80 | ((code_unit >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_unit & 0x3F));
}

void write_escape(unsigned char byte, char* out) { write_surrogate(0xDC00u + byte, out); }

// Tcl keeps a character beyond U+FFFF as two surrogates. Tcl's own UTF-8 writes them one at a
// time and, when its buffer fills between the two, reports the sequence as read only in part,
// which would leave its last bytes to be read as three invalid ones: it is written here whole.
void write_surrogate_pair(const unsigned char* sequence, char* out) {
    const unsigned code_point = ((sequence[0] & 0x07u) << 18) | ((sequence[1] & 0x3Fu) << 12) |
                                ((sequence[2] & 0x3Fu) << 6) | (sequence[3] & 0x3Fu);
    const unsigned above_bmp = code_point - 0x10000;
    write_surrogate(0xD800 + (above_bmp >> 10), out);
    write_surrogate(0xDC00 + (above_bmp & 0x3FF), out + ESCAPE_LENGTH);
}

// The length of one character of Tcl's UTF-8 at `bytes`, a surrogate pair counting as one; -1
// when the text ends inside it. A stray byte counts as a character of its own.
int internal_character_length(const unsigned char* bytes, int available) {
    const unsigned char lead = bytes[0];
    int length = 1;
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
    }
    if (length > available) return -1;
    if (length == 3 && is_high_surrogate(bytes)) {
        // A pair may stand for any character beyond U+FFFF, whose low half can look like an escape.
        if (available < 6) return -1;
        if (is_low_surrogate(bytes + 3)) return 6;
    }
    return length;
}

// Both directions report what they did the same way.
struct Progress {
    int read = 0;
    int wrote = 0;
    int chars = 0;
};

// Flags for Tcl's own conversion of one run: the caller's, without a limit on characters (the
// caller's Tcl_ExternalToUtf applies it to the whole) and without a terminating null.
int run_flags(int flags) { return (flags & ~TCL_ENCODING_CHAR_LIMIT) | TCL_ENCODING_NO_TERMINATE; }

using TclConversion = int (*)(Tcl_Interp*, Tcl_Encoding, const char*, int, int, Tcl_EncodingState*, char*,
                              int, int*, int*, int*);

// Converts src[done.read, end) with Tcl's own UTF-8 into dst at done.wrote and adds what it did to
// `done`; returns Tcl's result.
int convert_run(TclConversion convert, const char* src, int end, int flags, char* dst, int dst_len,
                Progress& done) {
    Progress run;
    const int result =
        convert(nullptr, tcl_utf8(), src + done.read, end - done.read, run_flags(flags), nullptr,
                dst + done.wrote, dst_len - done.wrote, &run.read, &run.wrote, &run.chars);
    done.read += run.read;
    done.wrote += run.wrote;
    done.chars += run.chars;
    return result;
}

int finish(const Progress& done, int result, int* src_read, int* dst_wrote, int* dst_chars) {
    *src_read = done.read;
    *dst_wrote = done.wrote;
    *dst_chars = done.chars;
    return result;
}

int to_utf(ClientData, const char* src, int src_len, int flags, Tcl_EncodingState*, char* dst, int dst_len,
           int* src_read, int* dst_wrote, int* dst_chars) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    Progress done;
    while (done.read < src_len) {
        int end = done.read;
        int next = 0;
        while (end < src_len && (next = valid_sequence_length(bytes + end, src_len - end)) > 0 && next < 4) {
            end += next;
        }
        if (end > done.read) {
            const int result = convert_run(Tcl_ExternalToUtf, src, end, flags, dst, dst_len, done);
            if (result != TCL_OK) return finish(done, result, src_read, dst_wrote, dst_chars);
            continue;
        }
        if (next == 4) {
            if (dst_len - done.wrote < 2 * ESCAPE_LENGTH)
                return finish(done, TCL_CONVERT_NOSPACE, src_read, dst_wrote, dst_chars);
            write_surrogate_pair(bytes + done.read, dst + done.wrote);
            done.read += 4;
            done.wrote += 2 * ESCAPE_LENGTH;
            done.chars += 2;
            continue;
        }
        // The buffer ends inside a sequence: its rest comes with the next buffer.
        if (next < 0 && !(flags & TCL_ENCODING_END))
            return finish(done, TCL_CONVERT_MULTIBYTE, src_read, dst_wrote, dst_chars);
        if (dst_len - done.wrote < ESCAPE_LENGTH)
            return finish(done, TCL_CONVERT_NOSPACE, src_read, dst_wrote, dst_chars);
        write_escape(bytes[done.read], dst + done.wrote);
        done.read += 1;
        done.wrote += ESCAPE_LENGTH;
        done.chars += 1;
    }
    return finish(done, TCL_OK, src_read, dst_wrote, dst_chars);
}

int from_utf(ClientData, const char* src, int src_len, int flags, Tcl_EncodingState*, char* dst, int dst_len,
             int* src_read, int* dst_wrote, int* dst_chars) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(src);
    Progress done;
    while (done.read < src_len) {
        int end = done.read;
        int next = 0;
        while (end < src_len && (next = internal_character_length(bytes + end, src_len - end)) > 0 &&
               !(next == ESCAPE_LENGTH && is_escaped_byte(bytes + end))) {
            end += next;
        }
        // The rest of a character cut off by the end of the last buffer is Tcl's to judge.
        if (next < 0 && (flags & TCL_ENCODING_END)) end = src_len;
        if (end > done.read) {
            const int result = convert_run(Tcl_UtfToExternal, src, end, flags, dst, dst_len, done);
            if (result != TCL_OK) return finish(done, result, src_read, dst_wrote, dst_chars);
            continue;
        }
        if (next < 0) return finish(done, TCL_CONVERT_MULTIBYTE, src_read, dst_wrote, dst_chars);
        if (dst_len - done.wrote < 1)
            return finish(done, TCL_CONVERT_NOSPACE, src_read, dst_wrote, dst_chars);
        dst[done.wrote] = static_cast<char>(escaped_byte(bytes + done.read));
        done.read += ESCAPE_LENGTH;
        done.wrote += 1;
        done.chars += 1;
    }
    return finish(done, TCL_OK, src_read, dst_wrote, dst_chars);
}

}  // namespace

Tcl_Encoding byte_preserving_utf8() {
    static std::once_flag registered;
    static Tcl_Encoding encoding = nullptr;
    std::call_once(registered, [] {
        const Tcl_EncodingType type{BYTE_PRESERVING_UTF8, to_utf, from_utf, nullptr, nullptr, 1};
        // Tcl keeps the registration for the life of the process.
        encoding = Tcl_CreateEncoding(&type);
    });
    return encoding;
}

void use_byte_preserving_utf8_for_file_names() {
#if !defined(_WIN32)
    byte_preserving_utf8();
    Tcl_SetSystemEncoding(nullptr, BYTE_PRESERVING_UTF8);
#endif
}

}  // namespace trelvane::tk
