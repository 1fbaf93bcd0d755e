// The start and end time entries of the section cards: the live check on every key release and
// the commit on any left click.

#include "ui/queue/time_fields.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "model/queue_rules.h"
#include "model/time_text.h"
#include "model/unicode_text.h"
#include "tk/interp.h"
#include "tk/numbers.h"
#include "ui/common/widget_queries.h"
#include "ui/shell/flow_layout.h"

namespace trelvane {
namespace {

constexpr int ENTRY_WIDTH = 18;
// Given before scaling: the label's first wrap length passes through the window's scaling, while
// wrap_to_width receives the bare number.
constexpr int ERROR_WRAPLENGTH = 880;

std::string field_error(std::string_view field, const TimeParseResult& parsed) {
    return std::string(field) + ": " + parsed.error;
}

// A card's two texts as parsed for a check.
struct ParsedRange {
    // Either half may have failed to parse, so `milliseconds` may be dereferenced only once ok()
    // holds for that half.
    TimeParseResult start;
    TimeParseResult end;
};

// The range's own errors once both texts have parsed, in the order both checks share.
std::string range_error(std::int64_t start, std::int64_t end, const std::optional<std::int64_t>& duration) {
    // The first failing test wins, so one message appears at a time. With a duration of 60000, a
    // range of 70000 to 65000 reports the start, although the end is out of bounds too. A bound
    // equal to the duration passes, and without a known duration only the order of the two times
    // is checked.
    if (duration && start > *duration) return std::string(ITEM_ERROR_START_BEYOND_DURATION);
    if (duration && end > *duration) return std::string(ITEM_ERROR_END_BEYOND_DURATION);
    if (start > end) return std::string(ITEM_ERROR_START_AFTER_END);
    if (start == end) return std::string(ITEM_ERROR_EMPTY_RANGE);
    return "";
}

// The live check reports both parse errors before any bound.
std::string live_error(const ParsedRange& range, const std::optional<std::int64_t>& duration) {
    // For a 60000 ms video with a start of 90000 and an unreadable end, this reports the end's
    // parse error, whereas commit_error reports the start beyond the duration.
    if (!range.start.ok()) return field_error("Start Time", range.start);
    if (!range.end.ok()) return field_error("End Time", range.end);
    return range_error(*range.start.milliseconds, *range.end.milliseconds, duration);
}

// The commit reports the start's bound before the end's parse error.
std::string commit_error(const ParsedRange& range, const std::optional<std::int64_t>& duration) {
    if (!range.start.ok()) return field_error("Start Time", range.start);
    const std::int64_t start = *range.start.milliseconds;
    if (duration && start > *duration) return std::string(ITEM_ERROR_START_BEYOND_DURATION);
    if (!range.end.ok()) return field_error("End Time", range.end);
    // The start's bound is tested again inside and has already passed here, so only the end's
    // bound and the order of the two can still fail.
    return range_error(start, *range.end.milliseconds, duration);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace

// The commands created here and in build_time_fields capture `this`, so the object must stay at
// its address while Tk can still call them.
TimeFields::TimeFields(const WindowContext& window, Hooks hooks) : window_(window), hooks_(std::move(hooks)) {
    tk::Interp& tk = window_.tk;
    const std::string left_click = tk.create_command("on_global_left_click", [this](const tk::Args& args) {
        on_global_left_click(tk::read_int(args.at(0), "%X of <ButtonPress-1>"),
                             tk::read_int(args.at(1), "%Y of <ButtonPress-1>"));
        return tk::Reply();
    });
    // The "all" tag reaches clicks on widgets that know nothing of time fields, and add mode keeps
    // whatever else is bound there. %X and %Y are screen coordinates, as the lookup of the widget
    // under the pointer needs.
    tk.bind("all", "<ButtonPress-1>", left_click, {"%X", "%Y"}, tk::BindMode::add);
}

// Matches by item pointer, not by id. The result points into the container, so don't hold it
// across a call that adds or removes records.
TimeFieldRecord* TimeFields::record_of(const QueueItemPtr& item) {
    const auto found = std::ranges::find_if(
        time_field_records, [&](const TimeFieldRecord& record) { return record.item == item; });
    return found == time_field_records.end() ? nullptr : &*found;
}

void TimeFields::build_time_fields(const CardWidgets& widgets, const QueueItemPtr& item, ControlState state) {
    tk::Interp& tk = window_.tk;
    // One command serves the entries of all cards and is created with the first card. The binding
    // passes the item's id and the record is looked up when the key event arrives, so an event for
    // a forgotten record does nothing.
    if (time_validation_command.empty()) {
        time_validation_command = tk.create_command("schedule_time_validation", [this](const tk::Args& args) {
            const std::int64_t item_id = tk::read_int64(args.at(0), "a time field's item");
            for (TimeFieldRecord& record : time_field_records) {
                if (record.item->item_id == item_id) {
                    schedule_time_validation(record);
                    break;
                }
            }
            return tk::Reply();
        });
    }
    if (time_focus_out_command.empty()) {
        // Leaving a field by keyboard (Tab, or a tap that moves the focus without a button press)
        // commits like a click elsewhere. A click that moves the focus has scheduled its commit
        // already, since Tk reports the focus change after the click's bindings.
        time_focus_out_command = tk.create_action("commit_on_focus_out", [this] {
            // No field is excluded here, so the field that gains the focus is committed along with
            // the others.
            if (!hooks_.locked()) schedule_time_commit(std::nullopt);
        });
    }

    // A record may already exist when a card is built. Its variables then supply the new entries,
    // so typed text and the error message survive the rebuild. The entries take their paths from
    // the record but the labels from `widgets`, so both must name the same card.
    TimeFieldRecord* existing = record_of(item);
    if (!existing) {
        // Without an end of its own, an item shows its duration, and 0 while that is unknown too.
        // show_stored_range must derive the end in the same way, or it would see a change where
        // there is none.
        const std::int64_t end_ms = item->end_ms.value_or(item->duration_ms.value_or(0));
        time_field_records.push_back(TimeFieldRecord{
            item, tk::Variable(tk, "time_start", format_time_ms(item->start_ms)),
            tk::Variable(tk, "time_end", format_time_ms(end_ms)), tk::Variable(tk, "time_error", ""),
            widgets.start_entry, widgets.end_entry, item->start_ms, end_ms});
        existing = &time_field_records.back();
    }
    const TimeFieldRecord& record = *existing;
    const std::string state_text{state_option(state)};
    const std::string id = std::to_string(item->item_id);

    tk.call("frame", widgets.time_row);
    tk.call("pack", widgets.time_row, "-fill", "x", "-pady", window_.scaled_pair(0, 6));
    tk.call("ttk::label", widgets.start_label, "-text", "Start Time");
    tk.call("grid", widgets.start_label, "-row", 0, "-column", 0, "-sticky", "w");
    tk.call("ttk::entry", record.start_entry, "-width", ENTRY_WIDTH, "-textvariable", record.start_var.name(),
            "-state", state_text);
    tk.call("grid", record.start_entry, "-row", 0, "-column", 1, "-padx", window_.scaled_pair(8, 18));
    tk.call("ttk::label", widgets.end_label, "-text", "End Time");
    tk.call("grid", widgets.end_label, "-row", 0, "-column", 2);
    tk.call("ttk::entry", record.end_entry, "-width", ENTRY_WIDTH, "-textvariable", record.end_var.name(),
            "-state", state_text);
    tk.call("grid", record.end_entry, "-row", 0, "-column", 3, "-padx", window_.scaled_pair(8, 0));

    tk.call("label", widgets.time_error, "-textvariable", record.error_var.name(), "-anchor", "w", "-justify",
            "left", "-wraplength", window_.scaled(ERROR_WRAPLENGTH), "-font",
            tk::list_text({"TkDefaultFont", 11, "bold"}));
    tk.call("pack", widgets.time_error, "-fill", "x", "-pady", window_.scaled_pair(0, 6));
    wrap_to_width(window_, widgets.time_error, ERROR_WRAPLENGTH);

    for (const std::string& entry : {record.start_entry, record.end_entry}) {
        tk.bind(entry, "<KeyRelease>", time_validation_command, {id});
        tk.bind(entry, "<FocusOut>", time_focus_out_command);
    }
}

// Does nothing for an item without a record. A record alone doesn't prove that its entries exist,
// so call this only while the card is built.
void TimeFields::set_state(const QueueItemPtr& item, ControlState state) {
    const TimeFieldRecord* record = record_of(item);
    if (!record) return;
    window_.tk.call(record->start_entry, "configure", "-state", state_option(state));
    window_.tk.call(record->end_entry, "configure", "-state", state_option(state));
}

void TimeFields::forget(const QueueItemPtr& item) {
    std::erase_if(time_field_records, [&](const TimeFieldRecord& record) { return record.item == item; });
}

// Both collections are pruned separately, because an id can be marked invalid without having a
// record.
void TimeFields::keep_only(const std::unordered_set<std::int64_t>& section_items) {
    std::erase_if(time_field_records, [&](const TimeFieldRecord& record) {
        return !section_items.contains(record.item->item_id);
    });
    std::erase_if(invalid_ranges_, [&](std::int64_t item_id) { return !section_items.contains(item_id); });
}

void TimeFields::show_stored_ranges() {
    for (TimeFieldRecord& record : time_field_records) show_stored_range(record.item);
}

void TimeFields::show_stored_range(const QueueItemPtr& item) {
    TimeFieldRecord* record = record_of(item);
    if (!record) return;
    // A stored range that changed shows in its fields; typed text of an unchanged range stays.
    const std::int64_t end_ms = item->end_ms.value_or(item->duration_ms.value_or(0));
    // Compares stored values with those last shown, never with the typed text. If an item without
    // an end gains a duration of 120000, its end goes from 0 to 120000 and both fields are
    // rewritten.
    if (item->start_ms == record->shown_start_ms && end_ms == record->shown_end_ms) return;
    record->start_var.set(format_time_ms(item->start_ms));
    record->end_var.set(format_time_ms(end_ms));
    record->error_var.set("");
    record->shown_start_ms = item->start_ms;
    record->shown_end_ms = end_ms;
}

// Only failed ranges are remembered, so an item that has not been checked yet counts as valid.
bool TimeFields::range_invalid(const QueueItem& item) const { return invalid_ranges_.contains(item.item_id); }

void TimeFields::set_range_valid(const QueueItem& item, bool valid) {
    if (valid) {
        invalid_ranges_.erase(item.item_id);
    } else {
        invalid_ranges_.insert(item.item_id);
    }
}

// Runs at once, on each key release. It sets only the error text and the invalid mark; the typed
// text and the item's stored range stay untouched until the commit.
void TimeFields::schedule_time_validation(TimeFieldRecord& record) {
    const QueueItem& item = *record.item;
    const ParsedRange range{parse_time_components(record.start_var.get()),
                            parse_time_components(record.end_var.get())};
    const std::string error = live_error(range, item.duration_ms);
    set_range_valid(item, error.empty());
    record.error_var.set(error);
}

void TimeFields::on_global_left_click(int screen_x, int screen_y) {
    if (hooks_.locked()) return;
    std::optional<std::string> excluded;
    if (const std::optional<std::string> widget = _safe_winfo_containing(window_.tk, screen_x, screen_y)) {
        // A click inside a time entry spares that field from the commit, so its text isn't
        // rewritten just as the user starts to edit it. A click anywhere else leaves `excluded`
        // empty and commits everything.
        for (const TimeFieldRecord& record : time_field_records) {
            if (_is_descendant_of(window_.tk, *widget, record.start_entry) ||
                _is_descendant_of(window_.tk, *widget, record.end_entry)) {
                excluded = widget;
                break;
            }
        }
    }
    schedule_time_commit(excluded);
}

void TimeFields::schedule_time_commit(const std::optional<std::string>& excluded_widget) {
    // One commit at a time: a later request before it runs keeps the first one's exclusion.
    if (_time_normalization_scheduled) return;
    _time_normalization_scheduled = true;
    // Waiting for idle lets the click's remaining bindings and the focus change finish first. The
    // lambda copies the excluded path, since the caller's reference is gone by the time it runs.
    window_.tk.after_idle([this, excluded_widget] { normalize_all_pending_time_fields(excluded_widget); });
}

void TimeFields::normalize_all_pending_time_fields(const std::optional<std::string>& excluded_widget) {
    // Cleared before any return; otherwise a commit dropped because of the lock would block all
    // later ones.
    _time_normalization_scheduled = false;
    // Asked again because the lock may have been set between the request and this idle call.
    if (hooks_.locked()) return;

    tk::Interp& tk = window_.tk;
    // Nothing below re-renders the queue, so the records stay those of the cards on screen.
    for (TimeFieldRecord& record : time_field_records) {
        const QueueItemPtr& item = record.item;
        if (!hooks_.queued(item)) continue;
        // The whole record is skipped, so the other field of the same card waits for a later
        // commit as well.
        if (excluded_widget && (_is_descendant_of(tk, *excluded_widget, record.start_entry) ||
                                _is_descendant_of(tk, *excluded_widget, record.end_entry))) {
            continue;
        }

        const std::string start_text = record.start_var.get();
        const std::string end_text = record.end_var.get();
        ParsedRange range{parse_time_components(start_text), parse_time_components(end_text)};
        // A blank end reaches to the end of the video.
        if (is_blank(end_text)) range.end = TimeParseResult{item->duration_ms.value_or(0), {}};
        // Each text that parses is put in standard form even if the range is then rejected; one
        // that doesn't parse stays as typed for the user to correct.
        if (range.start.ok()) record.start_var.set(format_time_ms(*range.start.milliseconds));
        if (range.end.ok()) record.end_var.set(format_time_ms(*range.end.milliseconds));

        const std::string error = commit_error(range, item->duration_ms);
        set_range_valid(*item, error.empty());
        record.error_var.set(error);
        // On an error the item keeps its former stored range.
        if (!error.empty()) continue;

        const std::int64_t start = *range.start.milliseconds;
        const std::int64_t end = *range.end.milliseconds;
        // Must be worked out before the two assignments below, which overwrite the values it
        // compares.
        const bool changed = start != item->start_ms || end != item->end_ms.value_or(0);
        item->start_ms = start;
        item->end_ms = end;
        // Recording the committed range as shown keeps show_stored_range from taking it for an
        // outside change and overwriting text typed since.
        record.shown_start_ms = start;
        record.shown_end_ms = end;
        // Committing an unchanged range leaves the item's status alone, so clicking around the
        // window doesn't discard finished work.
        if (changed && item->status != ItemStatus::ready) {
            invalidate_completed_item(*item);
            clear_status_detail(*item);
        }
    }
    // Called once per pass, even if no range changed or some were rejected. It comes after the
    // loop, so whatever the hook does to the records can't disturb the iteration.
    hooks_.committed();
}

}  // namespace trelvane
