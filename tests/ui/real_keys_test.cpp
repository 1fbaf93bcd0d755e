// Time fields filled in with real key presses and left with Tab, as a keyboard user does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/batch_fixture.h"
#include "fixtures/real_input.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

class RealKeysTest : public fixtures::BatchTest {
protected:
    void SetUp() override {
        BatchTest::SetUp();
        input = std::make_unique<fixtures::XInput>(tk());
    }

    // Replaces the text of the entry that has the focus, key by key.
    void retype_focused(const std::string& text) {
        input->key("End");
        input->xdotool({"key", "--repeat", "16", "--delay", "10", "BackSpace"});
        input->type(text);
    }

    bool viewable(const std::string& widget) { return tk().call("winfo", "viewable", widget) == "1"; }

    std::unique_ptr<fixtures::XInput> input;
};

TEST_F(RealKeysTest, ASectionTypedAndLeftWithTabIsWhatIsConverted) {
    const std::vector<QueueItemPtr> items = add_videos({video("clip.mp4", 3.0)});
    ASSERT_EQ(items.size(), 1u);
    const QueueItemPtr item = items[0];
    choose_output_folder(output);
    ASSERT_TRUE(pump_until([&] { return viewable(card(item, "types.section.radio")); }));
    input->click(fixtures::centre_of(tk(), card(item, "types.section.radio")));
    ASSERT_TRUE(pump_until([&] { return viewable(card(item, "times.start")); }));
    ASSERT_EQ(item->conversion_type, CONVERSION_SECTION);

    input->click(fixtures::centre_of(tk(), card(item, "times.start")));
    ASSERT_TRUE(pump_until([&] { return tk().call("focus") == card(item, "times.start"); }));
    retype_focused("1");
    input->key("Tab");
    ASSERT_TRUE(pump_until([&] { return tk().call("focus") == card(item, "times.end"); }));
    retype_focused("2");
    input->key("Tab");

    // Leaving each field stored it; nothing was clicked since.
    EXPECT_TRUE(pump_until([&] { return item->start_ms == 1'000 && item->end_ms == 2'000; }))
        << item->start_ms << " " << item->end_ms.value_or(-1);
    EXPECT_EQ(tk().call(card(item, "times.start"), "get"), "00:00:01.000");
    EXPECT_EQ(tk().call(card(item, "times.end"), "get"), "00:00:02.000");

    // Convert to MP3 from the keyboard.
    ASSERT_TRUE(focus_on(app().convert_button));
    input->key("space");
    ASSERT_TRUE(pump_until([&] { return app().conversion_running; }));
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(item->status, STATUS_COMPLETE) << item->status_detail;
    const std::filesystem::path mp3 = output / "clip.mp3";
    const int sample_rate = std::stoi(audio_facts(mp3).at("sample_rate"));
    EXPECT_NEAR(decoded_seconds(mp3, sample_rate), 1.0, 1152.0 / sample_rate);
}

}  // namespace
}  // namespace trelvane
