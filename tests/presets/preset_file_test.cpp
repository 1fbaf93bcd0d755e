/*
 * Checks the preset file from both ends: what load_presets makes of the bytes on disk, and which
 * bytes save_presets leaves there. Most tests walk a table of cases, each in a fresh TempFolder,
 * and compare either raw bytes or a PresetMap built from plain entries. Damaged files share one
 * table, used once to show that they read as no presets and once to show that a save keeps their
 * bytes under another name. Failed saves are judged by snapshots of the whole folder before and
 * after. The last test cleans typed names and touches no file.
 */
#include "presets/preset_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/temp_folder.h"
#include "fixtures/unprivileged.h"
#include "presets/preset_options.h"

namespace trelvane {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of PresetMap; inside the unnamed namespace below it would not be found and failures would be
// printed in a less readable form.
void PrintTo(const PresetMap& presets, std::ostream* out) {
    *out << "{";
    // The replace handler puts U+FFFD where a name is not valid UTF-8. With the default handler
    // dump would throw, and a failing test would lose its message.
    for (const auto& [name, options] : presets) {
        *out << "\n  " << Json(name).dump(-1, ' ', false, Json::error_handler_t::replace) << ": "
             << to_json(options);
    }
    *out << "\n}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using fixtures::TempFolder;
using fixtures::write_file;

using Entries = std::vector<std::pair<std::string, AudioOptions>>;

// Entries go in one after the other, so their order becomes the expected order of the map. A name
// given twice would keep its first place and take its last value.
PresetMap preset_map(const Entries& entries) {
    PresetMap presets;
    for (const auto& [name, options] : entries) presets.insert_or_assign(name, options);
    return presets;
}

// Names in the order of iteration, so that a test can check places apart from the options.
std::vector<std::string> names_of(const PresetMap& presets) {
    std::vector<std::string> names;
    for (const auto& [name, options] : presets) names.push_back(name);
    return names;
}

// Leaves the other options at their defaults, so an expected value names just what its case
// changes.
AudioOptions with_volume(int volume) {
    AudioOptions options;
    options.volume = volume;
    return options;
}

// The values follow the order of the fields, as PODCAST_FILE spells them out: 128k, 44100 Hz,
// volume 150, fade-in on with 5, fade-out off with 2, not reversed.
const AudioOptions PODCAST{128, 44100, 150, true, 5, false, 2, false};
// Differs from PODCAST in each of the eight fields, so a field that is lost or swapped shows up.
// The missing sample rate is written as "auto".
const AudioOptions RINGTONE{320, std::nullopt, 80, false, 2, true, 60, true};

// Binary mode, because the tests compare CR LF and LF files byte for byte. A file that cannot be
// opened gives an empty string, which matters where a test takes away the read permission.
std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file and folder under `folder` with the bytes of each file.
std::map<fs::path, std::string> snapshot(const fs::path& folder) {
    // Sorted by path, so two snapshots compare equal whatever order the directory iterator
    // delivers.
    std::map<fs::path, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path name = fs::relative(entry.path(), folder);
        // Folders get an entry too, so a save that fails after creating an empty folder would
        // still change the snapshot.
        entries[name] = entry.is_directory() ? "<folder>" : read_bytes(entry.path());
    }
    return entries;
}

// Looks at the folder itself, not below it. An empty prefix matches each name, which lists the
// whole folder. The order is whatever the file system gives, so callers expect a single name or
// sort what they read.
std::vector<std::string> names_in(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
}

// Repeats the opening text, then the inner text once, then the closing text: nested(2, "[", "",
// "]") gives "[[]]".
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// Lowers this process's file size limit, so that a write beyond it fails with EFBIG (even for root).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        // Lowers the soft limit alone. The hard limit stays where it was, so the destructor may
        // raise the soft one again without special rights.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
        // A write past the limit also raises SIGXFSZ, whose default action ends the process.
        // Ignored, it lets the write return EFBIG, which the code under test can report.
        previous_handler_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler, so that no write on the way out can meet the low
        // limit with the signal's default action in force.
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previous_handler_);
    }
    // A copy would restore the old limit at the end of its own life, perhaps while the original
    // still counts on the lowered one.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

// The exact bytes of a saved map that holds PODCAST alone: two spaces for each level, the bitrate
// and the sample rate as texts, the volume and the durations as numbers, and no line end after the
// last brace.
const char* const PODCAST_FILE =
    "{\n"
    "  \"Podcast\": {\n"
    "    \"bitrate\": \"128k\",\n"
    "    \"sample_rate\": \"44100\",\n"
    "    \"volume\": 150,\n"
    "    \"fade_in_enabled\": true,\n"
    "    \"fade_in_duration\": 5,\n"
    "    \"fade_out_enabled\": false,\n"
    "    \"fade_out_duration\": 2,\n"
    "    \"reverse_audio\": false\n"
    "  }\n"
    "}";

TEST(PresetMapTest, KeepsEachNameInThePlaceItFirstTook) {
    PresetMap presets;
    presets.insert_or_assign("b", PODCAST);
    presets.insert_or_assign("a", RINGTONE);
    presets.insert_or_assign("c", PODCAST);
    // Replaces the options of "b" without moving it: the order stays b, a, c.
    presets.insert_or_assign("b", RINGTONE);
    EXPECT_EQ(names_of(presets), (std::vector<std::string>{"b", "a", "c"}));
    ASSERT_NE(presets.find("b"), nullptr);
    EXPECT_EQ(*presets.find("b"), RINGTONE);

    // Removing the first name moves "a" from the second place to the first and "c" from the third
    // to the second. A lookup that remembered the old places would go wrong in the checks that
    // follow. The second erase finds nothing and says so.
    EXPECT_TRUE(presets.erase("b"));
    EXPECT_FALSE(presets.erase("b"));
    EXPECT_EQ(presets.find("b"), nullptr);
    // The names after a removed one are still found, and replaced in their new places.
    presets.insert_or_assign("c", RINGTONE);
    // The old place of "b" went with its removal, so it now joins at the end, after "a" and "c".
    presets.insert_or_assign("b", PODCAST);
    EXPECT_EQ(presets, preset_map({{"a", RINGTONE}, {"c", RINGTONE}, {"b", PODCAST}}));
    ASSERT_NE(presets.find("a"), nullptr);
    EXPECT_EQ(*presets.find("a"), RINGTONE);
}

TEST(PresetFileTest, SavedPresetsReadBackInTheirOrder) {
    TempFolder folder;
    // None of these folders exists yet: reading must cope with that, and the first save has to
    // create them.
    const fs::path preset_file = folder / "config" / "Quenzaby" / "Trelvane" / "presets.json";
    EXPECT_TRUE(load_presets(preset_file).empty());

    // "Zebra" before "Alpha" would show a file sorted by name. The other names test escaping,
    // spaces, length and text outside ASCII. The s suffix is needed for the name with a NUL in it,
    // since a plain literal would end there.
    const PresetMap presets = preset_map({
        {"Zebra", PODCAST},
        {"Ålesund ☕ 東京", RINGTONE},
        {"DEFAULT", with_volume(0)},
        {"", with_volume(200)},
        {"  spaced  ", PODCAST},
        {"quote \" backslash \\ tab \t nul \0 end"s, RINGTONE},
        {std::string(10'000, 'n'), PODCAST},
        {"Alpha", RINGTONE},
    });
    save_presets(preset_file, presets, Platform::other);
    // The empty name is written, but reading leaves it out.
    PresetMap read_back = presets;
    read_back.erase("");
    EXPECT_EQ(load_presets(preset_file), read_back);

    // A second save replaces a file that is a preset file, and leaves nothing else beside it.
    PresetMap changed = read_back;
    changed.erase("Zebra");
    changed.insert_or_assign("Alpha", PODCAST);
    // Written with the other platform's line ends than the first save, which must make no
    // difference to what is read back.
    save_presets(preset_file, changed, Platform::windows);
    EXPECT_EQ(load_presets(preset_file), changed);
    // The whole folder is listed: neither a temporary file nor a kept copy may remain after
    // replacing a valid file.
    EXPECT_EQ(names_in(preset_file.parent_path(), ""), std::vector<std::string>{"presets.json"});
}

TEST(PresetFileTest, WritesTheLayoutByteForByte) {
    struct Case {
        const char* label;
        Platform platform;
        Entries presets;
        std::string bytes;
    };
    const Case cases[] = {
        {"no presets", Platform::other, {}, "{}"},
        {"no presets on Windows", Platform::windows, {}, "{}"},
        {"one preset", Platform::other, {{"Podcast", PODCAST}}, PODCAST_FILE},
        {"two presets on Windows",
         Platform::windows,
         {{"Ringtone", RINGTONE}, {"Podcast", PODCAST}},
         "{\r\n"
         "  \"Ringtone\": {\r\n"
         "    \"bitrate\": \"320k\",\r\n"
         "    \"sample_rate\": \"auto\",\r\n"
         "    \"volume\": 80,\r\n"
         "    \"fade_in_enabled\": false,\r\n"
         "    \"fade_in_duration\": 2,\r\n"
         "    \"fade_out_enabled\": true,\r\n"
         "    \"fade_out_duration\": 60,\r\n"
         "    \"reverse_audio\": true\r\n"
         "  },\r\n"
         "  \"Podcast\": {\r\n"
         "    \"bitrate\": \"128k\",\r\n"
         "    \"sample_rate\": \"44100\",\r\n"
         "    \"volume\": 150,\r\n"
         "    \"fade_in_enabled\": true,\r\n"
         "    \"fade_in_duration\": 5,\r\n"
         "    \"fade_out_enabled\": false,\r\n"
         "    \"fade_out_duration\": 2,\r\n"
         "    \"reverse_audio\": false\r\n"
         "  }\r\n"
         "}"},
        {"names with characters to escape and to keep",
         Platform::other,
         {{"Café ☕ \"q\" \\ \t \x01 \x1F \x7F /", DEFAULT_AUDIO_OPTIONS}},
         "{\n"
         "  \"Café ☕ \\\"q\\\" \\\\ \\t \\u0001 \\u001f \x7F /\": {\n"
         "    \"bitrate\": \"192k\",\n"
         "    \"sample_rate\": \"auto\",\n"
         "    \"volume\": 100,\n"
         "    \"fade_in_enabled\": false,\n"
         "    \"fade_in_duration\": 2,\n"
         "    \"fade_out_enabled\": false,\n"
         "    \"fade_out_duration\": 2,\n"
         "    \"reverse_audio\": false\n"
         "  }\n"
         "}"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        save_presets(folder / "presets.json", preset_map(c.presets), c.platform);
        EXPECT_EQ(read_bytes(folder / "presets.json"), c.bytes) << c.label;
    }
}

TEST(PresetFileTest, ReadsWhatTheFileSays) {
    // Expected for the record that gives its volume twice, 10 and then 20, with the bitrate 320k
    // between: the last volume counts and the bitrate is kept.
    AudioOptions repeated = with_volume(20);
    repeated.bitrate_kbps = 320;
    // Expected for "top": its volume of 18446744073709551615 is brought down to 200, and 1e308 as
    // a switch is not zero, so it means on.
    AudioOptions loud_fade_in = with_volume(200);
    loud_fade_in.fade_in_enabled = true;
    // Expected for "empty": an empty list or object switches an option off, but [[]] holds one
    // element and switches it on. An object as the volume leaves the default.
    AudioOptions reversed;
    reversed.reverse_audio = true;
    // Expected for "full": [0] and {"x": []} are not empty, and "false" is a text that is not
    // empty, so all three mean on.
    AudioOptions all_switched_on = reversed;
    all_switched_on.fade_in_enabled = true;
    all_switched_on.fade_out_enabled = true;
    const std::string long_name(10'000, 'x');
    struct Case {
        const char* label;
        std::string bytes;
        Entries presets;
    };
    // Members a record leaves out take their defaults: the CR LF case omits the fade-out and the
    // reversal and still equals PODCAST. Volumes are brought into 0 to 200, so 1e400 ends as 200
    // and -1e400 as 0. The size of an exponent alone decides nothing: 0.000e99999 is zero, and
    // 0.00001e313 is 1e308, which fits a double. The name containing 1e400 must come through
    // unchanged. Of a repeated name the last value counts, and if that is no record the name is
    // gone.
    const Case cases[] = {
        {"the layout as written", PODCAST_FILE, {{"Podcast", PODCAST}}},
        {"CR LF line ends and tabs",
         "{\r\n\t\"Podcast\": {\"bitrate\": \"128k\",\r\n\t\"sample_rate\": \"44100\", \"volume\": 150,"
         " \"fade_in_enabled\": true, \"fade_in_duration\": 5}\r\n}\r\n",
         {{"Podcast", PODCAST}}},
        // The empty name would be a blank row in the selector.
        {"names exactly as stored, but for the empty one",
         R"({"DEFAULT": {}, "default": {}, "  spaced  ": {}, "": {}, "Caf\u00e9 \"\\\u0001\t\u0000": {},)"
         " \"Ålesund ☕\": {}}",
         {{"DEFAULT", {}},
          {"default", {}},
          {"  spaced  ", {}},
          {"Café \"\\\x01\t\0"s, {}},
          {"Ålesund ☕", {}}}},
        {"numbers beyond any double read as the largest double of their sign",
         R"({"e": {"volume": 1e400}, "E": {"volume": 2E+308}, "minus": {"volume": -1e400},)"
         R"( "digits": {"volume": )" +
             std::string(400, '9') + R"(}, "minus digits": {"volume": -)" + std::string(400, '9') +
             R"(}, "just above": {"volume": 179769313486231580000e288},)"
             R"( "fraction": {"volume": 0.00001e313}, "zero": {"volume": 0.000e99999},)"
             R"( "tiny": {"volume": 1e-99999}, "x\"1e400": {"volume": 5}})",
         {{"e", with_volume(200)},
          {"E", with_volume(200)},
          {"minus", with_volume(0)},
          {"digits", with_volume(200)},
          {"minus digits", with_volume(0)},
          {"just above", with_volume(200)},
          {"fraction", with_volume(200)},
          {"zero", with_volume(0)},
          {"tiny", with_volume(0)},
          {"x\"1e400", with_volume(5)}}},
        {"a name of 10,000 characters",
         "{\"" + long_name + "\": {\"volume\": 7}}",
         {{long_name, with_volume(7)}}},
        {"members that are not records are left out",
         R"({"a": 5, "b": [{}], "c": "text", "d": null, "e": true, "f": {"volume": 300}})",
         {{"f", with_volume(200)}}},
        {"a repeated name keeps its first place and its last value",
         R"({"a": {"volume": 1}, "b": {}, "a": {"volume": 3}})",
         {{"a", with_volume(3)}, {"b", {}}}},
        {"a repeated name first given no record",
         R"({"a": 5, "b": {}, "a": {"volume": 3}})",
         {{"a", with_volume(3)}, {"b", {}}}},
        {"a repeated name last given no record", R"({"a": {"volume": 1}, "b": {}, "a": 5})", {{"b", {}}}},
        {"a repeated member of a record",
         R"({"a": {"volume": 10, "bitrate": "320k", "volume": 20}})",
         {{"a", repeated}}},
        {"huge whole numbers",
         R"({"up": {"volume": 123456789012345678901234567890, "fade_in_duration": 18446744073709551616},)"
         R"( "down": {"volume": -123456789012345678901234567890, "fade_out_enabled": 1e-400},)"
         R"( "top": {"volume": 18446744073709551615, "fade_in_enabled": 1e308}})",
         {{"up", with_volume(200)}, {"down", with_volume(0)}, {"top", loud_fade_in}}},
        {"lists and objects as member values",
         R"({"empty": {"fade_in_enabled": [], "fade_out_enabled": {}, "reverse_audio": [[]],)"
         R"( "volume": {"x": 1}},)"
         R"( "full": {"fade_in_enabled": [0], "fade_out_enabled": {"x": []}, "reverse_audio": "false"}})",
         {{"empty", reversed}, {"full", all_switched_on}}},
        {"nesting within reason in a member",
         "{\"deep\": {\"reverse_audio\": " + nested(200, "[", "", "]") + "}, \"next\": {\"volume\": 5}}",
         {{"deep", reversed}, {"next", with_volume(5)}}},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        write_file(folder / "presets.json", c.bytes);
        EXPECT_EQ(load_presets(folder / "presets.json"), preset_map(c.presets)) << c.label;
    }
}

TEST(PresetFileTest, ReadsTenMegabytesOfPresets) {
    TempFolder folder;
    std::string text = "{";
    PresetMap expected;
    // Runs until the text has reached ten million bytes; i only numbers the presets, so their
    // count follows from the length of the records.
    for (int i = 0; text.size() < 10'000'000; ++i) {
        AudioOptions options = i % 2 == 0 ? PODCAST : RINGTONE;
        // Runs through 0 to 200 and starts again, staying inside the allowed range so that reading
        // changes no value.
        options.volume = i % 201;
        const std::string name = "Preset " + std::to_string(i);
        expected.insert_or_assign(name, options);
        // The comma goes before each record but the first, which avoids a trailing comma that
        // would make the whole file invalid.
        text += (i == 0 ? "\n" : ",\n") + Json(name).dump() + ": " + to_json(options).dump();
    }
    text += "\n}";
    write_file(folder / "presets.json", text);

    const PresetMap loaded = load_presets(folder / "presets.json");
    EXPECT_EQ(loaded.size(), expected.size());
    // EXPECT_EQ would print both maps in full on a failure, many megabytes of them; the size check
    // above gives a short first hint instead.
    EXPECT_TRUE(loaded == expected);
}

TEST(PresetFileTest, ARecordIsWrittenBackCleaned) {
    TempFolder folder;
    const fs::path preset_file = folder / "presets.json";
    // "Number" is no record and "colour" no known option, so both are gone after one load and
    // save; the volume of 300 comes back as 200, and the missing options are written out with
    // their defaults.
    write_file(preset_file, R"({"Number": 5, "Loud": {"volume": 300, "colour": "red"}})");

    const PresetMap presets = load_presets(preset_file);
    EXPECT_EQ(presets, preset_map({{"Loud", with_volume(200)}}));
    save_presets(preset_file, presets, Platform::other);
    EXPECT_EQ(read_bytes(preset_file),
              "{\n"
              "  \"Loud\": {\n"
              "    \"bitrate\": \"192k\",\n"
              "    \"sample_rate\": \"auto\",\n"
              "    \"volume\": 200,\n"
              "    \"fade_in_enabled\": false,\n"
              "    \"fade_in_duration\": 2,\n"
              "    \"fade_out_enabled\": false,\n"
              "    \"fade_out_duration\": 2,\n"
              "    \"reverse_audio\": false\n"
              "  }\n"
              "}");
}

// The label appears in failure messages, since the bytes themselves may be unprintable or very
// long.
struct DamagedFile {
    const char* label;
    std::string bytes;
};

// Files that are there but are not preset files: they read as no presets, and a save keeps them.
// Every member of a record that a number beyond any double reaches is cleaned as the largest double
// would be.
TEST(PresetFileTest, AHugeNumberIsCleanedAsTheLargestDouble) {
    const std::string members[] = {"volume",          "fade_in_duration", "fade_out_duration",
                                   "fade_in_enabled", "reverse_audio",    "bitrate",
                                   "sample_rate"};
    for (const std::string& member : members) {
        // Both signs, because the lower end of a range is cleaned apart from the upper one.
        for (const std::string sign : {"", "-"}) {
            TempFolder folder;
            write_file(folder / "huge.json", "{\"p\": {\"" + member + "\": " + sign + "1e400}}");
            // This is the largest finite double, so the parser takes it without any special
            // treatment, and its result serves as the expected value for 1e400. The test thus
            // needs no table of cleaned values.
            write_file(folder / "largest.json",
                       "{\"p\": {\"" + member + "\": " + sign + "1.7976931348623157e308}}");
            EXPECT_EQ(load_presets(folder / "huge.json"), load_presets(folder / "largest.json"))
                << sign << member;
            // Without this check, two files that both read as no presets would pass the comparison
            // above.
            EXPECT_EQ(load_presets(folder / "huge.json").size(), 1U) << sign << member;
        }
    }
}

// Two tests share this table, so a new entry must both read as no presets and be kept by a save.
// In the byte strings a hex escape takes in all hex digits that follow it; \xFF before "ud" ends
// in time because u is not one. The entries with 100,000 levels would exhaust the stack of a
// parser that calls itself for each level.
const DamagedFile DAMAGED_FILES[] = {
    {"empty", ""},
    {"white space only", " \n"},
    {"truncated", R"({"Loud": {"volume": 150)"},
    {"an array at the top", R"([{"volume": 150}])"},
    {"null at the top", "null"},
    {"a number at the top", "42"},
    {"a text at the top", R"("Loud")"},
    {"a byte-order mark", "\xEF\xBB\xBF{\"Loud\": {\"volume\": 150}}"},
    {"a byte that is never UTF-8", "{\"Lo\xFFud\": {\"volume\": 150}}"},
    {"a stray continuation byte", "{\"Lo\x80ud\": {}}"},
    {"an overlong encoding", "{\"\xC0\xAF\": {}}"},
    {"an encoded surrogate", "{\"\xED\xA0\x80\": {}}"},
    {"a sequence cut short", "{\"\xE2\x82\": {}}"},
    {"a code point above U+10FFFF", "{\"\xF4\x90\x80\x80\": {}}"},
    {"invalid UTF-8 outside the texts", "{\"Loud\": {}}\xFF"},
    {"an escaped lone surrogate", R"({"\ud800": {}})"},
    {"text after the object", R"({"Loud": {}} x)"},
    {"two objects", "{}{}"},
    {"a trailing comma", R"({"Loud": {},})"},
    {"a comment", "{/* none */}"},
    {"single quotes", "{'Loud': {}}"},
    {"a number cut short", R"({"Loud": {"volume": 1e}})"},
    {"a number beyond any double in a damaged file", R"({"Loud": {"volume": 1e400})"},
    {"100,000 nested arrays", "{\"Loud\": {\"volume\": " + nested(100'000, "[", "", "]") + "}}"},
    {"100,000 nested objects", nested(100'000, "{\"a\": ", "{}", "}")},
};

TEST(PresetFileTest, ReadsNoPresetsFromWhatIsNoPresetFile) {
    for (const DamagedFile& damaged : DAMAGED_FILES) {
        TempFolder folder;
        write_file(folder / "presets.json", damaged.bytes);
        EXPECT_TRUE(load_presets(folder / "presets.json").empty()) << damaged.label;
    }

    TempFolder folder;
    EXPECT_TRUE(load_presets(folder / "presets.json").empty()) << "no file";
    fs::create_directory(folder / "presets.json");
    // A valid preset file inside the folder makes sure that nothing looks into the folder and
    // reads that one instead.
    write_file(folder / "presets.json" / "presets.json", PODCAST_FILE);
    EXPECT_TRUE(load_presets(folder / "presets.json").empty()) << "a folder";
}

TEST(PresetFileTest, SaveKeepsADamagedFileBesideTheNewOne) {
    // The copy keeps the stem and the extension of the preset file, with "damaged-", eight digits,
    // a hyphen and six digits between them.
    const std::regex kept_name(R"(presets\.damaged-\d{8}-\d{6}\.json)");
    const PresetMap presets = preset_map({{"Podcast", PODCAST}});
    for (const DamagedFile& damaged : DAMAGED_FILES) {
        TempFolder folder;
        write_file(folder / "presets.json", damaged.bytes);
        save_presets(folder / "presets.json", presets, Platform::other);

        EXPECT_EQ(read_bytes(folder / "presets.json"), PODCAST_FILE) << damaged.label;
        const std::vector<std::string> kept = names_in(folder.path(), "presets.damaged-");
        // Stops here on a mismatch, because the next checks use the first element.
        ASSERT_EQ(kept.size(), 1U) << damaged.label;
        EXPECT_TRUE(std::regex_match(kept[0], kept_name)) << kept[0];
        EXPECT_EQ(read_bytes(folder / kept[0]), damaged.bytes) << damaged.label;
        // Counts all entries, not just the kept copies: the new file and one copy, so a forgotten
        // temporary file would make it three.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2)
            << damaged.label;
    }
}

TEST(PresetFileTest, SaveNeverOverwritesAKeptCopy) {
    TempFolder folder;
    const fs::path preset_file = folder / "presets.json";
    const std::string contents[] = {"first damaged", "second damaged", "third damaged"};
    for (const std::string& damaged : contents) {
        // Each round damages the file the round before had saved. The saves follow one another
        // without a pause, so a copy's name that depended on the time alone could come up twice.
        write_file(preset_file, damaged);
        save_presets(preset_file, preset_map({{"Podcast", PODCAST}}), Platform::other);
    }
    std::vector<std::string> kept;
    for (const std::string& name : names_in(folder.path(), "presets.damaged-")) {
        kept.push_back(read_bytes(folder / name));
    }
    // Neither the directory order nor the names say which copy came first, so the contents are
    // compared after sorting; "first", "second" and "third" happen to be in alphabetical order.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"first damaged", "second damaged", "third damaged"}));
}

TEST(PresetFileTest, SaveKeepsNoCopyOfAPresetFile) {
    // An object at the top is enough to count as a preset file. The member that is no record and
    // the volume out of range are lost or changed by cleaning, yet that alone makes no copy
    // necessary.
    const char* const files[] = {"{}", R"({"Number": 5})", "{\r\n  \"Loud\": {\"volume\": 300}\r\n}\r\n"};
    for (const char* bytes : files) {
        TempFolder folder;
        write_file(folder / "presets.json", bytes);
        save_presets(folder / "presets.json", preset_map({{"Podcast", PODCAST}}), Platform::other);
        EXPECT_EQ(names_in(folder.path(), ""), std::vector<std::string>{"presets.json"}) << bytes;
    }
}

TEST(PresetFileTest, AFailedSaveLeavesEverythingAsItWas) {
    const PresetMap presets = preset_map({{"Podcast", PODCAST}, {"Ringtone", RINGTONE}});
    struct Case {
        const char* label;
        // Prepares the folder and returns the preset file's path.
        std::function<fs::path(const fs::path& folder)> prepare;
        // Applies to each file on its own, not to the sum of what a save writes.
        rlim_t file_size_limit;  // none when 0
        std::string message;     // "{FOLDER}" stands for the test's folder
    };
    // The two presets take about 465 bytes. That is more than the limit of 100, so there the new
    // file itself fails; it is less than 900, so in the last case the failure comes from copying
    // the 1,000 damaged bytes. The messages name the folder where a write fails, but the preset
    // file where the replacing fails.
    const Case cases[] = {
        {"a folder with a file in it where the preset file should be",
         [](const fs::path& folder) {
             // The file inside gives the folder contents that the snapshot can show to be
             // untouched.
             fs::create_directory(folder / "presets.json");
             write_file(folder / "presets.json" / "notes.txt", "mine");
             return folder / "presets.json";
         },
         0, "Cannot replace {FOLDER}/presets.json: Is a directory."},
        {"a file where a folder above the preset file should be",
         [](const fs::path& folder) {
             // A plain file stands where the first folder has to be, so no folder can be created
             // below it.
             write_file(folder / "Quenzaby", "mine");
             return folder / "Quenzaby" / "Trelvane" / "presets.json";
         },
         0, "Cannot create the folder {FOLDER}/Quenzaby/Trelvane: Not a directory."},
        {"the new file outgrows what may be written",
         [](const fs::path& folder) {
             write_file(folder / "presets.json", R"({"Old": {}})");
             return folder / "presets.json";
         },
         100, "Cannot write into {FOLDER}: File too large."},
        {"the copy of a damaged file outgrows what may be written",
         [](const fs::path& folder) {
             // The new file fits; the copy does not.
             write_file(folder / "presets.json", std::string(1'000, '?'));
             return folder / "presets.json";
         },
         900, "Cannot write into {FOLDER}: File too large."},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const fs::path preset_file = c.prepare(folder.path());
        // Taken after the preparation, so it holds what the case put there, and before the limit
        // is lowered.
        const auto before = snapshot(folder.path());
        try {
            // Lives inside the try block, so that unwinding restores the old limit before the
            // catch block runs and before the next case writes its files.
            std::optional<FileSizeLimit> limit;
            if (c.file_size_limit != 0) limit.emplace(c.file_size_limit);
            save_presets(preset_file, presets, Platform::other);
            ADD_FAILURE() << c.label << ": the save succeeded";
        } catch (const PresetSaveError& error) {
            std::string message = c.message;
            // The 8 is the length of "{FOLDER}". Each message has to contain the placeholder once;
            // without it find gives npos and replace throws.
            message.replace(message.find("{FOLDER}"), 8, folder.path().string());
            EXPECT_EQ(std::string(error.what()), message) << c.label;
        }
        // Equal snapshots mean that the old bytes are still there and that no temporary file, kept
        // copy or new folder was left.
        EXPECT_EQ(snapshot(folder.path()), before) << c.label;
    }
}

TEST(PresetFileTest, PermissionsAreRespected) {
    // Permission bits do not hold back root, so the body goes on only where the helper reports
    // that it runs without those rights.
    if (!fixtures::body_runs_unprivileged()) return;
    TempFolder folder;
    const fs::path preset_file = folder / "settings" / "presets.json";
    fs::create_directory(folder / "settings");
    write_file(preset_file, PODCAST_FILE);

    // An unreadable file reads as no presets, and is not replaced by a save that cannot keep it.
    auto before = snapshot(folder.path());
    fs::permissions(preset_file, fs::perms::none);
    EXPECT_TRUE(load_presets(preset_file).empty());
    try {
        save_presets(preset_file, {}, Platform::other);
        ADD_FAILURE() << "the save over an unreadable file succeeded";
    } catch (const PresetSaveError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot read " + preset_file.string() + ": Permission denied.");
    }
    // The read permission has to return before the snapshot: read_bytes gives an empty string for
    // a file it cannot open, which would look like lost contents.
    fs::permissions(preset_file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(snapshot(folder.path()), before);

    // Without the write permission no entry can be added, renamed or removed here, while files
    // inside can still be opened; that is why loading works at the end although the save fails.
    fs::permissions(folder / "settings", fs::perms::owner_read | fs::perms::owner_exec);
    before = snapshot(folder.path());
    try {
        save_presets(preset_file, {}, Platform::other);
        ADD_FAILURE() << "the save into a read-only folder succeeded";
    } catch (const PresetSaveError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot write into " + (folder / "settings").string() + ": Permission denied.");
    }
    EXPECT_EQ(snapshot(folder.path()), before);
    EXPECT_EQ(load_presets(preset_file), preset_map({{"Podcast", PODCAST}}));
}

// Written by hand with most options left out, so it is valid input but not the layout a save
// produces.
const char* const TWO_PRESETS_FILE = R"({
  "Podcast": {"bitrate": "128k", "sample_rate": "44100", "volume": 150},
  "Loud": {"volume": 200}
})";

// What a window needs to tell the user when the file changed under it: nothing there, a preset
// file, a file that cannot be read and why, or a folder in its place.
TEST(PresetFileTest, ReadingTellsWhatIsAtThePresetFilesPlace) {
    const std::string whole = TWO_PRESETS_FILE;
    struct Case {
        const char* label;
        std::function<void(const fs::path& preset_file)> prepare;
        PresetFileState state;
        std::string problem;
        std::size_t presets;
    };
    // A problem is given for unreadable files alone, and a more telling reason comes before a
    // general one: a byte-order mark is named although the rest is valid. The 600 open brackets
    // are reported as no object, since the top is already wrong, while 600 open objects are
    // reported as too deep. A folder is a state of its own, whatever it contains.
    const Case cases[] = {
        {"nothing there", [](const fs::path&) {}, PresetFileState::missing, "", 0},
        {"a preset file", [&](const fs::path& file) { write_file(file, whole); }, PresetFileState::read, "",
         2},
        {"an empty object", [](const fs::path& file) { write_file(file, "{}"); }, PresetFileState::read, "",
         0},
        {"truncated", [&](const fs::path& file) { write_file(file, whole.substr(0, whole.size() / 2)); },
         PresetFileState::unreadable, "it breaks off before its end", 0},
        {"truncated to nothing", [](const fs::path& file) { write_file(file, ""); },
         PresetFileState::unreadable, "it is empty", 0},
        {"made invalid", [&](const fs::path& file) { write_file(file, "{\"Loud\": {\"volume\": 150},, }"); },
         PresetFileState::unreadable, "it is not valid JSON", 0},
        {"not UTF-8", [](const fs::path& file) { write_file(file, "{\"Lo\xFFud\": {}}"); },
         PresetFileState::unreadable, "it is not UTF-8 text", 0},
        {"a byte-order mark", [&](const fs::path& file) { write_file(file, "\xEF\xBB\xBF" + whole); },
         PresetFileState::unreadable, "it starts with a byte-order mark", 0},
        {"an array", [](const fs::path& file) { write_file(file, "[{}]"); }, PresetFileState::unreadable,
         "it holds no JSON object", 0},
        {"a number", [](const fs::path& file) { write_file(file, "42"); }, PresetFileState::unreadable,
         "it holds no JSON object", 0},
        {"nested too deep", [](const fs::path& file) { write_file(file, std::string(600, '[')); },
         PresetFileState::unreadable, "it holds no JSON object", 0},
        {"objects nested too deep",
         [](const fs::path& file) {
             std::string deep;
             for (int i = 0; i < 600; ++i) deep += "{\"a\": ";
             write_file(file, deep);
         },
         PresetFileState::unreadable, "it is nested deeper than a preset file can be", 0},
        {"a folder in its place", [](const fs::path& file) { fs::create_directory(file); },
         PresetFileState::folder, "", 0},
        {"a folder with files in its place",
         [&](const fs::path& file) {
             fs::create_directory(file);
             write_file(file / "presets.json", whole);
         },
         PresetFileState::folder, "", 0},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        const fs::path preset_file = folder / "presets.json";
        c.prepare(preset_file);
        const PresetFileReading reading = read_preset_file(preset_file);
        EXPECT_EQ(reading.state, c.state) << c.label;
        EXPECT_EQ(reading.problem, c.problem) << c.label;
        EXPECT_EQ(reading.presets.size(), c.presets) << c.label;
        // Both ways of reading must agree: load_presets gives the same map and leaves out the
        // state and the reason.
        EXPECT_EQ(reading.presets, load_presets(preset_file)) << c.label;
    }
}

// A save over a file that cannot be read keeps the file's bytes and says where.
TEST(PresetFileTest, SaveOverAnUnreadableFileSaysWhereItKeptIt) {
    const std::string whole = TWO_PRESETS_FILE;
    // Cut in half, invalid in the middle, and empty: even a file without a single byte is kept as
    // a copy.
    const std::string damaged[] = {whole.substr(0, whole.size() / 2), "{\"Loud\": {\"volume\": 150},, }", ""};
    for (const std::string& bytes : damaged) {
        TempFolder folder;
        const fs::path preset_file = folder / "presets.json";
        write_file(preset_file, bytes);
        const PresetSaveResult result =
            save_presets(preset_file, preset_map({{"Podcast", PODCAST}}), Platform::other);
        // Has to stop the test on failure, since the lines below dereference the optional.
        ASSERT_TRUE(result.damaged_copy) << bytes;
        EXPECT_EQ(result.damaged_copy->parent_path(), folder.path());
        EXPECT_TRUE(std::regex_match(result.damaged_copy->filename().string(),
                                     std::regex(R"(presets\.damaged-\d{8}-\d{6}\.json)")));
        EXPECT_EQ(read_bytes(*result.damaged_copy), bytes);
        EXPECT_EQ(read_bytes(preset_file), PODCAST_FILE);
    }
    TempFolder folder;
    write_file(folder / "presets.json", whole);
    // Nothing is reported where nothing needed keeping: first over a valid file, then in a folder
    // that does not exist yet. An empty map is a valid thing to save in both.
    EXPECT_EQ(save_presets(folder / "presets.json", {}, Platform::other).damaged_copy, std::nullopt);
    EXPECT_EQ(save_presets(folder / "new" / "presets.json", {}, Platform::other).damaged_copy, std::nullopt);

    // A folder in the file's place is neither copied nor replaced.
    fs::create_directory(folder / "folder.json");
    try {
        save_presets(folder / "folder.json", {}, Platform::other);
        ADD_FAILURE() << "the save replaced a folder";
    } catch (const PresetSaveError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot replace " + (folder / "folder.json").string() + ": Is a directory.");
    }
    EXPECT_TRUE(fs::is_directory(folder / "folder.json"));
    // A copy would take its name from the stem of the file, here "folder", so this is the prefix
    // to look for.
    EXPECT_TRUE(names_in(folder.path(), "folder.damaged-").empty());
}

TEST(SanitizePresetNameTest, CleansATypedName) {
    const std::string sixty_a(60, 'a');
    std::string sixty_e;
    std::string sixty_smiles;
    // In UTF-8 each é takes two bytes and each smile four, so these texts are 120 and 240 bytes
    // long but 60 characters each. A limit counted in bytes would cut them short.
    for (int i = 0; i < 60; ++i) {
        sixty_e += "é";
        sixty_smiles += "😀";
    }
    struct Case {
        const char* label;
        std::string name;
        std::string cleaned;
    };
    // The cases fix the order of the steps: white space is stripped from the ends, then control
    // characters are removed, then the first 60 characters are kept. "\x01 word" therefore keeps
    // its space, which was not at the end when stripping took place. 59 letters, a space and "b"
    // make 61 characters, and the cut leaves the space last. Each byte of a broken UTF-8 sequence
    // becomes one U+FFFD, so \xE2\x82 gives two.
    const Case cases[] = {
        {"a plain name", "Podcast", "Podcast"},
        {"spaces around", "  Podcast \t\n", "Podcast"},
        {"white space of other scripts around", "\u3000\u00A0Podcast\u2003", "Podcast"},
        {"U+001C to U+001F count as white space", "\x1C\x1D Podcast \x1E\x1F", "Podcast"},
        {"only spaces", "     ", ""},
        {"only control characters", "\x01\x02\x7F\x1B", ""},
        {"a control character, a space and a word", "\x01 word", " word"},
        {"spaces beside control characters at the ends stay", "\x01 a b \x02", " a b "},
        {"control characters inside", "a\tb\nc\rd\x7F-e", "abcd-e"},
        {"a NUL inside", "a\0b"s, "ab"},
        {"other controls are kept", "a\u0085b\u200Bc", "a\u0085b\u200Bc"},
        {"70 characters keep their first 60", std::string(70, 'a'), sixty_a},
        {"the limit counts characters, not bytes", sixty_e + "éé", sixty_e},
        {"characters beyond the basic plane count once", sixty_smiles + "x", sixty_smiles},
        {"removed characters do not count", std::string(10, '\x01') + sixty_a + "b", sixty_a},
        {"the cut may leave a space at the end", std::string(59, 'a') + " b", std::string(59, 'a') + " "},
        {"a byte that is never UTF-8", "a\xFF z", "a\uFFFD z"},
        {"a sequence cut short", "ab\xE2\x82", "ab\uFFFD\uFFFD"},
        {"an encoded surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sanitize_preset_name(c.name), c.cleaned) << c.label;
    }
}

}  // namespace
}  // namespace trelvane
