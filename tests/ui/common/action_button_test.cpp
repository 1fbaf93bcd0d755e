// The action buttons' look follows their state, and a button with its focus ring has the size of
// one without.

#include "ui/common/action_button.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tk/interp.h"

namespace trelvane {
namespace {

class ActionButtonTest : public ::testing::Test {
protected:
    std::unique_ptr<tk::Interp> interp = tk::Interp::create();
    tk::Interp& tk = *interp;
    // The sizes at 96 dpi, as the tests' displays have.
    const WindowContext window{tk, Platform::other, 1.0};
    const std::string command = tk.create_action("nothing", [] {});

    std::string cget(const std::string& widget, const std::string& option) {
        return tk.call(widget, "cget", option);
    }
    void expect_look(const std::string& button, bool enabled) {
        EXPECT_EQ(cget(button, "-state"), enabled ? "normal" : "disabled") << button;
        EXPECT_EQ(cget(button, "-background"), enabled ? "#ffffff" : "#e6e6e6") << button;
        EXPECT_EQ(cget(button, "-foreground"), enabled ? "#222222" : "#999999") << button;
        EXPECT_EQ(cget(button, "-disabledforeground"), "#999999") << button;
    }
};

TEST_F(ActionButtonTest, LooksEnabledOnlyInTheNormalState) {
    const std::string enabled = create_action_button(window, ".", "probe", "Probe", command);
    expect_look(enabled, true);
    EXPECT_EQ(cget(enabled, "-activebackground"), "#f2f2f2");
    EXPECT_EQ(cget(enabled, "-activeforeground"), "#222222");
    EXPECT_EQ(cget(enabled, "-relief"), "raised");
    EXPECT_EQ(cget(enabled, "-borderwidth"), "1");
    EXPECT_EQ(tk.call("winfo", "manager", enabled), "");

    const std::string disabled = create_action_button(
        window, ".", "off", "Off", command, ControlState::disabled, {"-width", "12", "-anchor", "w"});
    expect_look(disabled, false);
    EXPECT_EQ(cget(disabled, "-width"), "12");
    EXPECT_EQ(cget(disabled, "-anchor"), "w");

    set_action_button_state(tk, enabled, ControlState::disabled);
    expect_look(enabled, false);
    set_action_button_state(tk, enabled, ControlState::enabled);
    expect_look(enabled, true);
}

// A focus ring in the colour of the surroundings, which shows only with the focus; the padding
// makes room for it, so the button has the size of one without a ring.
TEST_F(ActionButtonTest, HasAFocusRingThatTakesNoRoom) {
    const std::string button = create_action_button(window, ".", "probe", "Probe", command);
    EXPECT_EQ(cget(button, "-highlightthickness"), "2");
    EXPECT_EQ(cget(button, "-highlightbackground"), cget(".", "-background"));
    EXPECT_NE(cget(button, "-highlightcolor"), cget(".", "-background"));
    EXPECT_EQ(cget(button, "-padx"), "8");
    EXPECT_EQ(cget(button, "-pady"), "1");
    tk.call("button", ".ringless", "-text", "Probe", "-borderwidth", 1, "-highlightthickness", 0, "-padx", 10,
            "-pady", 3);
    for (const char* size : {"reqwidth", "reqheight"}) {
        EXPECT_EQ(tk.call("winfo", size, button), tk.call("winfo", size, ".ringless")) << size;
    }
}

// At twice the density every size doubles, the ring included.
TEST_F(ActionButtonTest, SizesGrowWithTheDensity) {
    const WindowContext dense{tk, Platform::other, 2.0};
    const std::string button = create_action_button(dense, ".", "dense", "Probe", command);
    EXPECT_EQ(cget(button, "-highlightthickness"), "4");
    EXPECT_EQ(cget(button, "-borderwidth"), "2");
    EXPECT_EQ(cget(button, "-padx"), "16");
    EXPECT_EQ(cget(button, "-pady"), "2");
}

}  // namespace
}  // namespace trelvane
