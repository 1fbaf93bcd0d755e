// Real key presses: time fields filled in and left with Tab, and the window's keys (Return, the
// keypad's Enter, Delete, Ctrl+O, Ctrl+A).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "fixtures/batch_fixture.h"
#include "fixtures/queue_fixture.h"
#include "fixtures/real_input.h"
#include "tk/interp.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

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
    const std::vector<ItemView> items = add_videos({video("clip.mp4", 3.0)});
    ASSERT_EQ(items.size(), 1u);
    const ItemView item = items[0];
    choose_output_folder(output);
    ASSERT_TRUE(pump_until([&] { return viewable(card_widgets(item).section.radio); }));
    input->click(fixtures::centre_of(tk(), card_widgets(item).section.radio));
    ASSERT_TRUE(pump_until([&] { return viewable(card_widgets(item).start_entry); }));
    ASSERT_EQ(item->conversion_type, ConversionType::section);

    input->click(fixtures::centre_of(tk(), card_widgets(item).start_entry));
    ASSERT_TRUE(pump_until([&] { return tk().call("focus") == card_widgets(item).start_entry; }));
    retype_focused("1");
    input->key("Tab");
    ASSERT_TRUE(pump_until([&] { return tk().call("focus") == card_widgets(item).end_entry; }));
    retype_focused("2");
    input->key("Tab");

    // Leaving each field stored it; nothing was clicked since.
    EXPECT_TRUE(pump_until([&] { return item->start_ms == 1'000 && item->end_ms == 2'000; }))
        << item->start_ms << " " << item->end_ms.value_or(-1);
    EXPECT_EQ(tk().call(card_widgets(item).start_entry, "get"), "00:00:01.000");
    EXPECT_EQ(tk().call(card_widgets(item).end_entry, "get"), "00:00:02.000");

    // Convert to MP3 from the keyboard.
    ASSERT_TRUE(focus_on(window().convert_button()));
    input->key("space");
    ASSERT_TRUE(pump_until([&] { return window().batch().running(); }));
    ASSERT_TRUE(wait_for_batch_end());
    EXPECT_EQ(item->status, ItemStatus::complete) << item->status_detail;
    const std::filesystem::path mp3 = output / "clip.mp3";
    const int sample_rate = std::stoi(audio_facts(mp3).at("sample_rate"));
    EXPECT_NEAR(decoded_seconds(mp3, sample_rate), 1.0, 1152.0 / sample_rate);
}

class RealWindowKeysTest : public fixtures::QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        input = std::make_unique<fixtures::XInput>(tk());
        use_fake_ffprobe();
        add_videos({stand_in("a.mp4", 10.0), stand_in("b.mp4", 10.0), stand_in("c.mp4", 10.0)});
        settle_cards();
    }

    // The titles of the dialogs opened since the last call. A button pressed from the keyboard
    // runs its command once it has shown itself pressed for a moment.
    std::vector<std::string> dialog_titles() {
        pump_for(std::chrono::milliseconds(300));
        std::vector<std::string> titles;
        for (const fixtures::DialogCall& call : dialogs.calls()) titles.push_back(call.title());
        dialogs.clear();
        return titles;
    }

    std::size_t selected_count() {
        return static_cast<std::size_t>(std::ranges::count_if(
            window().queue_items(), [](const ItemView& item) { return item->selected; }));
    }

    // Unticks every ticked video on its card.
    void select_none() {
        for (const ItemView& item : window().queue_items()) {
            if (item->selected) click(card_widgets(item).selection_box);
        }
        ASSERT_EQ(selected_count(), 0u);
    }

    std::unique_ptr<fixtures::XInput> input;
};

TEST_F(RealWindowKeysTest, ReturnAndTheKeypadsEnterPressTheFocusedButton) {
    for (const char* key : {"Return", "KP_Enter"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(focus_on(window().about_button()));
        input->key(key);
        EXPECT_EQ(dialog_titles(), std::vector<std::string>{"About Trelvane"});
        // On a check box the key presses nothing.
        ASSERT_TRUE(focus_on(card_widgets(window().queue_items()[0]).selection_box));
        input->key(key);
        EXPECT_TRUE(window().queue_items()[0]->selected);
        EXPECT_THAT(dialog_titles(), ::testing::IsEmpty());
    }
}

TEST_F(RealWindowKeysTest, DeleteRemovesTheSelectedVideosAfterTheSameQuestionAsRemove) {
    const ItemView kept = window().queue_items()[1];
    click(card_widgets(kept).section.radio);
    click(card_widgets(kept).selection_box);
    ASSERT_EQ(kept->conversion_type, ConversionType::section);
    ASSERT_FALSE(kept->selected);
    // In a time field the key deletes text, not videos.
    ASSERT_TRUE(focus_on(card_widgets(kept).start_entry));
    input->key("Delete");
    EXPECT_THAT(dialogs.calls(), ::testing::IsEmpty());

    ASSERT_TRUE(focus_on(card_widgets(kept).selection_box));
    dialogs.answer("yes");
    input->key("Delete");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title(), "Remove Videos");
    EXPECT_EQ(dialogs.calls()[0].message(), "Remove 2 selected videos from the queue?");
    EXPECT_EQ(queued(), std::vector<ItemView>{kept});
}

TEST_F(RealWindowKeysTest, CtrlOOpensChooseVideos) {
    ASSERT_TRUE(focus_on(window().convert_button()));
    dialogs.answer("");
    input->key("ctrl+o");
    EXPECT_EQ(dialog_titles(), std::vector<std::string>{"Select Video Files"});
}

TEST_F(RealWindowKeysTest, CtrlASelectsEveryVideoWhenTheFocusIsInTheQueue) {
    ASSERT_NO_FATAL_FAILURE(select_none());
    ASSERT_TRUE(focus_on(window().convert_button()));
    input->key("ctrl+a");
    EXPECT_EQ(selected_count(), 0u);
    for (const std::string& focus :
         {card_widgets(window().queue_items()[0]).full_video.radio, window().select_all_checkbutton()}) {
        SCOPED_TRACE(focus);
        ASSERT_NO_FATAL_FAILURE(select_none());
        ASSERT_TRUE(focus_on(focus));
        input->key("ctrl+a");
        EXPECT_EQ(selected_count(), 3u);
        EXPECT_EQ(tk().call(window().remove_button(), "cget", "-text"), "Remove All Videos");
    }
}

// With Tk's own file dialog in place of the scripted one.
class RealDialogFocusTest : public fixtures::QueueTest {
protected:
    void prepare_interpreter(tk::Interp& interp) override {
        interp.call("interp", "alias", "", "tk_getOpenFile", "", "::tk::dialog::file::", "open");
    }

    // Presses the keys, or clicks, that open the file dialog, and cancels the dialog with Escape
    // once it shows with the focus (again, should a slow dialog miss the key); returns when the
    // dialog has closed.
    void open_and_cancel_the_dialog(const std::function<void()>& open) {
        bool escape_pressed = false;
        bool cancelled = false;
        const auto cancel_when_shown = std::make_shared<std::function<void()>>();
        const std::weak_ptr<std::function<void()>> check_again = cancel_when_shown;
        *cancel_when_shown = [&, check_again] {
            const bool shown = tk().call("winfo", "exists", ".__tk_filedialog") == "1" &&
                               tk().call("winfo", "viewable", ".__tk_filedialog") == "1";
            if (!shown && escape_pressed) {
                cancelled = true;
                return;
            }
            if (shown && tk().call("focus").starts_with(".__tk_filedialog")) {
                input->key("Escape");
                escape_pressed = true;
            }
            if (const auto check = check_again.lock()) tk().after(escape_pressed ? 500 : 50, *check);
        };
        tk().after(50, *cancel_when_shown);
        open();
        ASSERT_TRUE(pump_until([&] { return cancelled; }));
        ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "viewable", ".__tk_filedialog") != "1"; }));
        pump_for(std::chrono::milliseconds(200));
    }

    std::unique_ptr<fixtures::XInput> input;
};

TEST_F(RealDialogFocusTest, TheFirstControlHasTheFocusAtStartAndAfterADialog) {
    input = std::make_unique<fixtures::XInput>(tk());
    EXPECT_TRUE(pump_until([&] { return tk().call("focus") == window().choose_videos_button(); }))
        << tk().call("focus");
    // Choose Videos clicked with the pointer: the dialog gives the focus back to it.
    ASSERT_NO_FATAL_FAILURE(open_and_cancel_the_dialog(
        [&] { input->click(fixtures::centre_of(tk(), window().choose_videos_button())); }));
    EXPECT_EQ(tk().call("focus"), window().choose_videos_button());
    // Opened with Ctrl+O from another control: the dialog gives the focus back there.
    ASSERT_TRUE(focus_on(window().convert_button()));
    ASSERT_NO_FATAL_FAILURE(open_and_cancel_the_dialog([&] { input->key("ctrl+o"); }));
    EXPECT_EQ(tk().call("focus"), window().convert_button());
    // The focused card removed with Delete and its question: the window is left with the focus,
    // which goes to the first control.
    use_fake_ffprobe();
    const ItemView item = add_videos({stand_in("clip.mp4", 10.0)}).at(0);
    settle_cards();
    ASSERT_TRUE(focus_on(card_widgets(item).selection_box));
    dialogs.answer("yes");
    input->key("Delete");
    ASSERT_TRUE(window().queue_items().empty());
    EXPECT_TRUE(pump_until([&] { return tk().call("focus") == window().choose_videos_button(); }))
        << tk().call("focus");
}

}  // namespace
}  // namespace trelvane
