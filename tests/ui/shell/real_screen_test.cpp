// The window on common, small and dense screens, each case in a virtual display of its own with a
// window manager that frames the window as a desktop does: the window and its frame lie inside the
// work area, at first and maximized; every label shows its whole text and every control lies
// whole inside the visible part of the window, where a click reaches it; the scroll bar shows only
// when the content does not fit; and the queue list takes the height the window gives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "fixtures/queue_fixture.h"
#include "fixtures/real_input.h"
#include "fixtures/virtual_display.h"
#include "presets/preset_file.h"
#include "tk/interp.h"
#include "tk/screen.h"

namespace trelvane {
namespace {

using fixtures::ItemView;
using fixtures::ScreenSpec;

// A screen, and the width a user gives the window on it, frame included (0: as the window opens).
struct ScreenCase {
    ScreenSpec screen;
    int outer_width = 0;
};

std::string case_name(const ScreenCase& c) {
    return std::to_string(c.screen.width) + "x" + std::to_string(c.screen.height) + "_" +
           std::to_string(c.screen.dpi) + "dpi" +
           (c.outer_width > 0 ? "_window" + std::to_string(c.outer_width) : "");
}

void PrintTo(const ScreenCase& c, std::ostream* out) { *out << case_name(c); }

// Half of a 1366-pixel laptop screen, frame included: the narrowest window the desktop's halves ask
// for.
constexpr int HALF_LAPTOP_WIDTH = 683;

class RealScreenTest : public fixtures::QueueTest, public ::testing::WithParamInterface<ScreenCase> {
protected:
    // With a preset file holding one preset, so that Delete Preset can be enabled.
    TrelvaneSetup initial_setup() override {
        TrelvaneSetup setup = QueueTest::initial_setup();
        setup.preset_file = folder / "settings" / "presets.json";
        PresetMap presets;
        AudioOptions loud;
        loud.volume = 150;
        presets.insert_or_assign("Loud", loud);
        save_presets(*setup.preset_file, presets);
        return setup;
    }

    void SetUp() override {
        ScreenSpec screen = GetParam().screen;
        screen.window_manager = true;
        display = std::make_unique<fixtures::VirtualDisplay>(screen);
        ASSERT_TRUE(display->started());
        QueueTest::SetUp();
        input = std::make_unique<fixtures::XInput>(tk());
        ASSERT_TRUE(
            pump_until([&] { return tk().call("winfo", "viewable", window().convert_button()) == "1"; }));
        // The window manager tells the frame once it has framed the window.
        ASSERT_TRUE(pump_until([&] { return tk::frame_extents(tk(), ".").has_value(); }));
        if (GetParam().outer_width > 0) {
            ASSERT_NO_FATAL_FAILURE(resize_frame_to(GetParam().outer_width));
        }
    }

    void TearDown() override {
        QueueTest::TearDown();
        input.reset();
        display.reset();
    }

    int number(const std::string& query, const std::string& widget) {
        return std::stoi(tk().call("winfo", query, widget));
    }

    tk::FrameExtents frame() { return tk::frame_extents(tk(), ".").value_or(tk::FrameExtents{}); }

    // As a user drags the window's edge: the window manager is asked for the new size.
    void resize_frame_to(int outer_width) {
        const tk::FrameExtents extents = frame();
        const int width = outer_width - extents.left - extents.right;
        input->xdotool({"search", "--name", "^Trelvane$", "windowsize", "%1", std::to_string(width),
                        tk().call("winfo", "height", ".")});
        ASSERT_TRUE(pump_until([&] { return number("width", ".") == width; })) << number("width", ".");
        settle();
    }

    // Lets every layout that follows a change run: the rows flow and the texts wrap in turns.
    void settle() {
        pump_for(std::chrono::milliseconds(300));
        tk().call("update", "idletasks");
    }

    // What every case shows: a converted video's card with its saved notice, a second video's card
    // with its time fields, the warning line about the converted one, and the advanced panel open.
    void show_everything() {
        use_fake_ffprobe();
        item = add_videos(
                   {stand_in("An interview recorded on the first day of the long summer festival.mp4", 10.0)})
                   .at(0);
        settle_cards();
        ASSERT_NO_FATAL_FAILURE(convert_selected());
        ASSERT_EQ(item->status, ItemStatus::complete);
        ASSERT_TRUE(item->output_saved);
        section_item = add_videos({stand_in("clip.mp4", 10.0)}).at(0);
        settle_cards();
        click(card_widgets(section_item).section.radio);
        ASSERT_EQ(section_item->conversion_type, ConversionType::section);
        settle_cards();
        ASSERT_THAT(cget(window().warning_label(), "-text"),
                    ::testing::StartsWith("1 completed video is selected."));
        tk().call(window().advanced_toggle(), "invoke");
        settle();
    }

    // Every widget inside `parent` that belongs to its window, parents before children.
    std::vector<std::string> widgets_under(const std::string& parent) {
        std::vector<std::string> all;
        for (const std::string& child : tk().call_list("winfo", "children", parent)) {
            if (tk().call("winfo", "toplevel", child) != tk().call("winfo", "toplevel", parent)) continue;
            all.push_back(child);
            for (const std::string& below : widgets_under(child)) all.push_back(below);
        }
        return all;
    }

    // The controls a user clicks.
    std::vector<std::string> controls() {
        const CardWidgets parts = card_widgets(item);
        const CardWidgets section_parts = card_widgets(section_item);
        return {window().choose_videos_button(),
                window().output_folder_button(),
                window().select_all_checkbutton(),
                window().remove_button(),
                parts.selection_box,
                parts.full_video.radio,
                parts.section.radio,
                section_parts.selection_box,
                section_parts.start_entry,
                section_parts.end_entry,
                window().advanced_toggle(),
                window().bitrate_combo(),
                window().sample_rate_combo(),
                window().volume_scale(),
                window().fade_in_check(),
                window().fade_in_entry(),
                window().fade_out_check(),
                window().fade_out_entry(),
                window().reverse_audio_check(),
                window().preset_combo(),
                window().save_preset_button(),
                window().delete_preset_button(),
                window().reset_options_button(),
                window().convert_button(),
                window().about_button(),
                window().close_button(),
                window().open_output_button()};
    }

    // The part of the screen where the window shows its content: the outer canvas's view, and for
    // a card's control the queue list's view within it.
    struct Rectangle {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
    };
    Rectangle on_screen(const std::string& widget) {
        const int left = number("rootx", widget);
        const int top = number("rooty", widget);
        return {left, top, left + number("width", widget), top + number("height", widget)};
    }
    Rectangle view_of(const std::string& control) {
        Rectangle view = on_screen(window().outer_canvas());
        if (control.starts_with(window().queue_canvas() + ".")) {
            const Rectangle list = on_screen(window().queue_canvas());
            view = {std::max(view.left, list.left), std::max(view.top, list.top),
                    std::min(view.right, list.right), std::min(view.bottom, list.bottom)};
        }
        return view;
    }
    bool inside(const Rectangle& inner, const Rectangle& outer) {
        return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
               inner.bottom <= outer.bottom;
    }
    bool in_view(const std::string& control) {
        tk().call("update", "idletasks");
        return inside(on_screen(control), view_of(control));
    }

    std::unique_ptr<fixtures::VirtualDisplay> display;
    std::unique_ptr<fixtures::XInput> input;
    ItemView item;
    ItemView section_item;
};

TEST_P(RealScreenTest, TheWindowAndItsFrameLieInsideTheWorkAreaAtFirstAndMaximized) {
    const tk::ScreenArea area = tk::work_area(tk());
    const auto frame_inside = [&] {
        const tk::FrameExtents extents = frame();
        const Rectangle outer{number("rootx", ".") - extents.left, number("rooty", ".") - extents.top,
                              number("rootx", ".") + number("width", ".") + extents.right,
                              number("rooty", ".") + number("height", ".") + extents.bottom};
        return inside(outer, {area.x, area.y, area.x + area.width, area.y + area.height});
    };
    const tk::FrameExtents extents = frame();
    EXPECT_GT(extents.top, 0) << "the window manager draws a title bar";
    EXPECT_TRUE(frame_inside()) << tk().call("wm", "geometry", ".");
    // The minimum size leaves room for the frame, so that the window manager can maximize it.
    const std::vector<std::string> minimum = tk().call_list("wm", "minsize", ".");
    EXPECT_LE(std::stoi(minimum.at(0)) + extents.left + extents.right, area.width);
    EXPECT_LE(std::stoi(minimum.at(1)) + extents.top + extents.bottom, area.height);
    if (GetParam().screen.dpi == 96) {
        // Half a 1366-pixel screen holds the narrowest window, frame included.
        EXPECT_LE(std::stoi(minimum.at(0)) + extents.left + extents.right, HALF_LAPTOP_WIDTH);
    }

    // A double click on the title bar maximizes the window.
    const int width = number("width", ".");
    const int height = number("height", ".");
    input->xdotool({"mousemove", std::to_string(number("rootx", ".") + width / 2),
                    std::to_string(number("rooty", ".") - extents.top / 2), "click", "--repeat", "2",
                    "--delay", "80", "1"});
    ASSERT_TRUE(pump_until([&] { return number("width", ".") != width || number("height", ".") != height; }))
        << "the window was not maximized";
    settle();
    EXPECT_TRUE(frame_inside()) << tk().call("wm", "geometry", ".");
}

TEST_P(RealScreenTest, EveryLabelShowsItsWholeTextAndNoControlIsNarrowerThanItAsksToBe) {
    ASSERT_NO_FATAL_FAILURE(show_everything());
    // The texts and controls shown, with the list at its top and at its bottom.
    const auto check_shown_widgets = [&] {
        int labels = 0;
        for (const std::string& widget : widgets_under(".")) {
            const std::string widget_class = tk().call("winfo", "class", widget);
            static const std::set<std::string> SHOWING_TEXT{"Label",        "TLabel",       "Button",
                                                            "TCheckbutton", "TRadiobutton", "TCombobox",
                                                            "TEntry",       "TSpinbox"};
            if (!SHOWING_TEXT.contains(widget_class) || tk().call("winfo", "ismapped", widget) != "1")
                continue;
            if (widget_class == "Label" || widget_class == "TLabel") ++labels;
            EXPECT_LE(number("reqwidth", widget), number("width", widget)) << widget << " " << widget_class;
            EXPECT_LE(number("reqheight", widget), number("height", widget)) << widget << " " << widget_class;
        }
        return labels;
    };
    // The heading, the introduction, the notice, the warning, the card's name and status among them.
    EXPECT_GE(check_shown_widgets(), 20);
    for (const std::string& label : {card_widgets(item).saved_notice_text, window().warning_label(),
                                     card_widgets(item).file_name, card_widgets(item).status})
        EXPECT_EQ(tk().call("winfo", "ismapped", label), "1") << label;
    tk().call(window().queue_canvas(), "yview", "moveto", 1);
    settle();
    EXPECT_GE(check_shown_widgets(), 20);
    EXPECT_EQ(tk().call("winfo", "ismapped", card_widgets(section_item).start_entry), "1");
}

TEST_P(RealScreenTest, EveryControlLiesWholeInTheVisiblePartOfTheWindowAndTakesAClickThere) {
    ASSERT_NO_FATAL_FAILURE(show_everything());
    // A user preset shown, so that Delete Preset takes clicks (again before its own click, as the
    // clicks on the panel's controls before it change what the panel shows).
    const auto show_user_preset = [&] {
        tk().call(window().preset_combo(), "set", "Loud");
        tk().call("event", "generate", window().preset_combo(), "<<ComboboxSelected>>");
        if (!pump_until([&] { return !window().presets_busy(); })) return false;
        settle();
        return cget(window().delete_preset_button(), "-state") == "normal";
    };
    ASSERT_TRUE(show_user_preset());
    // A click shows in a list, and does none of the control's work, which would open boxes or
    // change what the window shows.
    tk().call("set", "::clicked", "");
    for (const std::string& control : controls()) {
        const std::string control_class = tk().call("winfo", "class", control);
        if (control_class == "Button" || control_class == "TCheckbutton" || control_class == "TRadiobutton") {
            tk().call(control, "configure", "-command", tk::list_text({"lappend", "::clicked", control}));
        } else {
            if (control_class == "TScale") tk().call(control, "configure", "-command", "");
            tk().call("bind", control, "<ButtonPress-1>", tk::list_text({"lappend", "::clicked", control}));
        }
    }
    // The wheel over the content's margin scrolls the whole window.
    const auto margin_point = [&] {
        return fixtures::ScreenPoint{
            number("rootx", window().outer_canvas()) + 4,
            number("rooty", window().outer_canvas()) + number("height", window().outer_canvas()) / 2};
    };
    for (const std::string& control : controls()) {
        SCOPED_TRACE(control);
        if (control == window().delete_preset_button()) {
            ASSERT_TRUE(show_user_preset());
        }
        tk().call(window().outer_canvas(), "yview", "moveto", 0);
        tk().call(window().queue_canvas(), "yview", "moveto", 0);
        settle();
        const bool on_card = control.starts_with(window().queue_canvas() + ".");
        // The window first, far enough to show the control, or the list holding it.
        const std::string shown_first = on_card ? window().queue_canvas() : control;
        for (int notch = 0; notch < 60 && !inside(on_screen(shown_first), on_screen(window().outer_canvas()));
             ++notch)
            input->wheel(margin_point(), 5);
        // Then the list, with the wheel over the visible part of the control's card (between the
        // cards it would scroll the window).
        const std::string card_path =
            on_card ? control.substr(0, control.find('.', window().queue_canvas().size() + 1))
                    : std::string();
        for (int notch = 0; on_card && notch < 60 && !in_view(control); ++notch) {
            const Rectangle list = on_screen(window().queue_canvas());
            const Rectangle card = on_screen(card_path);
            const int top = std::max(list.top, card.top);
            const int bottom = std::min(list.bottom, card.bottom);
            input->wheel({card.left + 10, (top + bottom) / 2}, 5);
        }
        ASSERT_TRUE(in_view(control))
            << on_screen(control).top << " " << view_of(control).top << " " << on_screen(control).bottom
            << " " << view_of(control).bottom << " " << tk().call(window().queue_canvas(), "yview");
        const Rectangle view = view_of(control);
        const Rectangle place = on_screen(control);
        EXPECT_LE(place.right, view.right) << "past the right edge of the visible part";
        EXPECT_LE(view.right, number("rootx", ".") + number("width", "."));
        const fixtures::ScreenPoint centre = fixtures::centre_of(tk(), control);
        input->click(centre);
        EXPECT_THAT(tk().call_list("set", "::clicked"), ::testing::Contains(control));
        // A drop-down list opened by the click closes again.
        if (tk().call("winfo", "class", control) == "TCombobox") input->key("Escape");
        tk().call("set", "::clicked", "");
    }
}

TEST_P(RealScreenTest, TheScrollBarShowsOnlyWhileTheContentDoesNotFit) {
    const auto shown_as_needed = [&] {
        tk().call("update", "idletasks");
        const bool fits = number("reqheight", window().outer()) <= number("height", window().outer_canvas());
        return (tk().call("winfo", "ismapped", window().outer_scrollbar()) == "1") == !fits;
    };
    settle();
    EXPECT_TRUE(shown_as_needed());
    ASSERT_NO_FATAL_FAILURE(show_everything());
    EXPECT_TRUE(pump_until(shown_as_needed));
    // Closing the panel gives back its height.
    tk().call(window().advanced_toggle(), "invoke");
    EXPECT_TRUE(pump_until(shown_as_needed));
    // The content is laid out for the width beside a shown scroll bar, never under it.
    EXPECT_EQ(tk().call(window().outer_canvas(), "itemcget", window().outer_window(), "-width"),
              tk().call("winfo", "width", window().outer_canvas()));
    if (tk().call("winfo", "ismapped", window().outer_scrollbar()) == "1") {
        EXPECT_LE(number("rootx", window().outer_canvas()) + number("width", window().outer_canvas()),
                  number("rootx", window().outer_scrollbar()));
    }
    // The queue's own scroll bar likewise.
    const std::vector<std::string> list_view = tk().call_list(window().queue_canvas(), "yview");
    const bool list_fits = std::stod(list_view.at(0)) <= 0.0 && std::stod(list_view.at(1)) >= 1.0;
    EXPECT_EQ(tk().call("winfo", "ismapped", window().queue_scrollbar()) == "1", !list_fits);
    tk().call(window().queue_canvas(), "yview", "moveto", 0);
    // Once the cards are gone, the list fits again and its scroll bar goes.
    remove_all();
    EXPECT_TRUE(
        pump_until([&] { return tk().call("winfo", "ismapped", window().queue_scrollbar()) == "0"; }));
}

// On screens with room to spare beyond the whole content.
class RealRoomyScreenTest : public RealScreenTest {};

TEST_P(RealRoomyScreenTest, TheQueueListFollowsTheWindowsHeight) {
    const int list_height = number("height", window().queue_canvas());
    const std::vector<std::string> others{window().outer() + ".upload_area",
                                          window().outer() + ".queue_header", window().advanced_section(),
                                          window().outer() + ".controls"};
    std::map<std::string, int> heights;
    for (const std::string& widget : others) heights[widget] = number("height", widget);
    const int width = number("width", ".");
    const int height = number("height", ".");
    const auto resize = [&](int new_height) {
        tk().call("wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(new_height));
        return pump_until([&] { return number("height", ".") == new_height; });
    };

    // Taller: the list takes all of the new room, the rest keeps its size, nothing scrolls.
    ASSERT_TRUE(in_view(window().convert_button()));
    const int taller = height + 200;
    ASSERT_TRUE(resize(taller));
    EXPECT_TRUE(pump_until([&] {
        return number("height", window().queue_canvas()) == list_height + taller - height;
    })) << number("height", window().queue_canvas());
    for (const std::string& widget : others) EXPECT_EQ(number("height", widget), heights[widget]) << widget;
    EXPECT_TRUE(in_view(window().convert_button()));
    EXPECT_EQ(tk().call("winfo", "ismapped", window().outer_scrollbar()), "0");

    // Shorter again: the list gives the room back.
    ASSERT_TRUE(resize(height));
    EXPECT_TRUE(pump_until([&] { return number("height", window().queue_canvas()) == list_height; }))
        << number("height", window().queue_canvas());
}

// With Tk's own file and folder dialogs in place of the scripted ones.
class RealDialogScreenTest : public RealScreenTest {
protected:
    void prepare_interpreter(tk::Interp& interp) override {
        interp.call("interp", "alias", "", "tk_getOpenFile", "", "::tk::dialog::file::", "open");
        interp.call("interp", "alias", "", "tk_chooseDirectory", "", "::tk::dialog::file::chooseDir::");
    }
};

// The list of a file or folder dialog shows about as many rows of names at every density.
TEST_P(RealDialogScreenTest, TheFileAndFolderDialogsShowAsManyRowsAtEveryDensity) {
    for (const auto& [dialog, opener] :
         {std::pair{std::string(".__tk_filedialog"), window().choose_videos_button()},
          std::pair{std::string(".__tk_choosedir"), window().output_folder_button()}}) {
        SCOPED_TRACE(dialog);
        std::optional<double> rows;
        // Measured once the dialog shows, then cancelled with Escape as a user does; the click
        // that opens it returns once it has closed.
        const auto measure_and_cancel = std::make_shared<std::function<void()>>();
        const std::weak_ptr<std::function<void()>> measure_again = measure_and_cancel;
        *measure_and_cancel = [&, measure_again, dialog = dialog] {
            // The list of names: the dialog's only canvas.
            std::string list;
            if (tk().call("winfo", "exists", dialog) == "1") {
                for (const std::string& widget : widgets_under(dialog)) {
                    if (tk().call("winfo", "class", widget) == "Canvas") list = widget;
                }
            }
            if (list.empty() || tk().call("winfo", "viewable", list) != "1") {
                if (const auto measure = measure_again.lock()) tk().after(50, *measure);
                return;
            }
            pump_for(std::chrono::milliseconds(200));
            const int line =
                std::max(16, std::stoi(tk().call("font", "metrics", "TkTextFont", "-linespace")));
            rows = static_cast<double>(number("height", list)) / line;
            input->key("Escape");
        };
        tk().after(50, *measure_and_cancel);
        input->click(fixtures::centre_of(tk(), opener));
        ASSERT_TRUE(pump_until([&] { return rows.has_value(); }));
        // 120 pixels of 15-pixel lines at 96 dpi: about 8 rows; half of them, were the list not
        // scaled, at 192 dpi.
        EXPECT_GE(*rows, 6.0);
        EXPECT_TRUE(pump_until([&] { return tk().call("winfo", "viewable", dialog) != "1"; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, RealScreenTest,
    ::testing::Values(ScreenCase{{800, 600, 96}}, ScreenCase{{1024, 600, 96}}, ScreenCase{{1280, 800, 96}},
                      ScreenCase{{1366, 768, 96}}, ScreenCase{{1366, 768, 144}}, ScreenCase{{1920, 1080, 96}},
                      ScreenCase{{1920, 1080, 144}}, ScreenCase{{1920, 1080, 192}},
                      ScreenCase{{3840, 2160, 192}}, ScreenCase{{1366, 768, 96}, HALF_LAPTOP_WIDTH}),
    [](const ::testing::TestParamInfo<ScreenCase>& info) { return case_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Screens, RealDialogScreenTest,
                         ::testing::Values(ScreenCase{{1280, 800, 96}}, ScreenCase{{1366, 768, 144}},
                                           ScreenCase{{3840, 2160, 192}}),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                             return case_name(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Screens, RealRoomyScreenTest,
                         ::testing::Values(ScreenCase{{1920, 1080, 96}}, ScreenCase{{3840, 2160, 192}}),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) {
                             return case_name(info.param);
                         });

}  // namespace
}  // namespace trelvane
