// The encoding in which texts and file names cross into Tcl: any bytes come back as they went in,
// through the bridge's conversions, through Tcl's channels (read and written in small pieces) and
// through Tcl's own file commands, while valid UTF-8 is read exactly as Tcl's UTF-8 reads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tcl.h>

#include "fixtures/temp_folder.h"
#include "tk/byte_preserving_utf8.h"

namespace trelvane::tk {
namespace {

std::string into_tcl(Tcl_Encoding encoding, const std::string& bytes) {
    Tcl_DString converted;
    Tcl_ExternalToUtfDString(encoding, bytes.data(), static_cast<int>(bytes.size()), &converted);
    std::string text(Tcl_DStringValue(&converted), static_cast<std::size_t>(Tcl_DStringLength(&converted)));
    Tcl_DStringFree(&converted);
    return text;
}

std::string out_of_tcl(Tcl_Encoding encoding, const std::string& text) {
    Tcl_DString converted;
    Tcl_UtfToExternalDString(encoding, text.data(), static_cast<int>(text.size()), &converted);
    std::string bytes(Tcl_DStringValue(&converted), static_cast<std::size_t>(Tcl_DStringLength(&converted)));
    Tcl_DStringFree(&converted);
    return bytes;
}

std::string hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xF];
        text += ' ';
    }
    return text;
}

// Pieces that are valid UTF-8 on their own: NUL, and characters of every length, some of them
// near the edges (U+007F, U+FFFD, a low surrogate half that looks like an escape, U+10FFFF).
const std::vector<std::string> VALID_PIECES{"a",
                                            " ",
                                            std::string(1, '\0'),
                                            "\x7F",
                                            "\xC3\xA9",
                                            "\xE2\x82\xAC",
                                            "\xEF\xBF\xBD",
                                            "\xF0\x9F\x98\x80",
                                            "\xF0\x90\x82\x80",
                                            "\xF4\x8F\xBF\xBF"};

// Pieces that are not: lone lead and continuation bytes, truncated and overlong sequences, encoded
// surrogates (alone, paired, and shaped like the escapes), bytes that UTF-8 never uses.
const std::vector<std::string> INVALID_PIECES{"\x80",
                                              "\xBF",
                                              "\xC0",
                                              "\xC1\x81",
                                              "\xC0\x80",
                                              "\xC2",
                                              "\xE9",
                                              "\xE2\x82",
                                              "\xE0\x80\x80",
                                              "\xED\xA0\xBD",
                                              "\xED\xB2\x80",
                                              "\xED\xB3\xBF",
                                              "\xED\xA0\xBD\xED\xB8\x80",
                                              "\xF4\x90\x80\x80",
                                              "\xF5",
                                              "\xFE",
                                              "\xFF",
                                              "\xF0\x9F",
                                              "\xF0\x9F\x98"};

// Random strings of 2 to 12 pieces drawn from `pieces`, after the pieces themselves.
std::vector<std::string> strings_of(const std::vector<std::string>& pieces) {
    std::vector<std::string> strings(pieces);
    std::mt19937 random(25);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(2, 12);
    for (int i = 0; i < 3000; ++i) {
        std::string bytes;
        for (int n = count(random); n > 0; --n) bytes += pieces[piece(random)];
        strings.push_back(std::move(bytes));
    }
    return strings;
}

std::vector<std::string> awkward_byte_strings() {
    std::vector<std::string> pieces(VALID_PIECES);
    pieces.insert(pieces.end(), INVALID_PIECES.begin(), INVALID_PIECES.end());
    return strings_of(pieces);
}

class BytePreservingUtf8Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Tcl_FindExecutable(nullptr);
        use_byte_preserving_utf8_for_file_names();
    }

    void SetUp() override { interp = Tcl_CreateInterp(); }
    void TearDown() override { Tcl_DeleteInterp(interp); }

    // Runs a command whose words are given as Tcl texts.
    std::string call(const std::vector<std::string>& words) {
        std::vector<Tcl_Obj*> objects;
        for (const std::string& word : words) {
            Tcl_Obj* object = Tcl_NewStringObj(word.data(), static_cast<int>(word.size()));
            Tcl_IncrRefCount(object);
            objects.push_back(object);
        }
        const int code =
            Tcl_EvalObjv(interp, static_cast<int>(objects.size()), objects.data(), TCL_EVAL_GLOBAL);
        for (Tcl_Obj* object : objects) Tcl_DecrRefCount(object);
        int length = 0;
        const char* result = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
        EXPECT_EQ(code, TCL_OK) << result;
        return std::string(result, static_cast<std::size_t>(length));
    }

    Tcl_Interp* interp = nullptr;
    Tcl_Encoding encoding = byte_preserving_utf8();
};

TEST_F(BytePreservingUtf8Test, IsTheSystemEncoding) {
    EXPECT_STREQ(Tcl_GetEncodingName(nullptr), BYTE_PRESERVING_UTF8);
}

TEST_F(BytePreservingUtf8Test, AnyBytesComeBackUnchanged) {
    for (const std::string& bytes : awkward_byte_strings()) {
        EXPECT_EQ(hex(out_of_tcl(encoding, into_tcl(encoding, bytes))), hex(bytes));
    }
}

TEST_F(BytePreservingUtf8Test, ValidUtf8IsReadAsTclReadsIt) {
    Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    for (const std::string& bytes : strings_of(VALID_PIECES)) {
        EXPECT_EQ(hex(into_tcl(encoding, bytes)), hex(into_tcl(utf8, bytes)));
    }
    Tcl_FreeEncoding(utf8);
}

TEST_F(BytePreservingUtf8Test, EachInvalidByteIsOneCharacterOfItsOwn) {
    struct Case {
        std::string bytes;
        std::vector<int> characters;
    };
    const std::vector<Case> cases{
        {"caf\xE9", {'c', 'a', 'f', 0xDCE9}}, {"\xC3\xA9\xFF", {0xE9, 0xDCFF}},
        {"\xE2\x82", {0xDCE2, 0xDC82}},       {"\xED\xB2\x80", {0xDCED, 0xDCB2, 0xDC80}},
        {"\xC0\x80", {0xDCC0, 0xDC80}},       {std::string("a\0b", 3), {'a', 0, 'b'}},
    };
    for (const Case& c : cases) {
        Tcl_Obj* text = Tcl_NewStringObj(into_tcl(encoding, c.bytes).c_str(), -1);
        Tcl_IncrRefCount(text);
        std::vector<int> characters;
        int length = 0;
        const Tcl_UniChar* unicode = Tcl_GetUnicodeFromObj(text, &length);
        for (int i = 0; i < length; ++i) characters.push_back(unicode[i]);
        Tcl_DecrRefCount(text);
        EXPECT_EQ(characters, c.characters) << hex(c.bytes);
    }
}

// Channels convert in pieces as their buffers fill, so a sequence is often cut in two. (With
// buffers below five bytes Tcl's channels lose characters of its own UTF-8 too.)
TEST_F(BytePreservingUtf8Test, ChannelsReadAndWriteAnyBytesInSmallPieces) {
    fixtures::TempFolder folder;
    std::string all;
    for (const std::string& bytes : awkward_byte_strings()) all += bytes;
    const std::filesystem::path original = folder.path() / "original";
    const std::filesystem::path copy = folder.path() / "copy";
    std::ofstream(original, std::ios::binary) << all;

    for (const std::string buffer_size : {"5", "7", "16", "64", "4096"}) {
        SCOPED_TRACE("buffer of " + buffer_size);
        const std::string in = call({"open", original.string(), "r"});
        call({"fconfigure", in, "-buffersize", buffer_size, "-translation", "binary", "-encoding",
              BYTE_PRESERVING_UTF8});
        const std::string text = call({"read", in});
        call({"close", in});
        // Compared whole: a failure would print 40 kB.
        EXPECT_TRUE(out_of_tcl(encoding, text) == all);

        const std::string out = call({"open", copy.string(), "w"});
        call({"fconfigure", out, "-buffersize", buffer_size, "-translation", "binary", "-encoding",
              BYTE_PRESERVING_UTF8});
        call({"puts", "-nonewline", out, text});
        call({"close", out});
        std::ifstream written(copy, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(bytes == all);
    }
}

// What the file dialogs do: list a folder with glob, test the names, hand them back.
TEST_F(BytePreservingUtf8Test, NamesListedByTclNameTheFilesOnTheDisk) {
    fixtures::TempFolder folder;
    const std::set<std::string> names{"caf\xC3\xA9.mp4",  "caf\xE9.mp4", "\xFF\xFE.mkv",
                                      "\xED\xB2\x80.mov", "plain.avi",   "\xF0\x9F\x8E\xAC clip.mp4"};
    for (const std::string& name : names) std::ofstream(folder.path() / name) << "x";

    const std::string listed = call(
        {"glob", "-nocomplain", "-tails", "-directory", into_tcl(encoding, folder.path().string()), "*"});
    Tcl_Obj* list = Tcl_NewStringObj(listed.data(), static_cast<int>(listed.size()));
    Tcl_IncrRefCount(list);
    int count = 0;
    Tcl_Obj** elements = nullptr;
    ASSERT_EQ(Tcl_ListObjGetElements(interp, list, &count, &elements), TCL_OK);
    std::set<std::string> found;
    for (int i = 0; i < count; ++i) {
        const std::string name = Tcl_GetString(elements[i]);
        const std::string path = call({"file", "join", into_tcl(encoding, folder.path().string()), name});
        EXPECT_EQ(call({"file", "isfile", path}), "1") << hex(out_of_tcl(encoding, name));
        found.insert(out_of_tcl(encoding, name));
    }
    Tcl_DecrRefCount(list);
    EXPECT_EQ(found, names);
}

}  // namespace
}  // namespace trelvane::tk
