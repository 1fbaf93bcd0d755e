// The look of the themed widgets: their sizes in pixels scaled by the display's density, and a
// ring in the colour of the action buttons' focus ring around whichever of them has the focus.

#include <string>
#include <vector>

#include "tk/interp.h"
#include "ui/common/action_button.h"
#include "ui/shell/shell.h"

namespace trelvane {
namespace {

// An outline drawn in the border colours the style maps: clam's border element, which the default
// theme lacks.
constexpr std::string_view FOCUS_RING_ELEMENT = "Trelvane.focusring";

// The styles of the controls that take the focus. The default theme marks the focus of a check or
// radio button with a faint dotted line, and that of the others not at all.
constexpr std::string_view RINGED_STYLES[] = {"TCheckbutton", "TRadiobutton",      "TCombobox",
                                              "TSpinbox",     "Horizontal.TScale", "TEntry"};

}  // namespace

void Shell::configure_themed_widgets() {
    tk::Interp& tk = window_.tk;
    const auto configure = [&](const std::string& style, const std::vector<std::string>& options) {
        std::vector<std::string> words{"ttk::style", "configure", style};
        words.insert(words.end(), options.begin(), options.end());
        tk.call_words(words);
    };
    const auto px = [this](int pixels) { return std::to_string(window_.scaled(pixels)); };
    const auto scaled = [this](int pixels) { return window_.scaled(pixels); };
    // The theme's own sizes at 96 dpi, which it does not scale itself.
    configure(".", {"-borderwidth", px(1), "-indicatordiameter", px(10), "-indicatormargin",
                    tk::list_text({0, scaled(2), scaled(4), scaled(2)}), "-insertwidth", px(1)});
    for (const char* style : {"TCheckbutton", "TRadiobutton", "TEntry", "TCombobox"})
        configure(style, {"-padding", px(1)});
    configure("TButton", {"-padding", tk::list_text({scaled(3), scaled(3)})});
    configure("TCombobox", {"-arrowsize", px(12)});
    configure("TSpinbox", {"-padding", tk::list_text({scaled(2), 0, scaled(10), 0}), "-arrowsize", px(10)});
    configure("TScrollbar", {"-width", px(12), "-arrowsize", px(12)});
    configure("TScale", {"-sliderlength", px(30), "-sliderthickness", px(15)});
    configure("TProgressbar", {"-thickness", px(15)});
    configure("TLabelframe", {"-borderwidth", px(2)});

    // The ring: drawn in the background colour without the focus, so that nothing moves when the
    // focus comes.
    tk.call("ttk::style", "element", "create", FOCUS_RING_ELEMENT, "from", "clam", "border");
    const std::string background = tk.call("ttk::style", "lookup", ".", "-background");
    const std::string ring_colours = tk::list_text({"focus", BUTTON_FOCUS_RING_COLOR});
    for (const std::string_view style : RINGED_STYLES) {
        const std::string name(style);
        const std::string layout = tk.call("ttk::style", "layout", name);
        tk.call("ttk::style", "layout", name,
                tk::list_text({FOCUS_RING_ELEMENT, "-sticky", "nswe", "-children", layout}));
        configure(name, {"-borderwidth", px(BUTTON_FOCUS_RING_WIDTH), "-relief", "solid", "-bordercolor",
                         background, "-lightcolor", background, "-darkcolor", background});
        tk.call("ttk::style", "map", name, "-bordercolor", ring_colours, "-lightcolor", ring_colours,
                "-darkcolor", ring_colours);
    }
}

}  // namespace trelvane
