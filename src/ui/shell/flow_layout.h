#pragma once

// What every part lays its widgets out with, so that the window flows at any width and density:
// labels whose text wraps at the width they really get, and rows whose items go on a further line
// when the width runs out. Sizes given here are sizes at 96 dpi; the window's density scales them.
// Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "ui/common/window_context.h"

namespace trelvane {

// The wrap length of a label `label_width` pixels wide that keeps `insets` of them for its borders
// and padding: the width left to its text, at most `design_wraplength` (0: no limit), at least 1.
// Absent while the label is not laid out yet (a width of 1 or less).
std::optional<int> fitted_wraplength(int label_width, int insets, int design_wraplength);

// From now on the label's text wraps at the width the label gets, and follows it when the label
// widens or narrows; `design_wraplength` (at 96 dpi; 0: none) is the widest it wraps at, and its
// wrap length until it is first laid out. A classic or themed label.
void wrap_to_width(const WindowContext& window, const std::string& label, int design_wraplength);

// Sets a vertical scroll bar to the view a scrollable widget reports through its -yscrollcommand
// (`first`, `last`), and shows the scroll bar only while part of the content lies outside the view:
// packed at the right, before `beside`, which takes the width the scroll bar leaves.
void show_scroll_bar_when_needed(tk::Interp& tk, const std::string& scrollbar, const std::string& beside,
                                 const std::string& first, const std::string& last);

// Makes the command wrap_to_width binds to. Called once, by the shell, before any part is built.
void install_layout_commands(tk::Interp& tk);

// One item of a flowing row, as the row lays it out: its size, and how it stands among the others.
struct FlowBox {
    int width = 0;
    int height = 0;
    // Items at the end are put flush right on their line; the others from the left. A line may hold
    // both: the end items then follow the others after a gap as wide as the line leaves.
    bool at_end = false;
    // Starts a line and stands alone on it.
    bool own_line = false;
    // Takes the width its line leaves.
    bool expand = false;
    // Space before and after the item where it has a neighbour on its line; none at a line's ends.
    int pad_before = 0;
    int pad_after = 0;
};
struct FlowPlace {
    int x = 0;
    int y = 0;
    int width = 0;

    bool operator==(const FlowPlace&) const = default;
};
struct FlowArrangement {
    std::vector<FlowPlace> places;
    // The height the lines take, and the least width that shows every item whole.
    int height = 0;
    int least_width = 0;
};
// Puts the boxes on lines of `width` in their order, a line breaking before the first box that
// would not fit whole; `line_gap` lies between two lines. Each box stands in the middle of its
// line's height. A box wider than the row has a line of its own and the row's width.
FlowArrangement arrange_flow(const std::vector<FlowBox>& boxes, int width, int line_gap);

// A frame whose items stand side by side in their order and flow onto further lines where the
// frame's width does not hold them all; the frame asks for the height its lines take. The items are
// widgets inside the frame's parent (often the frame's own children); each keeps its own size, but
// for an expanding item. Tab walks items in the stacking order of their parent, so items are made,
// or raised, in reading order.
class FlowRow {
public:
    struct Item {
        std::string widget;
        bool at_end = false;
        bool own_line = false;
        bool expand = false;
        // At 96 dpi.
        int pad_before = 0;
        int pad_after = 0;
    };

    // `frame` exists already and is placed by its parent; `line_gap` is at 96 dpi.
    FlowRow(const WindowContext& window, std::string frame, int line_gap = 6);
    FlowRow(const FlowRow&) = delete;
    FlowRow& operator=(const FlowRow&) = delete;

    const std::string& frame() const { return frame_; }
    // Appends an item at the end of the reading order, shown or kept back for show().
    void add(const Item& item, bool shown = true);
    // Adds the item before `next` in the reading order.
    void insert_before(const std::string& next, const Item& item, bool shown = true);
    void show(const std::string& widget, bool shown);
    bool shown(const std::string& widget) const;
    // Lays the items out for the frame's current width at once (it follows by itself when the
    // frame or an item changes size).
    void arrange();

private:
    struct Entry {
        Item item;
        bool shown = true;
        std::optional<FlowPlace> placed;
    };
    void watch(const std::string& widget);
    void arrange_when_idle();

    const WindowContext& window_;
    std::string frame_;
    int line_gap_;
    std::vector<Entry> entries_;
    std::string arrange_command_;
    bool arrange_pending_ = false;
    int frame_height_ = -1;
    int frame_width_ = -1;
};

}  // namespace trelvane
