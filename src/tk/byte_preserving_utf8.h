#pragma once

// The encoding in which texts cross between the program and Tcl, and in which Tcl reads and writes
// the system's file names (its system encoding on Linux and macOS, whatever the locale says).
//
// It is UTF-8 for every valid UTF-8 sequence. A byte that is not part of one (a file name written
// in Latin-1, say) becomes one of the 128 lone low surrogates U+DC80 to U+DCFF, and that surrogate
// becomes the same byte again on the way out: any byte string survives the way into Tcl and back
// unchanged, so a name Tcl lists (the file dialogs list names with glob) names the same file when it
// comes back. Valid UTF-8 never holds a lone surrogate, so no valid text is changed by this.

struct Tcl_Encoding_;

namespace trelvane::tk {

inline constexpr const char* BYTE_PRESERVING_UTF8 = "utf-8b";

// Registers the encoding with Tcl on first use and returns it. Main thread, after
// Tcl_FindExecutable.
Tcl_Encoding_* byte_preserving_utf8();

// Makes the encoding Tcl's system encoding, so that file names are read and written as the program
// itself reads and writes them; nothing on Windows, where Tcl names files in UTF-16. Main thread,
// after Tcl_FindExecutable and before the first interpreter is made.
void use_byte_preserving_utf8_for_file_names();

}  // namespace trelvane::tk
