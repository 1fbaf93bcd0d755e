// The queue list: one card per video, rebuilt whole after every change, and the refresh of every
// text and state that depends on the queue as a whole.

#include <algorithm>
#include <set>
#include <string>

#include "model/size_text.h"
#include "model/time_text.h"
#include "tk/interp.h"
#include "ui/dialogs.h"
#include "ui/trelvane.h"

namespace trelvane {
namespace {

constexpr std::string_view ALL_COMPLETE_WARNING =
    "All videos are converted and downloaded. Select another conversion range or change advanced audio "
    "settings to continue with the conversion.";
constexpr std::string_view COMPLETE_SELECTED_ADVICE =
    "selected. Deselect them or select another conversion range or change advanced audio settings to enable "
    "conversion";

// The file's size text, or a dash when the file is gone or its size cannot be read.
std::string size_part(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    return error ? "—" : format_bytes(size);
}

std::string details_text(const QueueItem& item) {
    const std::string duration =
        item.duration_ms ? format_time_ms(*item.duration_ms) : std::string("reading duration...");
    return size_part(item.file_path) + " • " + duration;
}

std::string status_text(const QueueItem& item) {
    return item.status_detail.empty() ? item.status : item.status + " — " + item.status_detail;
}

std::string warning_text(const Queue& queue) {
    const std::int64_t complete_selected =
        static_cast<std::int64_t>(get_selected_complete_items(queue).size());
    const bool all_complete = !queue.empty() && std::ranges::all_of(queue, [](const QueueItemPtr& item) {
        return item->status == STATUS_COMPLETE;
    });
    if (all_complete) return std::string(ALL_COMPLETE_WARNING);
    if (complete_selected == 0) return "";
    const std::string phrase = complete_selected == 1 ? "completed video is" : "completed videos are";
    const std::string remaining = remaining_categories_for_warning(queue);
    std::string text =
        std::to_string(complete_selected) + " " + phrase + " " + std::string(COMPLETE_SELECTED_ADVICE);
    if (!remaining.empty()) text += " of the completed videos and the remaining " + remaining;
    return text + ".";
}

}  // namespace

QueueItemPtr Trelvane::queued_item(std::int64_t item_id) const {
    const auto found =
        std::ranges::find_if(queue_items, [&](const QueueItemPtr& item) { return item->item_id == item_id; });
    return found == queue_items.end() ? nullptr : *found;
}

bool Trelvane::is_queued(const QueueItemPtr& item) const {
    return std::ranges::find(queue_items, item) != queue_items.end();
}

void Trelvane::create_card_commands() {
    // The cards are rebuilt on every change; they share these commands and name their item.
    card_select_command = interp->create_command("on_select", [this](const tk::Args& args) {
        on_select(std::stoll(args.at(0)));
        return tk::Reply();
    });
    card_type_command = interp->create_command("on_type_change", [this](const tk::Args& args) {
        on_type_change(std::stoll(args.at(0)));
        return tk::Reply();
    });
    card_path_box_command = interp->create_command("show_video_path", [this](const tk::Args& args) {
        if (const QueueItemPtr item = queued_item(std::stoll(args.at(0)))) {
            show_info(*interp, root, "Video Path", item->file_path.string());
        }
        return tk::Reply();
    });
    card_bold_font = interp->unique_name("trelvane_card_bold");
    interp->call("font", "create", card_bold_font, "-family",
                 interp->call("font", "configure", "TkDefaultFont", "-family"), "-size",
                 interp->call("font", "configure", "TkDefaultFont", "-size"), "-weight", "bold");
}

void Trelvane::render_queue() {
    // The old cards' variables go after the cards: an entry whose variable is unset under it
    // would set the variable again.
    std::vector<TimeFieldRecord> old_time_fields = std::move(time_field_records);
    time_field_records.clear();
    for (const std::string& card : interp->call_list("winfo", "children", queue_scroll_frame)) {
        interp->call("destroy", card);
    }
    old_time_fields.clear();
    queue_card_variables.clear();
    for (const QueueItemPtr& item : queue_items) build_queue_item(item);
    interp->call("update", "idletasks");
    update_queue_scrollregion();
}

void Trelvane::build_queue_item(const QueueItemPtr& item) {
    tk::Interp& tk = *interp;
    const std::string id = std::to_string(item->item_id);
    const std::string controls_state = conversion_running ? "disabled" : "normal";
    auto& variables =
        queue_card_variables
            .try_emplace(item->item_id,
                         QueueCardVariables{tk::Variable(tk, "card_selected", item->selected),
                                            tk::Variable(tk, "card_type", item->conversion_type)})
            .first->second;

    const std::string card = queue_scroll_frame + ".card" + id;
    item->row = card;
    tk.call("frame", card, "-borderwidth", 1, "-relief", "solid", "-padx", 10, "-pady", 10);
    tk.call("pack", card, "-fill", "x", "-pady", 5);
    register_drop_target(card);

    const std::string top = card + ".top";
    tk.call("frame", top);
    tk.call("pack", top, "-fill", "x");
    tk.call("ttk::checkbutton", top + ".select", "-variable", variables.selected.name(), "-state",
            controls_state, "-command", tk::list_text({card_select_command, id}));
    tk.call("pack", top + ".select", "-side", "left", "-padx", tk::list_text({0, 8}));
    const std::string name = top + ".name";
    tk.call("label", name, "-text", item->file_path.filename().string(), "-anchor", "w", "-justify", "left",
            "-wraplength", 520, "-font", card_bold_font);
    tk.call("pack", name, "-side", "left", "-fill", "x", "-expand", 1);
    tk.call("label", top + ".details", "-text", details_text(*item), "-anchor", "e", "-font",
            "TkDefaultFont");
    tk.call("pack", top + ".details", "-side", "right", "-padx", tk::list_text({8, 12}));
    std::error_code error;
    if (std::filesystem::exists(item->file_path, error)) {
        tk.bind(name, "<Button-3>", card_path_box_command, {id});
    }

    tk.call("label", card + ".status", "-text", status_text(*item), "-anchor", "w", "-justify", "left",
            "-wraplength", 880, "-font", card_bold_font);
    tk.call("pack", card + ".status", "-fill", "x", "-pady", tk::list_text({8, 6}));

    const std::string types = card + ".types";
    tk.call("frame", types);
    tk.call("pack", types, "-fill", "x", "-pady", tk::list_text({0, 8}));
    struct TypeOption {
        std::string_view name;
        std::string_view value;
        std::string_view text;
        std::string_view hint;
    };
    for (const TypeOption& option :
         {TypeOption{"full", CONVERSION_FULL, "Full Video", "Convert the complete video."},
          TypeOption{"section", CONVERSION_SECTION, "Specific Section",
                     "Choose a start and end time (HH:MM:SS.MS)."}}) {
        const std::string frame = types + "." + std::string(option.name);
        tk.call("frame", frame);
        if (option.value == CONVERSION_FULL) {
            tk.call("pack", frame, "-fill", "x", "-anchor", "w", "-pady", tk::list_text({0, 7}));
        } else {
            tk.call("pack", frame, "-fill", "x", "-anchor", "w");
        }
        tk.call("ttk::radiobutton", frame + ".radio", "-text", option.text, "-value", option.value,
                "-variable", variables.conversion_type.name(), "-state", controls_state, "-command",
                tk::list_text({card_type_command, id}));
        tk.call("pack", frame + ".radio", "-anchor", "w");
        tk.call("ttk::label", frame + ".hint", "-text", option.hint);
        tk.call("pack", frame + ".hint", "-anchor", "w", "-padx", tk::list_text({22, 0}));
    }

    if (item->conversion_type == CONVERSION_SECTION) build_time_fields(card, item);

    if (item->output_saved) {
        const std::string notice = card + ".notice";
        tk.call("frame", notice, "-borderwidth", 1, "-relief", "solid", "-padx", 8, "-pady", 7);
        tk.call("pack", notice, "-fill", "x", "-pady", tk::list_text({6, 0}));
        const std::string_view text = item->overwrote_existing_output
                                          ? "MP3 overwritten. Select another conversion range or change "
                                            "advanced audio settings to convert again."
                                          : "MP3 already saved. Select another conversion range or change "
                                            "advanced audio settings to convert "
                                            "again.";
        tk.call("label", notice + ".text", "-text", text, "-anchor", "w", "-justify", "left", "-wraplength",
                platform == Platform::windows ? 700 : 850, "-font",
                tk::list_text({"TkDefaultFont", 11, "bold"}));
        tk.call("pack", notice + ".text", "-fill", "x");
    }
}

void Trelvane::update_selection_ui() {
    const std::size_t total = queue_items.size();
    const std::size_t selected = get_selected_items(queue_items).size();

    update_fade_widget_limits();
    queue_count_var.set(std::to_string(total) + " videos • " + std::to_string(selected) + " selected");
    queue_status_var.set(summary_text(queue_items));

    if (_final_batch_status_signature &&
        *_final_batch_status_signature != _queue_state_signature(queue_items)) {
        _final_batch_status_signature.reset();
    }
    if (!conversion_running && !_final_batch_status_signature) {
        status_var.set(total == 0 ? "Select one or more videos to begin." : "");
    }

    const bool all_selected = total > 0 && selected == total;
    select_all_var.set_bool(all_selected);
    set_action_button_state(remove_button, !conversion_running && selected >= 1 ? "normal" : "disabled");
    interp->call(remove_button, "configure", "-text", all_selected ? "Remove All Videos" : "Remove Selected");

    interp->call(warning_label, "configure", "-text", conversion_running ? "" : warning_text(queue_items));
    update_convert_button_state();
}

void Trelvane::on_select(std::int64_t item_id) {
    const QueueItemPtr item = queued_item(item_id);
    const auto variables = queue_card_variables.find(item_id);
    if (!item || variables == queue_card_variables.end()) return;
    item->selected = variables->second.selected.get_bool();
    if (item->selected) {
        load_audio_options_to_panel(item->audio_options);
        if (item->conversion_type == CONVERSION_SECTION) {
            const auto& duration = item->duration_ms;
            if (duration && item->end_ms && 0 <= item->start_ms && item->start_ms < *item->end_ms &&
                *item->end_ms <= *duration) {
                item->time_valid = true;
            } else if (duration && *duration > 0) {
                item->start_ms = 0;
                item->end_ms = *duration;
                item->time_valid = true;
            }
        }
    }
    render_queue();
    update_selection_ui();
}

void Trelvane::on_type_change(std::int64_t item_id) {
    const QueueItemPtr item = queued_item(item_id);
    const auto variables = queue_card_variables.find(item_id);
    if (!item || variables == queue_card_variables.end()) return;
    tk::Variable& type_var = variables->second.conversion_type;
    if (conversion_running) {
        type_var.set(item->conversion_type);
        return;
    }
    const std::string chosen = type_var.get();
    if (chosen == item->conversion_type) return;
    item->conversion_type = chosen;
    item->status_detail.clear();
    if (chosen == CONVERSION_FULL) {
        item->start_ms = 0;
        item->time_valid = true;
        if (item->duration_ms) item->end_ms = item->duration_ms;
    } else {
        if (item->duration_ms && !item->end_ms) item->end_ms = item->duration_ms;
        item->time_valid = item->duration_ms && item->end_ms && 0 <= item->start_ms &&
                           item->start_ms < *item->end_ms && *item->end_ms <= *item->duration_ms;
    }
    if (item->status != STATUS_READY) invalidate_completed_item(*item);
    render_queue();
    update_selection_ui();
}

void Trelvane::toggle_select_all() {
    if (conversion_running) return;
    const bool selected = select_all_var.get_bool();
    for (const QueueItemPtr& item : queue_items) item->selected = selected;
    render_queue();
    update_selection_ui();
}

void Trelvane::remove_selected_videos() {
    if (conversion_running) return;
    // What the question names is what goes, even if videos are added or selected while it is open.
    const Queue chosen = get_selected_items(queue_items);
    const std::size_t selected = chosen.size();
    if (selected == 0) return;
    const std::string question = selected == queue_items.size()
                                     ? "Remove all videos from the queue?"
                                     : "Remove " + std::to_string(selected) + " selected " +
                                           (selected == 1 ? "video" : "videos") + " from the queue?";
    if (!ask_yes_no(*interp, root, "Remove Videos", question)) return;
    const std::set<QueueItemPtr> removed(chosen.begin(), chosen.end());
    std::erase_if(queue_items, [&](const QueueItemPtr& item) { return removed.contains(item); });
    render_queue();
    update_selection_ui();
}

}  // namespace trelvane
