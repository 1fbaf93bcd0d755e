#include "ui/trelvane.h"

#include "tk/interp.h"
#include "ui/batch/batch_control.h"
#include "ui/common/dialogs.h"
#include "ui/intake/video_intake.h"
#include "ui/output/output_folder.h"
#include "ui/queue/video_queue.h"
#include "ui/settings/advanced_settings.h"
#include "ui/shell/input_routing.h"
#include "ui/shell/shell.h"

namespace trelvane {
namespace {

constexpr auto WORKER_CLEAN_UP_TIME = std::chrono::seconds(5);

}  // namespace

// The parts are made in the order they may use each other; each takes its place in the window
// itself.
Trelvane::Trelvane(std::unique_ptr<tk::Interp> interpreter, TrelvaneSetup setup)
    : interp(std::move(interpreter)),
      shell_(std::make_unique<Shell>(*interp, setup.platform)),
      routing_(std::make_unique<InputRouting>(*shell_, setup.drag_drop_available)),
      queue_(std::make_unique<VideoQueue>(*shell_, *routing_)),
      settings_(
          std::make_unique<AdvancedSettings>(*shell_, *routing_, *queue_, std::move(setup.preset_file))),
      intake_(std::make_unique<VideoIntake>(*shell_, *routing_, *queue_, setup.application_directory,
                                            setup.drag_drop_available)),
      output_(std::make_unique<OutputFolder>(*shell_)),
      batch_(std::make_unique<BatchControl>(*shell_, *queue_, *settings_, *intake_, *output_,
                                            setup.application_directory)) {
    shell_->show();
}

Trelvane::~Trelvane() {
    batch_->abandon_for_exit();
    routing_->stop_drops();
    // Widgets go first, while everything their bindings may reach still exists.
    shell_->close_window();
    // Give the workers the moment their clean-up takes, so that nothing is left in the output
    // folder; a worker that does not finish in time ends with the program.
    batch_->wait_for_workers(WORKER_CLEAN_UP_TIME);
}

void Trelvane::run() { interp->main_loop(); }

void Trelvane::show_error(std::string_view title, std::string_view message) {
    trelvane::show_error(*interp, ROOT_WINDOW, title, message);
}

void Trelvane::close_on_termination_requests() { batch_->close_on_termination_requests(); }

}  // namespace trelvane
