// Stands in for Trelvane in the Windows tests: starts the FFmpeg stand-in's process tree the way the
// program starts FFmpeg, then waits to be ended from outside.
//
//   program_with_child <stand-in> <folder>

#include <windows.h>

#include <string>

#include "engine/process.h"

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    const auto tree =
        trelvane::Process::start({argv[1], "tree", argv[2]}, {.output = trelvane::ProcessOutput::discarded});
    Sleep(INFINITE);
}
