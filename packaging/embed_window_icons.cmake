# Writes a C++ header holding the window icon's PNG images as base64 text, in the order given.
# Called with -D PNGS=<list of PNG files> -D OUTPUT=<header>.

set(entries "")
foreach(png ${PNGS})
  execute_process(COMMAND base64 --wrap=0 ${png}
    OUTPUT_VARIABLE encoded RESULT_VARIABLE status COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND entries "    \"${encoded}\",\n")
endforeach()

file(WRITE ${OUTPUT}.tmp
"// Made by the build from packaging/icons; do not edit.
#pragma once

namespace trelvane {

inline constexpr const char* WINDOW_ICON_PNGS[] = {
${entries}};

}  // namespace trelvane
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
