// Labels that wrap at the width they get, and rows that flow onto further lines.

#include "ui/shell/flow_layout.h"

#include <algorithm>
#include <climits>

#include "tk/interp.h"
#include "tk/numbers.h"
#include "ui/common/widget_queries.h"

namespace trelvane {
namespace {

constexpr std::string_view WRAP_COMMAND = "trelvane_fit_wraplength";

int pixels(tk::Interp& tk, const std::string& widget, const std::string& distance) {
    if (distance.empty()) return 0;
    return tk.call_int("winfo", "pixels", widget, distance);
}

// What a label keeps of its width for borders and padding, left and right together.
int horizontal_insets(tk::Interp& tk, const std::string& label) {
    if (tk.call("winfo", "class", label) == "Label") {
        int inset = 0;
        for (const char* option : {"-borderwidth", "-highlightthickness", "-padx"})
            inset += pixels(tk, label, tk.call(label, "cget", option));
        return 2 * inset;
    }
    // A themed label: its own padding, else its style's, and its style's border. Padding is
    // "left ?top? ?right? ?bottom?", the right side defaulting to the left.
    std::string style = tk.call(label, "cget", "-style");
    if (style.empty()) style = tk.call("winfo", "class", label);
    std::vector<std::string> padding = tk.call_list(label, "cget", "-padding");
    if (padding.empty()) padding = tk.call_list("ttk::style", "lookup", style, "-padding");
    int inset = 0;
    if (!padding.empty()) {
        inset += pixels(tk, label, padding[0]);
        inset += pixels(tk, label, padding.size() >= 3 ? padding[2] : padding[0]);
    }
    const std::string border = tk.call("ttk::style", "lookup", style, "-borderwidth");
    if (!border.empty()) inset += 2 * pixels(tk, label, border);
    return inset;
}

void fit_wraplength(tk::Interp& tk, const std::string& label, int design_wraplength) {
    if (!window_exists(tk, label)) return;
    const int width = tk.call_int("winfo", "width", label);
    const std::optional<int> wrap = fitted_wraplength(width, horizontal_insets(tk, label), design_wraplength);
    if (!wrap) return;
    // A themed label without a wrap length gives an empty text.
    if (tk.call(label, "cget", "-wraplength") != std::to_string(*wrap))
        tk.call(label, "configure", "-wraplength", *wrap);
    // Whatever the theme adds that was not counted above: the text gives way by as much.
    const int excess = tk.call_int("winfo", "reqwidth", label) - width;
    if (excess > 0 && *wrap - excess >= 1) tk.call(label, "configure", "-wraplength", *wrap - excess);
}

}  // namespace

std::optional<int> fitted_wraplength(int label_width, int insets, int design_wraplength) {
    if (label_width <= 1) return std::nullopt;
    const int text_width = label_width - insets;
    const int wrap = design_wraplength > 0 ? std::min(design_wraplength, text_width) : text_width;
    return std::max(1, wrap);
}

void install_layout_commands(tk::Interp& tk) {
    tk.define_command(std::string(WRAP_COMMAND), [&tk](const tk::Args& args) {
        try {
            fit_wraplength(tk, args.at(0), tk::read_int(args.at(1), "a label's design wrap length"));
        } catch (const tk::TclError&) {
            // The label went with its card or the window: nothing is left to wrap.
        }
        return tk::Reply();
    });
}

void wrap_to_width(const WindowContext& window, const std::string& label, int design_wraplength) {
    const int cap = design_wraplength > 0 ? window.scaled(design_wraplength) : 0;
    if (cap > 0) window.tk.call(label, "configure", "-wraplength", cap);
    window.tk.bind(label, "<Configure>", std::string(WRAP_COMMAND), {"%W", std::to_string(cap)},
                   tk::BindMode::add);
}

void show_scroll_bar_when_needed(tk::Interp& tk, const std::string& scrollbar, const std::string& beside,
                                 const std::string& first, const std::string& last) {
    tk.call(scrollbar, "set", first, last);
    const bool needed = tk::read_double(first, "a view's first fraction") > 0.0 ||
                        tk::read_double(last, "a view's last fraction") < 1.0;
    const bool shown = !tk.call("winfo", "manager", scrollbar).empty();
    // Hiding the bar widens the view, which only makes the content shorter, and showing it narrows
    // the view, which only makes it taller: neither brings the other back.
    if (needed && !shown) {
        tk.call("pack", scrollbar, "-side", "right", "-fill", "y", "-before", beside);
    } else if (!needed && shown) {
        tk.call("pack", "forget", scrollbar);
    }
}

FlowArrangement arrange_flow(const std::vector<FlowBox>& boxes, int width, int line_gap) {
    FlowArrangement result;
    result.places.resize(boxes.size());
    for (const FlowBox& box : boxes) result.least_width = std::max(result.least_width, box.width);

    // The lines, as ranges of boxes.
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::size_t start = 0;
    int used = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const FlowBox& box = boxes[i];
        const bool line_empty = i == start;
        const int needed = line_empty ? box.width : boxes[i - 1].pad_after + box.pad_before + box.width;
        const bool breaks = !line_empty && (box.own_line || boxes[i - 1].own_line || used + needed > width);
        if (breaks) {
            lines.emplace_back(start, i);
            start = i;
            used = box.width;
        } else {
            used += needed;
        }
    }
    if (start < boxes.size()) lines.emplace_back(start, boxes.size());

    int top = 0;
    for (const auto& [first, last] : lines) {
        int line_height = 0;
        for (std::size_t i = first; i < last; ++i) line_height = std::max(line_height, boxes[i].height);
        // The width of the boxes with the gaps between them, and what the line leaves.
        int content = 0;
        for (std::size_t i = first; i < last; ++i) {
            content += std::min(boxes[i].width, width);
            if (i > first) content += boxes[i - 1].pad_after + boxes[i].pad_before;
        }
        const int spare = std::max(0, width - content);
        std::vector<int> widths;
        bool expanded = false;
        for (std::size_t i = first; i < last; ++i) {
            int box_width = std::min(boxes[i].width, width);
            if (boxes[i].expand && !expanded) {
                box_width += spare;
                expanded = true;
            }
            widths.push_back(box_width);
        }
        // The end items from the right edge, the others from the left.
        std::size_t first_end = last;
        for (std::size_t i = first; i < last; ++i) {
            if (boxes[i].at_end && !expanded) {
                first_end = i;
                break;
            }
        }
        int x = 0;
        for (std::size_t i = first; i < first_end; ++i) {
            if (i > first) x += boxes[i - 1].pad_after + boxes[i].pad_before;
            result.places[i] = {x, 0, widths[i - first]};
            x += widths[i - first];
        }
        x = width;
        for (std::size_t i = last; i-- > first_end;) {
            if (i + 1 < last) x -= boxes[i].pad_after + boxes[i + 1].pad_before;
            x -= widths[i - first];
            result.places[i] = {std::max(0, x), 0, widths[i - first]};
        }
        for (std::size_t i = first; i < last; ++i)
            result.places[i].y = top + (line_height - boxes[i].height) / 2;
        top += line_height + line_gap;
    }
    result.height = lines.empty() ? 0 : top - line_gap;
    return result;
}

FlowRow::FlowRow(const WindowContext& window, std::string frame, int line_gap)
    : window_(window), frame_(std::move(frame)), line_gap_(line_gap) {
    tk::Interp& tk = window_.tk;
    arrange_command_ = tk.create_action("arrange_flow", [this] {
        try {
            arrange();
        } catch (const tk::TclError&) {
            // The row went with the window.
        }
    });
    // The frame's new width lays the row out at once; an item's new size when Tk is next idle,
    // once every item of the change has its size.
    tk.bind(frame_, "<Configure>", arrange_command_, {}, tk::BindMode::add);
}

void FlowRow::watch(const std::string& widget) {
    tk::Interp& tk = window_.tk;
    tk.bind(widget, "<Configure>", tk.create_action("arrange_flow_later", [this] { arrange_when_idle(); }),
            {}, tk::BindMode::add);
}

void FlowRow::add(const Item& item, bool shown) {
    entries_.push_back(Entry{item, shown, std::nullopt});
    watch(item.widget);
    arrange();
}

void FlowRow::insert_before(const std::string& next, const Item& item, bool shown) {
    const auto found =
        std::ranges::find(entries_, next, [](const Entry& entry) { return entry.item.widget; });
    entries_.insert(found, Entry{item, shown, std::nullopt});
    watch(item.widget);
    arrange();
}

void FlowRow::show(const std::string& widget, bool shown) {
    const auto found =
        std::ranges::find(entries_, widget, [](const Entry& entry) { return entry.item.widget; });
    if (found == entries_.end() || found->shown == shown) return;
    found->shown = shown;
    arrange();
}

bool FlowRow::shown(const std::string& widget) const {
    const auto found =
        std::ranges::find(entries_, widget, [](const Entry& entry) { return entry.item.widget; });
    return found != entries_.end() && found->shown;
}

void FlowRow::arrange_when_idle() {
    if (arrange_pending_) return;
    arrange_pending_ = true;
    window_.tk.call("after", "idle", arrange_command_);
}

void FlowRow::arrange() {
    arrange_pending_ = false;
    tk::Interp& tk = window_.tk;
    std::vector<FlowBox> boxes;
    std::vector<Entry*> shown_entries;
    for (Entry& entry : entries_) {
        if (!entry.shown) {
            if (entry.placed) tk.call("place", "forget", entry.item.widget);
            entry.placed.reset();
            continue;
        }
        boxes.push_back(FlowBox{tk.call_int("winfo", "reqwidth", entry.item.widget),
                                tk.call_int("winfo", "reqheight", entry.item.widget), entry.item.at_end,
                                entry.item.own_line, entry.item.expand, window_.scaled(entry.item.pad_before),
                                window_.scaled(entry.item.pad_after)});
        shown_entries.push_back(&entry);
    }
    // Before the frame is first laid out, it asks for the height of one line.
    const int frame_width = tk.call_int("winfo", "width", frame_);
    const FlowArrangement arrangement =
        arrange_flow(boxes, frame_width > 1 ? frame_width : INT_MAX / 2, window_.scaled(line_gap_));
    for (std::size_t i = 0; i < shown_entries.size(); ++i) {
        Entry& entry = *shown_entries[i];
        const FlowPlace& place = arrangement.places[i];
        if (entry.placed == place) continue;
        // Only an expanding item, or one wider than the row, is given its width: the others keep
        // following their requested width.
        const bool sized = entry.item.expand || place.width != boxes[i].width;
        tk.call("place", entry.item.widget, "-in", frame_, "-x", place.x, "-y", place.y, "-width",
                sized ? std::to_string(place.width) : std::string());
        entry.placed = place;
    }
    if (arrangement.height != frame_height_ || arrangement.least_width != frame_width_) {
        frame_height_ = arrangement.height;
        frame_width_ = arrangement.least_width;
        tk.call(frame_, "configure", "-height", std::max(1, frame_height_), "-width",
                std::max(1, frame_width_));
    }
}

}  // namespace trelvane
