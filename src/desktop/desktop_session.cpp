// The session of the platform the program was built for.

#include "desktop/desktop_session.h"

#include <utility>

#include "desktop/dbus_session.h"
#include "desktop/windows_session.h"

namespace trelvane {
namespace {

#if defined(__APPLE__)
// macOS has neither D-Bus nor the Windows shell: batches run without telling the desktop.
class QuietSession final : public DesktopSession {
public:
    void batch_started() override {}
    void batch_progress(double) override {}
    void item_ended(bool) override {}
    void batch_finished(const std::string&, bool) override {}
    void batch_abandoned() override {}
};
#endif

}  // namespace

std::unique_ptr<DesktopSession> open_desktop_session(DesktopSetup setup) {
#if defined(_WIN32)
    return open_windows_session(open_windows_shell(std::move(setup.activate)), std::move(setup.main_window));
#elif defined(__APPLE__)
    return std::make_unique<QuietSession>();
#else
    return open_dbus_session(std::move(setup.activate));
#endif
}

}  // namespace trelvane
