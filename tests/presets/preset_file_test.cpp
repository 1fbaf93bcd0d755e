#include "presets/preset_file.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace trelvane {

void PrintTo(const PresetMap& presets, std::ostream* out) {
    *out << "{";
    for (const auto& [name, options] : presets) {
        *out << "\n  " << Json(name).dump(-1, ' ', false, Json::error_handler_t::replace) << ": "
             << to_json(options);
    }
    *out << "\n}";
}

namespace {

using namespace std::string_literals;

using Entries = std::vector<std::pair<std::string, AudioOptions>>;

PresetMap preset_map(const Entries& entries) {
    PresetMap presets;
    for (const auto& [name, options] : entries) presets.insert_or_assign(name, options);
    return presets;
}

std::vector<std::string> names_of(const PresetMap& presets) {
    std::vector<std::string> names;
    for (const auto& [name, options] : presets) names.push_back(name);
    return names;
}

const AudioOptions PODCAST{"128k", "44100", 150, true, 5, false, 2, false};
const AudioOptions RINGTONE{"320k", "auto", 80, false, 2, true, 60, true};

TEST(PresetMapTest, KeepsEachNameInThePlaceItFirstTook) {
    PresetMap presets;
    presets.insert_or_assign("b", PODCAST);
    presets.insert_or_assign("a", RINGTONE);
    presets.insert_or_assign("c", PODCAST);
    presets.insert_or_assign("b", RINGTONE);
    EXPECT_EQ(names_of(presets), (std::vector<std::string>{"b", "a", "c"}));
    ASSERT_NE(presets.find("b"), nullptr);
    EXPECT_EQ(*presets.find("b"), RINGTONE);

    EXPECT_TRUE(presets.erase("b"));
    EXPECT_FALSE(presets.erase("b"));
    EXPECT_EQ(presets.find("b"), nullptr);
    // The names after a removed one are still found, and replaced in their new places.
    presets.insert_or_assign("c", RINGTONE);
    presets.insert_or_assign("b", PODCAST);
    EXPECT_EQ(presets, preset_map({{"a", RINGTONE}, {"c", RINGTONE}, {"b", PODCAST}}));
    ASSERT_NE(presets.find("a"), nullptr);
    EXPECT_EQ(*presets.find("a"), RINGTONE);
}

TEST(SanitizePresetNameTest, CleansATypedName) {
    const std::string sixty_a(60, 'a');
    std::string sixty_e;
    std::string sixty_smiles;
    for (int i = 0; i < 60; ++i) {
        sixty_e += "é";
        sixty_smiles += "😀";
    }
    struct Case {
        const char* label;
        std::string name;
        std::string cleaned;
    };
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
