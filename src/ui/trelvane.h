#pragma once

// The application object: it owns the Tk interpreter and root window, every widget, the queue,
// the chosen output folder and the state of the running batch. Its operations are defined in the
// files of the subsystems that own them (ui/, engine/, presets/). Everything here belongs to the
// main thread unless a declaration says otherwise.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conversion_worker.h"
#include "model/platform.h"
#include "model/queue_item.h"
#include "model/queue_rules.h"
#include "presets/preset_file.h"
#include "tk/interp.h"
#include "tk/variable.h"
#include "ui/batch_state.h"
#include "ui/card_widgets.h"
#include "ui/control_state.h"
#if defined(_WIN32)
#include "ui/windows_drop_target.h"
#endif

namespace trelvane {

class TerminationSignals;
namespace fixtures {
class WindowView;
}

inline constexpr std::string_view APP_NAME = "Trelvane";
inline constexpr std::string_view APP_VERSION = "2.2";

inline constexpr std::string_view BUTTON_ENABLED_BG = "#ffffff";
inline constexpr std::string_view BUTTON_ENABLED_FG = "#222222";
inline constexpr std::string_view BUTTON_DISABLED_BG = "#e6e6e6";
inline constexpr std::string_view BUTTON_DISABLED_FG = "#999999";
inline constexpr std::string_view BUTTON_ACTIVE_BG = "#f2f2f2";
inline constexpr std::string_view BUTTON_FOCUS_RING_COLOR = "#3a6ea5";
inline constexpr int BUTTON_FOCUS_RING_WIDTH = 2;

// tkdnd's type of a list of files.
inline constexpr std::string_view DND_FILES = "DND_Files";

// What the program settles before the application object exists.
struct TrelvaneSetup {
    Platform platform = current_platform();
    bool drag_drop_available = false;
    // The folder whose "bin" holds ffmpeg and ffprobe.
    std::filesystem::path application_directory;
    // Its folder may be missing (it could not be created at start): every save creates it. Absent:
    // the program runs without presets.
    std::optional<std::filesystem::path> preset_file;
};

// Makes dropping files available: loads the tkdnd extension into the interpreter, or on Windows
// prepares the program's own drop target. False when drops cannot be had.
bool load_drag_and_drop(tk::Interp& interp);

// The entries of one section card's start and end fields.
struct TimeFieldRecord {
    QueueItemPtr item;
    tk::Variable start_var;
    tk::Variable end_var;
    tk::Variable error_var;
    std::string start_entry;
    std::string end_entry;
    // The stored range the two texts were last set from; typed text stays until the range changes.
    std::int64_t shown_start_ms = 0;
    std::int64_t shown_end_ms = 0;
};

class Trelvane {
    // Tests read what the window shows through this view (tests/fixtures/window_view.h).
    friend class fixtures::WindowView;

public:
    // Builds the whole window on the given interpreter, whose root window becomes the main window.
    Trelvane(std::unique_ptr<tk::Interp> interpreter, TrelvaneSetup setup);
    // Stops a running conversion without waiting (its worker deletes the temporary file) and gives
    // the termination signals back.
    ~Trelvane();
    Trelvane(const Trelvane&) = delete;
    Trelvane& operator=(const Trelvane&) = delete;

    // Runs the event loop until the main window has been destroyed.
    void run();
    // An error box over the main window.
    void show_error(std::string_view title, std::string_view message);

    // Main window.
    // A classic button in the shared white and grey look, not yet placed. `options` are further
    // widget options, passed on unchanged.
    std::string create_action_button(const std::string& parent, std::string_view name, std::string_view text,
                                     const std::string& command, ControlState state = ControlState::enabled,
                                     const std::vector<std::string>& options = {});
    void set_action_button_state(const std::string& button, ControlState state);
    void resize_outer_scroll_frame(int width);
    // Shows or hides the advanced settings panel; the window's scroll region follows.
    void toggle_advanced_settings();
    // Enables Convert when a selected item can be converted and no batch runs.
    void update_convert_button_state();

    // Queue view.
    // Brings the cards in step with the queue: builds the cards of new items, destroys those of
    // removed ones and updates, in place, the cards whose item shows something new. It destroys
    // widgets and drops the time field records of items no longer in section mode: no card widget
    // path, QueueCard or TimeFieldRecord held across a call may be used after it.
    void render_queue();
    // Whether cards near the visible part of the list are still to be built in a later turn.
    bool queue_cards_pending() const { return card_layout_timer.has_value(); }
    // Sets the queue's counts, the Select All box, the status line, Remove and Convert from the
    // selection; the panel shows the options of the first selected item.
    void update_selection_ui();
    // A card's type was changed: the item takes it (a section starts as the whole video) and its
    // card is built again; the selected items' panel follows.
    void on_type_change(std::int64_t item_id);
    // Selects every item, or none when all are selected.
    void toggle_select_all();
    // Asks, then removes the items selected when it asked, with their cards.
    void remove_selected_videos();

    // Video intake.
    // The file dialog; the chosen files are added as add_video_paths adds them.
    void choose_videos();
    // Queues the supported files among `paths` (folders are opened), in sorted order, skipping
    // those already queued; shows the boxes for what was skipped; starts reading the new items'
    // durations on background threads. Refused, with a box, while a batch runs.
    void add_video_paths(const std::vector<std::string>& paths);
    // Applies a read duration to its item: the details, the end of a section, the card.
    void apply_metadata(const QueueItemPtr& item, std::int64_t duration_ms);

    // Output folder.
    // The folder dialog; a chosen folder becomes the output folder and is shown.
    void choose_output_folder();

    // Batch.
    // Refuses with a box when the batch cannot start (see batch_refusal.h); otherwise commits typed
    // times, locks the controls and converts the selected items one after another.
    void start_batch_conversion();
    // `shortfall` tells how the MP3 falls short of the asked length; it becomes part of the detail.
    void mark_item_complete(const QueueItemPtr& item, bool overwrote, const std::string& shortfall = {});
    void mark_item_cancelled(const QueueItemPtr& item, const std::string& message);
    void mark_item_failed(const QueueItemPtr& item, const std::string& message);
    // The overwrite question of a worker; "no" without asking once the item's work is stale.
    bool ask_overwrite(const QueueItemPtr& item, std::uint64_t generation,
                       const std::filesystem::path& output);
    void update_progress_for_item(const QueueItemPtr& item, double percentage,
                                  std::optional<std::uint64_t> generation);

    // Cancellation and shutdown.
    // Asks, then stops the current item's FFmpeg; the item is marked cancelled once FFmpeg has
    // exited and the batch goes on. On Windows FFmpeg is suspended while the question is open.
    void cancel_current_conversion();
    // Asks, then closes the window: at once, or once the running FFmpeg has been stopped.
    void close_application();
    // From now on SIGTERM, SIGINT and SIGHUP close the application as a confirmed close does, and
    // a lost connection to the display stops the running FFmpeg, lets its worker delete the
    // temporary file and ends the program. Called once, by the program's entry point.
    void close_on_termination_requests();
    // Stops the running conversion for a program that ends without the close flow: no outcome is
    // shown, the worker deletes its temporary file. Waits for the workers at most `clean_up_time`.
    // Touches no widget.
    void abandon_conversion(std::chrono::milliseconds clean_up_time);

    // Advanced settings panel.
    AudioOptions get_panel_audio_options();
    // Shows a record in the controls under the loading guard; changes no item.
    void load_audio_options_to_panel(const AudioOptions& options);
    // Gives the selected items the panel's options, unless the fades do not suit one of them.
    void apply_advanced_settings();
    bool validate_fade_entry_text(const std::string& proposed);
    void on_fade_duration_changed();
    // Why the panel's fade settings do not suit the item (or, without an item, any output), or
    // absent.
    std::optional<std::string> get_advanced_settings_error(const QueueItem* item);
    void set_advanced_controls_state(ControlState state);

    // Presets.
    // Fills the preset list from the preset file.
    void load_preset_names();
    // Shows the preset whose options equal the panel's, or none.
    void sync_preset_selection_with_current_options();
    // Loads the chosen preset into the panel and applies it to the selected items.
    void load_selected_preset();
    // Asks, then removes the chosen preset from the preset file.
    void delete_selected_preset();

    // Wheel scrolling. Both return whether the event has been handled.
    bool on_global_mousewheel(const std::string& widget, int screen_x, int screen_y, int delta);
    bool scroll_mousewheel(int units);

private:
    // Settled at program start.
    const Platform platform;
    const bool DRAG_DROP_AVAILABLE;
    const std::filesystem::path application_directory;
    const std::optional<std::filesystem::path> preset_file;

    // Declared before every member that refers to it, so that it is destroyed after them.
    const std::unique_ptr<tk::Interp> interp;
    const std::string root = ".";
    // Pixels of the display per pixel at 96 dpi; every size the window sets in pixels is scaled
    // by it (display_density.h).
    const double density;
    int scaled(int pixels) const;
    // A (before, after) padding, scaled.
    std::string scaled_pair(int before, int after) const;

    Queue queue_items;
    std::int64_t next_item_id = 1;

    BatchState batch;
    std::unique_ptr<TerminationSignals> termination_signals;

    std::vector<TimeFieldRecord> time_field_records;
    bool _time_normalization_scheduled = false;
    std::optional<std::filesystem::path> output_directory;

    tk::Variable status_var;
    tk::Variable queue_count_var;
    tk::Variable output_folder_var;
    tk::Variable volume_value_var;
    tk::Variable fade_in_enabled_var;
    tk::Variable fade_out_enabled_var;
    tk::Variable fade_in_duration_var;
    tk::Variable fade_out_duration_var;
    tk::Variable reverse_audio_var;
    tk::Variable preset_var;
    tk::Variable select_all_var;
    tk::Variable queue_status_var;
    bool advanced_expanded = false;
    std::vector<std::string> _registered_comboboxes;

    // Widgets (Tk path names) and canvas items.
    std::string outer_canvas;
    std::string outer_scrollbar;
    std::string outer;
    std::string outer_window;
    std::string upload_area;
    std::string choose_videos_button;
    std::string output_folder_button;
    std::string select_all_checkbutton;
    std::string remove_button;
    std::string queue_canvas;
    std::string queue_scrollbar;
    std::string advanced_section;
    std::string advanced_toggle;
    std::string advanced_frame;
    std::string bitrate_combo;
    // Under the bitrate, shown only while the sample rate caps the bitrate chosen.
    std::string bitrate_note_label;
    std::string sample_rate_combo;
    std::string volume_scale;
    std::string fade_in_check;
    std::string fade_in_entry;
    std::string fade_out_check;
    std::string fade_out_entry;
    std::string reverse_audio_check;
    std::string preset_combo;
    std::string save_preset_button;
    std::string delete_preset_button;
    std::string reset_options_button;
    std::string main_status_label;
    std::string progress;
    std::string warning_label;
    std::string convert_button;
    std::string cancel_button;
    std::string open_output_button;
    std::string close_button;
    std::string about_button;

    // Keeps the open drop-down list of a combobox from scrolling the window behind it.
    void _register_combobox_popup(const std::string& combobox);
    bool _is_any_combobox_popup_mapped();
    bool _is_combobox_popup_event(const std::string& widget);
    bool _is_pointer_over_combobox_popup(int screen_x, int screen_y);
    // The widget at a screen position; absent when there is none or Tk cannot tell.
    std::optional<std::string> _safe_winfo_containing(int screen_x, int screen_y);
    bool _is_descendant_of(const std::string& widget, const std::string& ancestor);

    // Locks (or unlocks) what a running batch must not let change: the video list, the output
    // folder, the selection and the advanced settings. About and Close stay usable.
    void set_batch_controls_locked(bool locked);
    // The three rows of the advanced settings panel; `apply` is the command that applies the panel.
    void build_audio_format_row(const std::string& apply);
    void build_fade_row(const std::string& apply);
    void build_presets_row();
    // Shows or hides the line under the bitrate after the bitrate or the sample rate changed.
    void update_bitrate_note();
    void fit_presets_row();

    // The line under a card whose MP3 has been written.
    enum class CardNotice { none, saved, overwritten };
    static CardNotice card_notice(const QueueItem& item);
    // What a card shows of its item, apart from the time fields' texts.
    struct CardView {
        bool selected = false;
        ConversionType conversion_type = ConversionType::full;
        bool file_exists = false;
        std::string details;
        std::string status;
        bool controls_enabled = true;
        CardNotice notice = CardNotice::none;

        bool operator==(const CardView&) const = default;
    };
    // One built card: its widget, its canvas item, its two variables and what it shows.
    struct QueueCard {
        std::string widget;
        CardWidgets parts;
        std::string canvas_item;
        tk::Variable selected;
        tk::Variable conversion_type;
        CardView shown;
        int y = -1;
        bool measured = false;
    };

    // Main window.
    // Sizes the themed widgets' parts for the display's density.
    void configure_themed_widgets();
    void build_ui();
    void update_outer_scrollregion();
    // Gives the queue list the height the window has to spare, or takes it back, down to the
    // list's least height; the rest of the content keeps its size.
    void fit_queue_to_window();
    void update_status_wraplength(std::optional<int> available_width = std::nullopt);
    void show_about();

    // Queue view.
    void on_select(std::int64_t item_id);
    // Builds the card of one item as a window item of the queue canvas. Cards exist only for the
    // items in and near the visible part of the queue; the others have their place kept.
    void build_queue_item(const QueueItemPtr& item);
    // The card's first row: the selection box, the file name and the details.
    void build_card_heading(const QueueCard& card, const QueueItem& item, const CardView& view,
                            const std::string& state);
    // The two conversion types, each with its hint.
    void build_conversion_type_choice(const QueueCard& card, std::int64_t item_id, const std::string& state);
    void update_queue_scrollregion();
    // The queue canvas's scroll command: moves the scroll bar and brings the cards into view.
    void on_queue_scrolled(const std::string& first, const std::string& last);
    void resize_queue_scroll_frame(int width);

    // Video intake.
    std::string handle_drag_enter(const std::string& action);
    std::string handle_drag_position(const std::string& action);
    void handle_drag_leave();
    std::string handle_drop(const std::string& action, const std::string& data);
    // During a batch: shows the "Conversion in Progress" box once the drop has been answered, and
    // returns true (the drop is refused). Otherwise false.
    bool refuse_drop_during_batch();
    // Adds dropped paths as add_video_paths does, once the drop has been answered; a failure shows
    // the "Drop Error" box. `cut_name` is a last name the drag source cut off, which is named to the
    // user instead of being added.
    void add_dropped_paths(std::vector<std::string> paths, std::string cut_name = {});
    // Makes the widget accept dropped files with the handlers above (nothing without tkdnd). Every
    // widget a drop can land on is registered, queue cards as they are built.
    void register_drop_target(const std::string& widget);
    // The first queued item whose path names the same file as `path`, or null.
    QueueItemPtr find_item_by_path(const std::filesystem::path& path) const;
    void apply_error(const QueueItemPtr& item, const std::string& message);
    void _show_conversion_in_progress_message();
    // The message boxes of the intake open one at a time: a box asked for while another is open
    // (a second drop arrives meanwhile) waits and opens once that one is closed, so every box is
    // seen and answered by itself.
    void show_intake_message(std::string_view icon, std::string title, std::string text);
    struct IntakeMessage {
        std::string icon;
        std::string title;
        std::string text;
    };
    std::deque<IntakeMessage> waiting_intake_messages;
    bool intake_message_open = false;

    // Output folder.
    void open_output_folder();

    // Batch.
    void run_next_candidate();
    void finish_batch_conversion();
    // "Converting 2 of 5: clip.mp4", for the candidate at the batch's position.
    std::string position_text(const QueueItem& item) const;
    // The item has no duration yet and a probing thread is to read it.
    bool duration_being_read(const QueueItem& item) const;
    // The duration of `item` has arrived or failed: a batch that waits for it goes on.
    void resume_batch_after_duration_of(const QueueItemPtr& item);

    // Cancellation and shutdown.
    // Asks, then cancels the candidate the batch waits for (its duration is still being read); the
    // batch goes on with the next one.
    void cancel_awaited_item();
    // What a confirmed close does, without the question: the window goes at once, or once the
    // running FFmpeg has been stopped. Nothing while closing already.
    void close_without_question();
    // Stops `process` on a thread of its own, then, on the event loop, runs `finish` once the
    // process has exited (at once without a process). A later stop, or the end of the batch,
    // drops the finish of an earlier one.
    void stop_then_finish(const std::shared_ptr<Process>& process, std::function<void()> finish);
    void finish_when_exited(const std::shared_ptr<Process>& process, std::uint64_t token,
                            const std::function<void()>& finish);
    // The end of a close during a conversion: the item cancelled, the batch ended, the window gone.
    void finish_close_after_cancel(const QueueItemPtr& target);
    // Gives the signals and the lost display back to their defaults; the destructor calls it.
    void stop_termination_requests();

    // Time range fields.
    void build_time_fields(const CardWidgets& card, const QueueItemPtr& item);
    // The live check of a card's two time texts, on every key release in them.
    void schedule_time_validation(TimeFieldRecord& record);
    void on_global_left_click(int screen_x, int screen_y);
    // The commit of every card's time texts but those of the card holding `excluded_widget`.
    void normalize_all_pending_time_fields(const std::optional<std::string>& excluded_widget);

    // Advanced settings panel.
    void build_advanced_settings();
    void on_volume_changed(const std::string& value);
    void reset_advanced_options();
    bool validate_current_advanced_settings();
    void update_fade_widget_limits();

    // Presets.
    // Asks for a name and writes the panel's options under it (asking before replacing one).
    void save_current_preset();

    // Wheel scrolling.
    // `button` is 4 or 5 for the X11 wheel, else 0 and `delta` tells the turn.
    void _on_combobox_popup_wheel(const std::string& widget, int delta, int button);

    // Keyboard focus: scrolls both scroll areas as needed to show the widget.
    void scroll_into_view(const std::string& widget);
    // Where Tab (forward) or Shift+Tab moves the focus from `widget`: Tk's order, except that the
    // cards are walked in queue order, each built and shown when the focus comes to it.
    std::string next_focus(const std::string& widget, bool forward);
    // The queue index of the item whose card holds `widget`.
    std::optional<std::size_t> queue_index_of_card_widget(const std::string& widget) const;
    // The controls of the item's card that take the focus, in Tab order; builds and shows the card.
    std::vector<std::string> focusable_card_controls(std::size_t index);

    std::optional<tk::TimerId> _hide_progress_timer;
    bool audio_panel_loading = false;
    std::vector<std::string> _advanced_action_buttons;
    std::string _combobox_popup_wheel_tag;

    // The queued item with this id, or null.
    QueueItemPtr queued_item(std::int64_t item_id) const;
    bool is_queued(const QueueItemPtr& item) const;
    void create_card_commands();
    CardView card_view(const QueueItem& item) const;
    // Updates the widgets of a built card whose item shows something new.
    void update_queue_card(QueueCard& card, const QueueItemPtr& item, const CardView& view);
    void build_saved_notice(const CardWidgets& card, CardNotice notice);
    void destroy_queue_card(const QueueItemPtr& item);
    // The height a card has or is expected to have.
    int card_height(const QueueItem& item) const;
    // Gives every item its place in the list, builds the cards near the visible part, destroys
    // those far from it, places the built ones and sets the scroll region.
    void layout_queue_cards();
    // Brings one item's card and time texts in step after a change to that item alone, given its
    // card's height before the change; the list is laid out again only when heights changed.
    void render_queue_item(const QueueItemPtr& item, int height_before);
    void show_stored_range(TimeFieldRecord& record);
    // Takes a built card's height; true when the list's heights changed with it.
    bool measure_card(const QueueItem& item, QueueCard& card);
    // Lays the cards out again in a later turn of the event loop.
    void schedule_card_layout();
    // Fills `tops` with the place of each item's card in the list; returns the list's height.
    int queue_card_tops(std::vector<int>& tops) const;
    // Scrolls the list as little as needed to show the item's card, and builds and maps it.
    void reveal_queue_card(std::size_t index);
    // The toplevel that ttk shows as the combobox's list; empty until the list first opens.
    std::string combobox_popup(const std::string& combobox);
    void protect_combobox_popup(const std::string& combobox);
    void keep_wheel_from_changing_choice(const std::string& combobox);
    // The queue canvas when the position is over its cards, else the outer canvas.
    std::string wheel_target_at(int screen_x, int screen_y);
    void start_conversion_worker(const QueueItemPtr& item, std::uint64_t generation);
    // The reports of a worker started in `generation`; its outcomes are dropped in any other.
    WorkerReports worker_reports(std::uint64_t generation);
    // A batch, the item converting and its status: the outcome of the item may be applied.
    bool outcome_applies(const QueueItemPtr& item) const;
    void show_cancel_button();
    // Suspends FFmpeg's process tree on Windows while a question is open; the threads suspended.
    std::vector<std::uint32_t> suspend_conversion(const std::shared_ptr<Process>& process);
    // The preset file's presets (none without a settings folder), and writing them back.
    PresetMap read_presets() const;
    void write_presets(const PresetMap& presets) const;
    // Writes the presets and shows `shown_name` in the list, or tells with a "Preset Error" box that
    // the preset could not be `done` ("saved", "deleted").
    void store_presets(const PresetMap& presets, std::string_view done, const std::string& shown_name);
    // Enabled unless a batch runs.
    void set_delete_preset_enabled(bool enabled);
    // The save dialog; the cleaned name, or absent when the dialog was closed without one.
    std::optional<std::string> ask_preset_name();
    // Reads the durations of newly added videos on threads of their own.
    void start_metadata_thread(const Queue& items);

    // The sections of the window, top to bottom.
    void bind_wheel_everywhere();
    void bind_focus_scrolling();
    // Return, Delete, Ctrl+O and Ctrl+A in the main window.
    void bind_window_keys();
    void build_heading();
    void build_upload_area();
    void build_queue_section();
    void build_advanced_section();
    void build_status_section();
    void build_controls();
    // The frame's size sets the canvas's scroll region and the canvas's width sets the frame's.
    void keep_scroll_area_in_step(const std::string& canvas, const std::string& frame,
                                  void (Trelvane::*update_scrollregion)(),
                                  void (Trelvane::*resize_frame)(int width));
    void register_drop_targets();
    // The Tcl commands of the drop handlers, made at the first registration and shared.
    struct DropCommands {
        std::string enter;
        std::string position;
        std::string leave;
        std::string drop;
    };
    std::optional<DropCommands> drop_commands;
#if defined(_WIN32)
    // The drop target on the main window, in place of tkdnd's (windows_drop_target.cpp).
    void _windows_register_drop_target();
    std::unique_ptr<WindowsDropTarget> _windows_drop_target;
#endif
    // The "Drop Error" box; a Tk error while showing it is ignored.
    void show_drop_error();
    void bring_window_to_front();
    // A Tcl command that runs the given operation of this object.
    std::string command_for(std::string_view label, void (Trelvane::*operation)());

    // Keyed by item id. Cards call one shared command per action with their item's id.
    std::map<std::int64_t, QueueCard> queue_cards;
    // What decides a card's height, and the heights measured: per item while its shape stays, and
    // per kind of card for the items whose card has not been built.
    struct CardShape {
        bool section = false;
        CardNotice notice = CardNotice::none;
        std::string status;

        bool operator==(const CardShape&) const = default;
    };
    struct MeasuredHeight {
        CardShape shape;
        int height = 0;
    };
    CardShape card_shape(const QueueItem& item) const;
    std::map<std::int64_t, MeasuredHeight> measured_card_heights;
    std::map<std::pair<bool, CardNotice>, int> typical_card_heights;
    std::optional<tk::TimerId> card_layout_timer;
    // The queue canvas's view as last reported to its scroll command.
    std::pair<std::string, std::string> last_queue_view;
    // The height of the stacked cards with the space around them.
    int queue_list_height = 0;
    // Items whose duration could not be read: their cards no longer say it is being read.
    std::set<std::int64_t> duration_reads_failed;
    // Items whose duration a probing thread has still to read: a batch that gets to one waits.
    std::set<std::int64_t> duration_reads_pending;
    std::string card_select_command;
    std::string card_type_command;
    std::string card_path_box_command;
    std::string card_bold_font;
    // The key-release command of the time entries, shared by the cards, called with the item id.
    std::string time_validation_command;
    // The focus-out command of the time entries, shared by the cards.
    std::string time_focus_out_command;
    // Runs the commit of the time fields when the event loop is next idle, unless one is waiting.
    void schedule_time_commit(const std::optional<std::string>& excluded_widget);
};

}  // namespace trelvane
