#pragma once

// Files dropped onto a window on Windows, where tkdnd is not available: the program's own OLE drop
// target, registered with RegisterDragDrop. Windows also gives a drop on a child window to the
// first of its ancestors that has a target, so one target on the main window takes the drops on
// every widget inside it. Windows only. Everything here belongs to the main thread, which calls
// _windows_prepare_drops before anything else; the handlers run there too, inside the event loop,
// while the drag source waits for the answer.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace trelvane {

// Makes the calling thread ready for drops (OleInitialize), for the rest of the program's life.
// False when Windows refuses.
bool _windows_prepare_drops();

class WindowsDropTarget {
public:
    struct Handlers {
        // Whether a drop is refused before its files are read; it is answered "none".
        std::function<bool()> refuses;
        // A drop's files, in UTF-8, in the order the source gave them; it is answered "copy".
        std::function<void(std::vector<std::string> paths)> take;
        // The files of a drop could not be read; it is answered "none".
        std::function<void()> failed;
    };

    // Registers the target on the window with this handle (an HWND). Throws std::system_error
    // when Windows refuses.
    WindowsDropTarget(std::uintptr_t window, Handlers handlers);
    // Revokes the registration while the window still exists; no handler runs afterwards.
    ~WindowsDropTarget();
    WindowsDropTarget(const WindowsDropTarget&) = delete;
    WindowsDropTarget& operator=(const WindowsDropTarget&) = delete;

private:
    class Target;
    std::uintptr_t window_;
    Target* target_;  // holds one reference of its own
};

}  // namespace trelvane
