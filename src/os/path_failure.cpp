/*
 * Builds std::system_error objects whose text names an operation and the paths it failed on. The
 * error code's own message is appended by std::system_error itself, so system_message serves
 * callers that put their sentence together by hand.
 */
#include "os/path_failure.h"

#include <string>

namespace trelvane {
namespace {

std::string text_of(const std::filesystem::path& path) { return path_text(path); }

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string system_message(const std::error_code& code) {
    std::string text = code.message();
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

std::system_error path_failure(std::error_code code, std::string_view operation,
                               const std::filesystem::path& path) {
    return std::system_error(code, std::string(operation) + " " + text_of(path));
}

std::system_error rename_failure(std::error_code code, const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
    // The folders are compared as written, not looked up on disk: "a/x" and "a/y" count as one
    // folder, "a/x" and "./a/y" do not and are shown in full.
    const bool one_folder = from.parent_path() == to.parent_path();
    return std::system_error(code, "cannot rename " + text_of(one_folder ? from.filename() : from) + " to " +
                                       text_of(one_folder ? to.filename() : to));
}

}  // namespace trelvane
