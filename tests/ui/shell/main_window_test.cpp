/*
 * Drives the main window through a real Tk interpreter and compares what Tk reports (options,
 * packing, bindings, geometry, recorded dialogs) with literal expected values. The checks shared
 * by idle-window and batch tests sit in a template laid over either of two fixtures. Batch tests
 * add a video, hold the batch, look at the window while it is held, and then let it finish.
 * Layout, mapping and window-manager results may arrive later through the event loop, so such
 * tests pump events until a condition holds or flush idle tasks before they measure. Fixtures that
 * need another platform, drag and drop or a changed interpreter arrange that before the
 * application is built.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "engine/process.h"
#include "fixtures/app_fixture.h"
#include "fixtures/queue_fixture.h"
#include "tk/interp.h"
#include "ui/shell/window_geometry.h"

namespace trelvane {
namespace {

using fixtures::ItemView;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two captions differ in their arrow alone and are compared byte for byte, so a change to the
// toggle's text has to be made here as well. The collapsed one is also the text the layout table
// expects at the start.
const std::string COLLAPSED_TOGGLE = "▶ Advanced Settings — Apply to Selected Videos";
const std::string EXPANDED_TOGGLE = "▼ Advanced Settings — Apply to Selected Videos";

// What the tests of the main window check, on the fixture they need.
template <class Fixture>
class MainWindowChecks : public Fixture {
protected:
    // The content frame is a child of the outer canvas, so widget paths in it start with both
    // names: at("controls") gives ".outer_canvas.outer.controls". A change in that nesting needs
    // changing here, and in the few tests that spell out ".outer_canvas".
    const std::string content = ".outer_canvas.outer";
    std::string at(const std::string& relative) { return content + "." + relative; }

    // Checks state and colours together, because the window sets its own background and foreground
    // for a button that cannot be pressed. The disabled foreground is the same in both cases: Tk
    // keeps it as a separate option and draws with it only in the disabled state. The this-> is
    // needed since cget comes from a base class that depends on the template parameter.
    void expect_action_button_look(const std::string& button, bool enabled) {
        EXPECT_EQ(this->cget(button, "-state"), enabled ? "normal" : "disabled") << button;
        EXPECT_EQ(this->cget(button, "-background"), enabled ? "#ffffff" : "#e6e6e6") << button;
        EXPECT_EQ(this->cget(button, "-foreground"), enabled ? "#222222" : "#999999") << button;
        EXPECT_EQ(this->cget(button, "-disabledforeground"), "#999999") << button;
    }
};

class MainWindowTest : public MainWindowChecks<fixtures::AppTest> {};

// The window while a batch runs: a video that converts with an FFmpeg that waits until it is let go.
class MainWindowBatchTest : public MainWindowChecks<fixtures::QueueTest> {
protected:
    // The override has to call the queue fixture's own SetUp, since GoogleTest runs just the most
    // derived one. The fake ffprobe is put in place before a test adds its first video.
    void SetUp() override {
        QueueTest::SetUp();
        use_fake_ffprobe();
    }
    ItemView add_video(const std::string& name) { return add_videos({stand_in(name, 1.0)}).at(0); }
};

// Nothing is pressed or added before these checks. Convert is enabled even with an empty queue,
// while Remove Selected is disabled. The progress bar, Cancel button and advanced panel exist
// already but are not laid out, so they are tested for layout and not for existence. The root
// window has no drop binding here, unlike under the setup that turns drag and drop on.
TEST_F(MainWindowTest, StartsInTheDocumentedState) {
    EXPECT_EQ(tk().call("wm", "title", "."), "Trelvane");
    EXPECT_EQ(window().status_var().get(), "Select one or more videos to begin.");
    EXPECT_EQ(window().queue_count_var().get(), "0 videos");
    EXPECT_EQ(window().queue_status_var().get(), "Total 0 videos.");
    EXPECT_EQ(window().output_folder_var().get(), "No output folder selected");
    EXPECT_EQ(cget(window().warning_label(), "-text"), "");
    EXPECT_FALSE(window().select_all_var().get_bool());
    expect_action_button_look(window().remove_button(), false);
    EXPECT_EQ(cget(window().remove_button(), "-text"), "Remove Selected");
    expect_action_button_look(window().convert_button(), true);
    EXPECT_FALSE(is_laid_out(window().progress()));
    EXPECT_FALSE(is_laid_out(window().cancel_button()));
    EXPECT_FALSE(is_laid_out(window().advanced_frame()));
    EXPECT_FALSE(window().advanced_expanded());
    EXPECT_EQ(cget(window().advanced_toggle(), "-text"), COLLAPSED_TOGGLE);
    EXPECT_EQ(cget(at("upload_area.hint"), "-text"), "Choose one or more videos.");
    EXPECT_EQ(tk().call("bind", ".", "<<Drop>>"), "");
    EXPECT_THAT(dialogs.calls(), IsEmpty());

    // The other panel variables start at the defaults of the audio options.
    EXPECT_EQ(window().volume_value_var().get(), "100%");
    EXPECT_FALSE(window().fade_in_enabled_var().get_bool());
    EXPECT_FALSE(window().fade_out_enabled_var().get_bool());
    // The durations hold their default of 2 although both fades are switched off, so turning a
    // fade on starts from a usable value.
    EXPECT_EQ(window().fade_in_duration_var().get(), "2");
    EXPECT_EQ(window().fade_out_duration_var().get(), "2");
    EXPECT_FALSE(window().reverse_audio_var().get_bool());
}

// Records the window-manager requests, which a test display without a window manager does not
// reflect back.
class WindowManagerRequestsTest : public MainWindowTest {
protected:
    // Puts a recording procedure in front of Tk's wm command. The original has to be renamed
    // first, or the new procedure would replace it and have nothing to forward to. Each call is
    // appended as one list element without the command's name, so "wm withdraw ." is recorded as
    // "withdraw .". The {*} spreads the arguments again, so the real command gets them as separate
    // words and its result is passed back.
    void prepare_interpreter(tk::Interp& interp) override {
        interp.eval(
            "rename wm ::recorded_wm\n"
            "proc wm {args} {lappend ::wm_requests $args; ::recorded_wm {*}$args}\n"
            "set ::wm_requests {}");
    }
    // Splits the Tcl list into one string per request, in the order they were made. The arguments
    // compared in the test are simple words, so a request reads as those words joined by single
    // spaces.
    std::vector<std::string> requests() { return tk::split_list(tk().get_var("wm_requests")); }
};

// A position is an index into the recorded requests, and a request that was not made gets the
// list's size. That is why the test first asserts that deiconify was found: with its index known
// to be real, "withdraw comes before it" also proves that withdraw was recorded.
TEST_F(WindowManagerRequestsTest, WindowIsShownOnTopOnlyForItsFirstMoments) {
    const std::vector<std::string> at_start = requests();
    auto position = [&](const std::string& request) {
        return std::find(at_start.begin(), at_start.end(), request) - at_start.begin();
    };
    ASSERT_LT(position("deiconify ."), static_cast<long>(at_start.size()));
    EXPECT_LT(position("withdraw ."), position("deiconify ."));
    EXPECT_LT(position("deiconify ."), position("attributes . -topmost 1"));

    // A moment later (how long after the start the test looks depends on the machine's load)
    // the window is taken off the top again.
    std::vector<std::string> now;
    // The predicate stores its latest snapshot in the outer variable, so the comparison after the
    // wait looks at the very list in which the request was found.
    EXPECT_TRUE(pump_until([&] {
        now = requests();
        return std::find(now.begin(), now.end(), "attributes . -topmost 0") != now.end();
    }));
    // Both iterators point into the same vector, so comparing them compares the order of the
    // requests. Had the window never been put on top, the first would be end() and the check would
    // fail, so this proves presence as well as order.
    EXPECT_LT(std::find(now.begin(), now.end(), "attributes . -topmost 1"),
              std::find(now.begin(), now.end(), "attributes . -topmost 0"));
    EXPECT_EQ(tk().call("winfo", "ismapped", "."), "1");
}

// What the window manager and the desktop read off the window: the icon in every size built in,
// largest first.
TEST_F(MainWindowTest, ShowsTheApplicationIconToTheDesktop) {
    // xprop finds its window by title on the display, so the window must be mapped before the tool
    // is run. The run is limited to ten seconds, and what it printed is attached to each failure.
    ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "ismapped", ".") == "1"; }));
    const CapturedRun properties =
        run_captured({"/usr/bin/xprop", "-name", "Trelvane", "_NET_WM_ICON"}, std::chrono::seconds(10));
    ASSERT_EQ(properties.exit_status, 0) << properties.output;

    // xprop prints a heading for each image in the property, and the expression takes width and
    // height from it: "Icon (48 x 48)" becomes "48x48". The order of the matches is the order of
    // the images in the property, so the list below checks the order as well as the sizes. Text
    // and expression are named variables because the iterator refers to both while it runs.
    std::vector<std::string> sizes;
    const std::regex icon_size(R"(Icon \((\d+) x (\d+)\))");
    for (auto match = std::sregex_iterator(properties.output.begin(), properties.output.end(), icon_size);
         match != std::sregex_iterator(); ++match) {
        sizes.push_back((*match)[1].str() + "x" + (*match)[2].str());
    }
    EXPECT_THAT(sizes, ElementsAre("128x128", "64x64", "48x48", "32x32", "16x16")) << properties.output;
}

// One row of the layout table. Just the options and packing entries that are listed get compared,
// so an empty map means "not checked here" and does not claim that the widget is unpacked. Values
// are the text Tk returns: "4 14" for -pady is 4 pixels above and 14 below.
struct WidgetSpec {
    std::string path;  // relative to the content frame, or absolute when it starts with "."
    std::string widget_class;
    std::map<std::string, std::string> options;
    std::map<std::string, std::string> packing;
};

TEST_F(MainWindowTest, LaysOutEveryWidgetInOrderWithItsOptions) {
    const std::vector<WidgetSpec> widgets = {
        {".outer_canvas",
         "Canvas",
         {{"-highlightthickness", "0"}, {"-borderwidth", "0"}},
         {{"-side", "left"}, {"-fill", "both"}, {"-expand", "1"}}},
        // Packed beside the canvas only while the content does not fit (real_screen_test.cpp).
        {".outer_scrollbar", "TScrollbar", {{"-orient", "vertical"}}, {}},
        {".outer_canvas.outer", "TFrame", {{"-padding", "18"}}, {}},
        {"heading",
         "TLabel",
         {{"-text", "Trelvane"}, {"-font", "TkDefaultFont 20 bold"}},
         {{"-anchor", "w"}}},
        {"introduction",
         "TLabel",
         {{"-text",
           "Convert MP4, MKV, AVI and MOV videos to MP3. Multiple videos can be queued and converted "
           "sequentially."}},
         {{"-anchor", "w"}, {"-fill", "x"}, {"-pady", "4 14"}}},
        {"upload_area",
         "Frame",
         {{"-borderwidth", "1"},
          {"-relief", "solid"},
          {"-highlightthickness", "0"},
          {"-padx", "18"},
          {"-pady", "18"}},
         {{"-fill", "x"}, {"-pady", "0 14"}}},
        {"upload_area.title",
         "Label",
         {{"-text", "Select Videos"}, {"-font", "TkDefaultFont 15 bold"}},
         {{"-side", "top"}, {"-anchor", "center"}}},
        {"upload_area.hint", "Label", {}, {{"-fill", "x"}, {"-pady", "5 10"}}},
        {"upload_area.choose_row", "TFrame", {}, {{"-side", "top"}, {"-fill", "none"}}},
        {"upload_area.choose_row.choose_videos", "Button", {{"-text", "Choose Videos"}}, {{"-padx", "5"}}},
        {"upload_area.output_row", "TFrame", {}, {{"-fill", "x"}, {"-pady", "12 0"}}},
        {"upload_area.output_row.output_folder",
         "Button",
         {{"-text", "Output Folder"}},
         {{"-side", "left"}, {"-padx", "0 10"}}},
        {"upload_area.output_row.folder",
         "Label",
         {{"-anchor", "w"}, {"-justify", "left"}, {"-text", "No output folder selected"}},
         {{"-side", "left"}, {"-fill", "x"}, {"-expand", "1"}}},
        {"queue_header", "TFrame", {}, {{"-fill", "x"}, {"-pady", "0 8"}}},
        // The header's halves, like the bottom row's buttons, are placed by the row that flows
        // (ReadingOrderRowsFlowOntoASecondLine).
        {"queue_header.left", "TFrame", {}, {}},
        {"queue_header.left.select_all", "TCheckbutton", {{"-text", "Select All"}}, {{"-side", "left"}}},
        {"queue_header.left.title",
         "TLabel",
         {{"-text", "Video Queue"}, {"-font", "TkDefaultFont 14 bold"}},
         {{"-side", "left"}, {"-padx", "14 0"}}},
        {"queue_header.right", "TFrame", {}, {}},
        {"queue_header.right.count", "TLabel", {}, {{"-side", "left"}, {"-padx", "0 10"}}},
        {"queue_header.right.remove", "Button", {{"-text", "Remove Selected"}}, {{"-side", "left"}}},
        {"queue_summary", "TLabel", {}, {{"-fill", "x"}, {"-pady", "0 8"}}},
        {"queue_container", "TFrame", {}, {{"-fill", "both"}, {"-expand", "1"}, {"-pady", "0 12"}}},
        {"queue_container.canvas",
         "Canvas",
         {{"-highlightthickness", "0"}, {"-height", "260"}},
         {{"-side", "left"}, {"-fill", "both"}, {"-expand", "1"}}},
        {"queue_container.scrollbar", "TScrollbar", {{"-orient", "vertical"}}, {}},
        {"advanced_section", "TFrame", {}, {{"-fill", "x"}, {"-pady", "0 10"}}},
        {"advanced_section.toggle",
         "Button",
         {{"-text", COLLAPSED_TOGGLE}},
         {{"-fill", "x"}, {"-anchor", "w"}}},
        {"advanced_section.panel", "TLabelframe", {{"-padding", "12"}, {"-text", ""}}, {}},
        {"status_frame", "TFrame", {}, {{"-fill", "x"}, {"-pady", "0 8"}}},
        {"status_frame.status",
         "Label",
         {{"-anchor", "w"}, {"-justify", "left"}, {"-font", "TkDefaultFont 11 bold"}},
         {{"-fill", "x"}}},
        {"status_frame.progress",
         "TProgressbar",
         {{"-orient", "horizontal"}, {"-mode", "determinate"}, {"-maximum", "100"}},
         {}},
        {"warning",
         "Label",
         {{"-text", ""},
          {"-anchor", "w"},
          {"-justify", "left"},
          {"-padx", "10"},
          {"-pady", "8"},
          {"-font", "TkDefaultFont 11 bold"}},
         {{"-fill", "x"}, {"-pady", "0 8"}}},
        {"controls", "TFrame", {}, {{"-fill", "x"}, {"-pady", "0 8"}}},
        {"controls.convert", "Button", {{"-text", "Convert to MP3"}}, {}},
        {"controls.cancel", "Button", {{"-text", "Cancel Current"}, {"-state", "normal"}}, {}},
        {"controls.open_output", "Button", {{"-text", "Open Output Folder"}}, {}},
        {"controls.close", "Button", {{"-text", "Close"}}, {}},
        {"controls.about", "Button", {{"-text", "About"}}, {}},
    };
    // The existence check is fatal because the queries after it would fail on a missing path.
    // Packing values are read with at(), so an expected entry that the widget lacks throws instead
    // of comparing with an empty string. SCOPED_TRACE adds the path to the failures of this pass.
    for (const WidgetSpec& widget : widgets) {
        const std::string path = widget.path.front() == '.' ? widget.path : at(widget.path);
        SCOPED_TRACE(path);
        ASSERT_EQ(tk().call("winfo", "exists", path), "1");
        EXPECT_EQ(tk().call("winfo", "class", path), widget.widget_class);
        for (const auto& [option, value] : widget.options) EXPECT_EQ(cget(path, option), value) << option;
        const auto packing = pack_info(path);
        for (const auto& [option, value] : widget.packing) EXPECT_EQ(packing.at(option), value) << option;
    }

    // For the root only membership is asked, as the scrollbar may be packed there too. For the
    // content frame and the upload area the exact list is compared: pack reports its children in
    // packing order, which for these stacked widgets is the order from top to bottom.
    EXPECT_THAT(pack_slaves("."), ::testing::Contains(".outer_canvas"));
    EXPECT_THAT(pack_slaves(content),
                ElementsAre(at("heading"), at("introduction"), at("upload_area"), at("queue_header"),
                            at("queue_summary"), at("queue_container"), at("advanced_section"),
                            at("status_frame"), at("warning"), at("controls")));
    EXPECT_THAT(pack_slaves(at("upload_area")),
                ElementsAre(at("upload_area.title"), at("upload_area.hint"), at("upload_area.choose_row"),
                            at("upload_area.output_row")));

    // The outer canvas shows the content frame as a window item at the top left; the queue
    // canvas holds nothing until cards are built.
    EXPECT_EQ(tk().call(".outer_canvas", "itemcget", window().outer_window(), "-window"), content);
    EXPECT_EQ(tk().call(".outer_canvas", "coords", window().outer_window()), "0.0 0.0");
    EXPECT_EQ(tk().call(".outer_canvas", "itemcget", window().outer_window(), "-anchor"), "nw");
    EXPECT_EQ(tk().call(window().queue_canvas(), "find", "all"), "");

    // The variables shown by the labels and check button are the application's.
    EXPECT_EQ(cget(window().main_status_label(), "-textvariable"), window().status_var().name());
    EXPECT_EQ(cget(at("queue_header.right.count"), "-textvariable"), window().queue_count_var().name());
    EXPECT_EQ(cget(at("queue_summary"), "-textvariable"), window().queue_status_var().name());
    EXPECT_EQ(cget(window().select_all_checkbutton(), "-variable"), window().select_all_var().name());
}

// The look is checked before, during and after the batch, so a button that stays disabled once the
// batch has ended fails as surely as one that is never disabled. The added video gives the batch
// something to convert.
TEST_F(MainWindowBatchTest, ConvertButtonIsDisabledExactlyWhileABatchRuns) {
    add_video("clip.mp4");
    expect_action_button_look(window().convert_button(), true);
    hold_batch();
    expect_action_button_look(window().convert_button(), false);
    finish_held_batch();
    expect_action_button_look(window().convert_button(), true);
}

TEST_F(MainWindowBatchTest, AdvancedSectionOpensAndClosesButNotDuringABatch) {
    // Each batch converts a video of its own: the other one is left unselected.
    const ItemView first = add_video("first.mp4");
    // Clicking the second card's box unselects it, so the first batch takes the first video alone.
    // The second is kept for the later batch, which needs a video that has not been converted.
    const ItemView second = add_video("second.mp4");
    click(card_widgets(second).selection_box);

    tk().call(window().advanced_toggle(), "invoke");
    EXPECT_TRUE(window().advanced_expanded());
    EXPECT_EQ(cget(window().advanced_toggle(), "-text"), EXPANDED_TOGGLE);
    const auto packing = pack_info(window().advanced_frame());
    EXPECT_EQ(packing.at("-in"), window().advanced_section());
    EXPECT_EQ(packing.at("-fill"), "x");
    EXPECT_EQ(packing.at("-pady"), "4 0");
    EXPECT_THAT(pack_slaves(window().advanced_section()),
                ElementsAre(window().advanced_toggle(), window().advanced_frame()));
    // Opening the panel makes the content taller. The scroll region must again equal the bounding
    // box of what the canvas holds, or the lower part of the window could not be scrolled to.
    EXPECT_EQ(cget(".outer_canvas", "-scrollregion"), tk().call(".outer_canvas", "bbox", "all"));

    // The toggle is tried in a batch twice, once with the panel open and once with it closed. One
    // try would not tell "the press is ignored" from "a batch forces the panel into one state".
    // The press between the batches shows that the toggle works again afterwards.
    hold_batch();
    tk().call(window().advanced_toggle(), "invoke");
    EXPECT_TRUE(window().advanced_expanded());
    EXPECT_EQ(cget(window().advanced_toggle(), "-text"), EXPANDED_TOGGLE);
    EXPECT_TRUE(is_laid_out(window().advanced_frame()));

    finish_held_batch();
    tk().call(window().advanced_toggle(), "invoke");
    EXPECT_FALSE(window().advanced_expanded());
    EXPECT_EQ(cget(window().advanced_toggle(), "-text"), COLLAPSED_TOGGLE);
    EXPECT_FALSE(is_laid_out(window().advanced_frame()));

    // Swaps the selection: the converted first video is taken out and the second one put in. The
    // assertions stop the test here if the clicks did not do so, because the next batch would then
    // run on the wrong video.
    click(card_widgets(first).selection_box);
    click(card_widgets(second).selection_box);
    ASSERT_FALSE(first->selected);
    ASSERT_TRUE(second->selected);
    hold_batch();
    tk().call(window().advanced_toggle(), "invoke");
    EXPECT_FALSE(window().advanced_expanded());
    EXPECT_FALSE(is_laid_out(window().advanced_frame()));
    finish_held_batch();
}

// The same check runs when idle and during a batch. It expects exactly one recorded dialog both
// times, so it relies on the first About box no longer being in the record at the second press. A
// failed ASSERT inside the lambda leaves the lambda and not the test.
TEST_F(MainWindowBatchTest, AboutBoxShowsNameVersionAndDescriptionAtAnyTime) {
    auto expect_about_box = [&] {
        ASSERT_EQ(dialogs.calls().size(), 1u);
        const fixtures::DialogCall& call = dialogs.calls().front();
        EXPECT_EQ(call.command, "tk_messageBox");
        EXPECT_EQ(call.title(), "About Trelvane");
        EXPECT_EQ(call.message(),
                  "Trelvane\n\nVersion 2.2\n\nConvert MP4, MKV, AVI and MOV videos to MP3 audio.");
        EXPECT_EQ(call.icon(), "info");
        EXPECT_EQ(call.type(), "ok");
        EXPECT_EQ(call.parent(), ".");
    };
    tk().call(window().about_button(), "invoke");
    expect_about_box();

    add_video("clip.mp4");
    hold_batch();
    tk().call(window().about_button(), "invoke");
    expect_about_box();
    finish_held_batch();
}

// The answer is set before the request, because the dialog is answered while the request is being
// handled. The first request comes from the window's own close button and the second from the
// Close button in the row. The count of two shows that the second route asks as well, and that the
// record grows from one dialog to the next.
TEST_F(MainWindowTest, ClosingAsksFirstAndOnlyYesClosesTheWindow) {
    dialogs.answer("no");
    press_window_close_button();
    ASSERT_EQ(dialogs.calls().size(), 1u);
    const fixtures::DialogCall& question = dialogs.calls().front();
    EXPECT_EQ(question.title(), "Close Application");
    EXPECT_EQ(question.message(), "Are you sure you want to close the application?");
    EXPECT_EQ(question.type(), "yesno");
    EXPECT_EQ(question.parent(), ".");
    EXPECT_TRUE(app_running());

    dialogs.answer("yes");
    tk().call(window().close_button(), "invoke");
    EXPECT_EQ(dialogs.calls().size(), 2u);
    EXPECT_FALSE(app_running());
}

// Closing during a batch waits for FFmpeg to stop; until the window goes, a close asks nothing.
TEST_F(MainWindowBatchTest, CloseRequestsWhileClosingAreIgnored) {
    // The question during a batch has its own title. The record is cleared after it, so that the
    // later empty checks speak of the repeated requests alone. Tk ignores invoke on a disabled
    // button, but the window's close button does not pass through that widget, so the application
    // has to ignore this route by itself. The window is still there after both requests and goes
    // once events have been pumped.
    add_video("clip.mp4");
    hold_batch();
    dialogs.answer("yes");
    tk().call(window().close_button(), "invoke");
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls().front().title(), "Conversion in Progress");
    dialogs.clear();

    EXPECT_EQ(cget(window().close_button(), "-state"), "disabled");
    press_window_close_button();
    tk().call(window().close_button(), "invoke");
    EXPECT_THAT(dialogs.calls(), IsEmpty());
    EXPECT_TRUE(app_running());
    EXPECT_TRUE(pump_until([&] { return !app_running(); })) << "the close goes on once FFmpeg has stopped";
    EXPECT_THAT(dialogs.calls(), IsEmpty());
}

TEST_F(MainWindowTest, ScrollAreasFollowTheWidthOfTheirCanvasAndTheSizeOfTheirContent) {
    tk().call("wm", "geometry", ".", "1000x650");
    // True when the canvas's window item is as wide as the canvas and the scroll region is the box
    // around its contents. The empty queue needs a check of its own because a canvas without items
    // has no bounding box: at a width of 900 its region is expected to be "0 0 900 8".
    auto in_step = [&](const std::string& canvas, const std::string& item) {
        return tk().call(canvas, "itemcget", item, "-width") == tk().call("winfo", "width", canvas) &&
               cget(canvas, "-scrollregion") == tk().call(canvas, "bbox", "all");
    };
    // The empty queue's scroll region spans the canvas's width and the list's padding.
    auto queue_in_step = [&] {
        return cget(window().queue_canvas(), "-scrollregion") ==
               "0 0 " + tk().call("winfo", "width", window().queue_canvas()) + " 8";
    };
    EXPECT_TRUE(pump_until([&] {
        return tk().call("winfo", "width", ".") == "1000" &&
               in_step(window().outer_canvas(), window().outer_window()) && queue_in_step();
    }));
    // The status label must not ask for more width than it has, or its text would be cut off.
    EXPECT_LE(std::stoi(tk().call("winfo", "reqwidth", window().main_status_label())),
              std::stoi(tk().call("winfo", "width", window().main_status_label())));
}

TEST_F(MainWindowTest, TextsWrapAtTheWidthTheyGetAtMostAtTheirDesignLength) {
    // The label's text width: its width less its borders and padding, left and right.
    const auto text_width = [&](const std::string& label) {
        // Tk's width counts the borders, so both sides are taken off: a plain label 700 wide with
        // a border of 0, no highlight and a padding of 10 leaves 680. The two widget classes need
        // separate branches because a themed label takes its border from its style. An unset style
        // border is read back as empty text, which std::stoi would throw on, so it counts as 0.
        int width = std::stoi(tk().call("winfo", "width", label));
        if (tk().call("winfo", "class", label) == "Label") {
            for (const char* option : {"-borderwidth", "-highlightthickness", "-padx"})
                width -= 2 * std::stoi(cget(label, option));
        } else {
            // A themed label without padding of its own: its style's border.
            const std::string border = tk().call("ttk::style", "lookup", "TLabel", "-borderwidth");
            width -= 2 * (border.empty() ? 0 : std::stoi(border));
        }
        return width;
    };
    const std::vector<std::pair<std::string, int>> labels{
        {window().main_status_label(), 920}, {window().warning_label(), 920},
        {at("introduction"), 920},           {at("queue_summary"), 920},
        {at("upload_area.hint"), 900},       {at("upload_area.output_row.folder"), 820}};
    // Idle tasks are flushed first so that pending layout is done before the two values are
    // compared. With a design length of 920, a text width of 1040 must give 920 and one of 640
    // must give 640.
    const auto wraps_at_its_width = [&](const std::string& label, int design) {
        tk().call("update", "idletasks");
        return std::stoi(cget(label, "-wraplength")) == std::min(design, text_width(label));
    };
    // Wide: the design's lengths where the labels have the room.
    ASSERT_NO_FATAL_FAILURE(resize_window(1100));
    for (const auto& [label, design] : labels)
        EXPECT_TRUE(pump_until([&] { return wraps_at_its_width(label, design); })) << label;
    // The check in the loop would also pass if the label were narrower than its design length.
    // This line makes sure that the wide window really reaches the limit of 920.
    EXPECT_EQ(cget(window().main_status_label(), "-wraplength"), "920");

    // Narrow: the width the labels get, which a fixed length would have cut.
    ASSERT_NO_FATAL_FAILURE(resize_window(700));
    const int canvas_width = std::stoi(tk().call("winfo", "width", window().outer_canvas()));
    EXPECT_EQ(tk().call(".outer_canvas", "itemcget", window().outer_window(), "-width"),
              std::to_string(canvas_width));
    for (const auto& [label, design] : labels) {
        EXPECT_TRUE(pump_until([&] { return wraps_at_its_width(label, design); })) << label;
        // Strictly below the design length, so the narrow window is known to test the case in
        // which the label's own width decides.
        EXPECT_LT(std::stoi(cget(label, "-wraplength")), design) << label;
    }
    // A long text is wrapped, not cut.
    tk().call(window().warning_label(), "configure", "-text",
              std::string(40, 'W') + " " + std::string(40, 'W'));
    // Tk works out a label's requested size and its layout in idle time. Without this flush the
    // widths read next could still belong to the empty text.
    tk().call("update", "idletasks");
    EXPECT_LE(std::stoi(tk().call("winfo", "reqwidth", window().warning_label())),
              std::stoi(tk().call("winfo", "width", window().warning_label())));
}

// The buttons, in the order they read: by line, then from left to right.
std::vector<std::string> reading_order(tk::Interp& tk, const std::vector<std::string>& widgets) {
    // Leaves out widgets that are not mapped and sorts the others by the pair of y and x, so a
    // button at (y 0, x 400) comes before one at (y 36, x 0). Positions are relative to the
    // parent, so the widgets passed in must share one. Buttons on a line must also have the same
    // y, as a difference of one pixel counts before x does.
    std::vector<std::string> shown;
    for (const std::string& widget : widgets) {
        if (tk.call("winfo", "ismapped", widget) == "1") shown.push_back(widget);
    }
    std::ranges::sort(shown, [&](const std::string& a, const std::string& b) {
        const auto place = [&](const std::string& w) {
            return std::pair{std::stoi(tk.call("winfo", "y", w)), std::stoi(tk.call("winfo", "x", w))};
        };
        return place(a) < place(b);
    });
    return shown;
}

TEST_F(MainWindowBatchTest, TheBottomRowReadsAndTabsLeftToRightAndFlowsAtAnyWidth) {
    // The list names Cancel Current too, although it is hidden while idle: reading_order drops it
    // until a batch shows it, so one list serves both states.
    const std::vector<std::string> row{window().convert_button(), window().cancel_button(),
                                       window().about_button(), window().close_button(),
                                       window().open_output_button()};
    for (int width : {1100, 700}) {
        SCOPED_TRACE(width);
        // A fatal failure inside a helper ends just that helper. The wrapper makes it end the test
        // too, so nothing is measured in a window of the wrong size.
        ASSERT_NO_FATAL_FAILURE(resize_window(width));
        tk().call("update", "idletasks");
        EXPECT_THAT(reading_order(tk(), row),
                    ElementsAre(window().convert_button(), window().about_button(), window().close_button(),
                                window().open_output_button()));
        // Tab follows: from Convert through the row, left to right.
        EXPECT_EQ(tk().call("tk_focusNext", window().convert_button()), window().about_button());
        // tk_focusNext follows the order of the widgets in Tk's window tree, not their places on
        // the screen, and skips those that are not viewable. Placing the buttons in another order
        // without changing that tree would break these lines while the reading order still passed.
        EXPECT_EQ(tk().call("tk_focusNext", window().about_button()), window().close_button());
        EXPECT_EQ(tk().call("tk_focusNext", window().close_button()), window().open_output_button());
        // Inside the row and the window, side by side.
        const int row_width = std::stoi(tk().call("winfo", "width", at("controls")));
        for (const std::string& button : reading_order(tk(), row)) {
            EXPECT_GE(std::stoi(tk().call("winfo", "x", button)), 0) << button;
            EXPECT_LE(
                std::stoi(tk().call("winfo", "x", button)) + std::stoi(tk().call("winfo", "width", button)),
                row_width)
                << button;
        }
        // The queue header's halves likewise.
        const std::string left = at("queue_header.left");
        const std::string right = at("queue_header.right");
        EXPECT_LE(std::stoi(tk().call("winfo", "x", left)) + std::stoi(tk().call("winfo", "width", left)),
                  std::stoi(tk().call("winfo", "x", right)));
        EXPECT_EQ(std::stoi(tk().call("winfo", "x", right)) + std::stoi(tk().call("winfo", "width", right)),
                  std::stoi(tk().call("winfo", "width", at("queue_header"))))
            << "the count and Remove stand at the right";
    }
    // During a batch Cancel Current stands right of Convert.
    add_video("clip.mp4");
    // The window still has the width of the loop's last pass, 700, so Cancel Current is checked in
    // the narrower layout. Idle tasks are flushed after the start and the end of the batch,
    // because the button is shown and hidden through the layout.
    hold_batch();
    tk().call("update", "idletasks");
    EXPECT_THAT(reading_order(tk(), row),
                ElementsAre(window().convert_button(), window().cancel_button(), window().about_button(),
                            window().close_button(), window().open_output_button()));
    finish_held_batch();
    tk().call("update", "idletasks");
    EXPECT_EQ(tk().call("winfo", "ismapped", window().cancel_button()), "0");
}

class WindowsRulesTest : public MainWindowTest {
protected:
    // Starts the application here with a changed setup. The platform has to be set before start(),
    // since the minimum size and first geometry checked below belong to the window as it is built.
    void SetUp() override {
        TrelvaneSetup setup = fixtures::default_setup();
        setup.platform = Platform::windows;
        start(std::move(setup));
    }
};

TEST_F(WindowsRulesTest, WindowTouchesTheTopEdgeAndWrapsNarrower) {
    EXPECT_EQ(tk().call("wm", "minsize", "."), "660 460");
    const int screen_width = std::stoi(tk().call("winfo", "screenwidth", "."));
    const int screen_height = std::stoi(tk().call("winfo", "screenheight", "."));
    // The formula gives position, width and a first height, and the test then raises that height
    // to fit the content. With a formula height of 650 and content of 760, a screen 768 high gives
    // 760 and one 700 high gives 700. The content height swaps the queue canvas's current height
    // for its least one: 800 requested with a canvas of 300 gives 800 - 300 + 260 = 760.
    WindowGeometry expected = compute_window_geometry(Platform::windows, screen_width, screen_height);
    ASSERT_EQ(expected.y, 0);
    ASSERT_TRUE(pump_until([&] { return tk().call("winfo", "ismapped", ".") == "1"; }));
    // As tall as the whole content where the screen has room: the queue list at its least height.
    const int content_height = std::stoi(tk().call("winfo", "reqheight", window().outer())) -
                               std::stoi(tk().call("winfo", "height", window().queue_canvas())) + 260;
    // Without a window manager there is no frame: the whole screen's height.
    expected.height = std::max(expected.height, std::min(content_height, screen_height));
    EXPECT_EQ(tk().call("wm", "geometry", "."), geometry_text(expected));

    ASSERT_NO_FATAL_FAILURE(resize_window(900));
    // The status text has a shorter design length under these rules: 700, where the tests on the
    // default setup expect 920.
    EXPECT_EQ(cget(window().main_status_label(), "-wraplength"), "700");
}

TEST_F(MainWindowTest, WindowIsCentredAndAtLeastTheMinimumSizeElsewhere) {
    EXPECT_EQ(tk().call("wm", "minsize", "."), "660 620");
    const int screen_width = std::stoi(tk().call("winfo", "screenwidth", "."));
    const int screen_height = std::stoi(tk().call("winfo", "screenheight", "."));
    const WindowGeometry formula = compute_window_geometry(Platform::other, screen_width, screen_height);
    // As tall as the whole content where the screen has room: the queue list at its least height.
    const int content_height = std::stoi(tk().call("winfo", "reqheight", window().outer())) -
                               std::stoi(tk().call("winfo", "height", window().queue_canvas())) + 260;
    // Width and height are raised to the minimum size, while x and y stay as the formula gave
    // them. Here the content may take the screen's height less 80: with a formula height of 600,
    // content of 760 and a screen of 768, the result is max(600, 620, 688) = 688. The wait is
    // needed because the window's real size follows the request through events.
    auto placed = [&] {
        return std::stoi(tk().call("winfo", "width", ".")) == std::max(formula.width, 660) &&
               std::stoi(tk().call("winfo", "height", ".")) ==
                   std::max({formula.height, 620, std::min(content_height, screen_height - 80)}) &&
               std::stoi(tk().call("winfo", "x", ".")) == formula.x &&
               std::stoi(tk().call("winfo", "y", ".")) == formula.y;
    };
    EXPECT_TRUE(pump_until(placed)) << tk().call("wm", "geometry", ".");
}

class DragAndDropTest : public MainWindowTest {
protected:
    void SetUp() override {
        TrelvaneSetup setup = fixtures::default_setup();
        setup.drag_drop_available = true;
        start(std::move(setup));
    }

    // What tkdnd gets back from a binding of `target` when the source proposes `action`.
    std::string run_binding(const std::string& target, const std::string& event, const std::string& action) {
        // Does by hand what tkdnd does when it fires an event: it replaces the placeholders in the
        // bound script and evaluates the result. The action is quoted as a list element, so an
        // empty one becomes {} and remains an argument instead of vanishing from the command. %D,
        // the dropped data, is always empty here. The outer list keeps the four parts of the map
        // apart despite that quoting.
        std::string script = tk().call("bind", target, event);
        return tk().eval(
            tk().call("string", "map", tk::list_text({"%A", tk::list_text({action}), "%D", "{}"}), script));
    }
};

TEST_F(DragAndDropTest, EveryAreaAcceptsDroppedFiles) {
    EXPECT_TRUE(window().drag_drop_available());
    EXPECT_EQ(cget(at("upload_area.hint"), "-text"), "Choose one or more videos or drag & drop them here.");
    for (const std::string& target : {std::string("."), window().outer_canvas(), window().upload_area(),
                                      window().queue_canvas(), window().advanced_frame()}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(tk().call("bind", target, "<<DropTargetTypes>>"), "text/uri-list");
        for (const char* event : {"<<DropEnter>>", "<<DropPosition>>", "<<DropLeave>>", "<<Drop>>"}) {
            EXPECT_NE(tk().call("bind", target, event), "") << event;
        }
        // The binding's result is the action offered back to the source. A proposed action is
        // returned unchanged and an empty one becomes "copy", both on entering and on moving.
        // Leaving returns nothing, whatever was proposed.
        EXPECT_EQ(run_binding(target, "<<DropEnter>>", "ask"), "ask");
        EXPECT_EQ(run_binding(target, "<<DropEnter>>", ""), "copy");
        EXPECT_EQ(run_binding(target, "<<DropPosition>>", "move"), "move");
        EXPECT_EQ(run_binding(target, "<<DropPosition>>", ""), "copy");
        EXPECT_EQ(run_binding(target, "<<DropLeave>>", "copy"), "");
    }
}

// tkdnd refuses the upload area: the other targets keep their registration and start-up goes on.
class RefusedDropTargetTest : public DragAndDropTest {
protected:
    // tkdnd is loaded first so that its command exists to be renamed, and so that a later request
    // for the package finds it loaded and does not define the command anew over this one. The
    // pattern matches paths that end in upload_area, so that window alone raises the error and
    // others go on to the real command.
    void prepare_interpreter(tk::Interp& interp) override {
        interp.call("package", "require", "tkdnd");
        interp.eval(
            "rename tkdnd::drop_target ::tkdnd::registering_drop_target\n"
            "proc tkdnd::drop_target {command window args} {\n"
            "    if {[string match *upload_area $window]} {error \"cannot register $window\"}\n"
            "    ::tkdnd::registering_drop_target $command $window {*}$args\n"
            "}");
    }
};

// The missing binding on the upload area shows that the refusal took effect. The bindings on the
// root and the queue canvas show that it stayed confined to that one target, and the empty record
// shows that the user was not told.
TEST_F(RefusedDropTargetTest, ARefusedTargetIsLeftOutSilently) {
    EXPECT_TRUE(app_running());
    EXPECT_NE(tk().call("bind", ".", "<<Drop>>"), "");
    EXPECT_NE(tk().call("bind", window().queue_canvas(), "<<Drop>>"), "");
    EXPECT_EQ(tk().call("bind", window().upload_area(), "<<Drop>>"), "");
    EXPECT_THAT(dialogs.calls(), IsEmpty());
}

// Uses no fixture, because the earlier bindings must be in the interpreter before the application
// is built on it. The counter is captured by reference and declared before the application, so it
// outlives the interpreter handed over to it.
TEST(ApplicationBindingsTest, GlobalBindingsAddToWhatIsBoundAlready) {
    auto interp = tk::Interp::create();
    int earlier_clicks = 0;
    std::string earlier = interp->create_action("earlier", [&] { ++earlier_clicks; });
    interp->bind("all", "<ButtonPress-1>", earlier);
    interp->bind("all", "<MouseWheel>", earlier);
    // The reference is taken before the pointer is moved away. Afterwards interp is empty, and the
    // interpreter can be reached only through this name while the application holds it.
    tk::Interp& bound = *interp;
    const Trelvane app(std::move(interp), fixtures::default_setup());
    for (const char* event : {"<ButtonPress-1>", "<MouseWheel>"}) {
        // The earlier command must still stand at the start of the script, so the application's
        // own part was appended. A plain bind would have replaced it.
        EXPECT_THAT(bound.call("bind", "all", event), ::testing::StartsWith(earlier)) << event;
    }
    // Buttons 4 and 5 are how X11 reports wheel steps, so they are bound next to the MouseWheel
    // event. Nothing was bound to them earlier, so any script there is the application's.
    for (const char* event : {"<Button-4>", "<Button-5>"}) EXPECT_NE(bound.call("bind", "all", event), "");
    EXPECT_THAT(bound.call("bind", "all", "<ButtonPress-1>"), ::testing::HasSubstr("%X %Y"));
}

}  // namespace
}  // namespace trelvane
