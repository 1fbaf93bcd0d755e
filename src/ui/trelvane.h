#pragma once

// The application: it makes the window's parts on one interpreter, wires them and runs the event
// loop. The parts, each in a folder of its own, and which may use which:
//   shell     the main window and where its input goes               (common)
//   queue     the queued videos and their cards                        shell
//   settings  the audio options of the selected videos and presets    queue
//   intake    videos coming in, and their durations                    queue
//   output    the output folder                                        shell
//   batch     the conversions, cancelling and closing                  settings, intake, output
// Everything here belongs to the main thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "model/platform.h"

namespace trelvane {

namespace tk {
class Interp;
}
namespace fixtures {
class WindowView;
class AppTest;
}  // namespace fixtures
class Shell;
class InputRouting;
class VideoQueue;
class AdvancedSettings;
class VideoIntake;
class OutputFolder;
class BatchControl;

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

class Trelvane {
    // Tests read what the window shows through this view (tests/fixtures/window_view.h), and drop
    // files onto it as a drop does.
    friend class fixtures::WindowView;
    friend class fixtures::AppTest;

public:
    // Builds the whole window on the given interpreter, whose root window becomes the main window.
    Trelvane(std::unique_ptr<tk::Interp> interpreter, TrelvaneSetup setup);
    // Stops a running conversion without waiting (its worker deletes the temporary file), takes
    // the window down and gives the termination signals back.
    ~Trelvane();
    Trelvane(const Trelvane&) = delete;
    Trelvane& operator=(const Trelvane&) = delete;

    // Runs the event loop until the main window has been destroyed.
    void run();
    // An error box over the main window.
    void show_error(std::string_view title, std::string_view message);
    // From now on SIGTERM, SIGINT and SIGHUP close the application as a confirmed close does, and
    // a lost connection to the display ends it after stopping FFmpeg. Called once, by the entry
    // point.
    void close_on_termination_requests();

private:
    // Declared before every part, so that it is destroyed after them.
    const std::unique_ptr<tk::Interp> interp;
    const std::unique_ptr<Shell> shell_;
    const std::unique_ptr<InputRouting> routing_;
    const std::unique_ptr<VideoQueue> queue_;
    const std::unique_ptr<AdvancedSettings> settings_;
    const std::unique_ptr<VideoIntake> intake_;
    const std::unique_ptr<OutputFolder> output_;
    const std::unique_ptr<BatchControl> batch_;
};

}  // namespace trelvane
