// The preset file reader on any bytes. Whatever it reads must survive a save and a second read
// unchanged: the reader's result is always something the writer can write exactly.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "presets/preset_file.h"

namespace {

// Never destroyed, so that the clean-up at exit still finds it.
const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path* const folder = [] {
        // In memory where there is such a folder: every save forces its file to the device.
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        auto* path = new std::filesystem::path(base / ("trelvane_preset_fuzz_" + std::to_string(getpid())));
        std::filesystem::create_directories(*path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return path;
    }();
    return *folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path input = scratch_folder() / "input.json";
    const std::filesystem::path rewritten = scratch_folder() / "rewritten.json";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const trelvane::PresetMap presets = trelvane::load_presets(input);
    if (presets.empty()) return 0;
    std::filesystem::remove(rewritten);
    trelvane::save_presets(rewritten, presets, trelvane::Platform::other);
    if (!(trelvane::load_presets(rewritten) == presets)) std::abort();
    return 0;
}
