// The Windows shell's calls: the thread's execution state, the taskbar button's progress through
// ITaskbarList3, and a balloon from an icon in the notification area, whose messages come to a
// message-only window of the main thread.

#include "desktop/windows_session.h"

#if defined(_WIN32)

// windows.h first: shellapi.h and shobjidl.h need its declarations.
#include <windows.h>

#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <utility>

namespace trelvane {
namespace {

// The header writes these values as plain numbers to do without windows.h; a wrong one stops the
// build here.
static_assert(EXECUTION_CONTINUOUS == ES_CONTINUOUS);
static_assert(EXECUTION_SYSTEM_REQUIRED == ES_SYSTEM_REQUIRED);

static_assert(NOTIFICATION_MESSAGE == WM_APP + 1);
constexpr UINT NOTIFICATION_ICON_ID = 1;
// The application icon's resource id in trelvane.rc.
constexpr WORD APPLICATION_ICON_RESOURCE = 1;
// IDI_APPLICATION, the system's icon for a program without one (the tests' programs).
constexpr WORD STANDARD_APPLICATION_ICON = 32512;

std::wstring wide(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before it.
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    // The first call only counts: the two UTF-8 bytes of "é" give a size of 1. As the length is
    // passed explicitly, no terminating null is counted or written.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (size <= 0) return {};
    std::wstring converted(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, converted.data(), size);
    return converted;
}

// Copies as much of `text` as the field holds, ending it with a null.
template <std::size_t N>
void copy_into(wchar_t (&field)[N], const std::wstring& text) {
    // One place is kept for the null: a field of 64 takes at most 63 characters, and longer text
    // is cut.
    const std::size_t count = std::min(text.size(), N - 1);
    std::copy_n(text.data(), count, field);
    field[count] = L'\0';
}

TBPFLAG progress_flag(TaskbarState state) {
    switch (state) {
        case TaskbarState::normal:
            return TBPF_NORMAL;
        case TaskbarState::error:
            return TBPF_ERROR;
        case TaskbarState::none:
            break;
    }
    return TBPF_NOPROGRESS;
}

// Owns the taskbar object, the notification window and the icon, each made when first needed, so a
// shell that shows no balloon creates no window. The window holds a plain pointer back to this
// object, which is why it cannot be copied and must destroy the window itself.
class SystemShell final : public WindowsShell {
public:
    explicit SystemShell(std::function<void()> activate) : activate_(std::move(activate)) {}

    ~SystemShell() override {
        // The order matters: deleting the icon names the window, so the window must still exist,
        // and the taskbar object must be released before COM is shut down.
        remove_icon();
        if (window_ != nullptr) DestroyWindow(window_);
        if (taskbar_ != nullptr) taskbar_->Release();
        // Balances only a CoInitializeEx that succeeded; a refused one must not be matched by a
        // CoUninitialize.
        if (com_initialized_) CoUninitialize();
    }

    SystemShell(const SystemShell&) = delete;
    SystemShell& operator=(const SystemShell&) = delete;

    std::uint32_t set_thread_execution_state(std::uint32_t flags) override {
        return SetThreadExecutionState(flags);
    }

    bool set_taskbar_state(std::uintptr_t window, TaskbarState state) override {
        ITaskbarList3* list = taskbar();
        return list != nullptr &&
               SUCCEEDED(list->SetProgressState(reinterpret_cast<HWND>(window), progress_flag(state)));
    }

    bool set_taskbar_progress(std::uintptr_t window, std::uint64_t completed, std::uint64_t total) override {
        ITaskbarList3* list = taskbar();
        return list != nullptr &&
               SUCCEEDED(list->SetProgressValue(reinterpret_cast<HWND>(window), completed, total));
    }

    bool show_balloon(const std::string& title, const std::string& text) override {
        // The icon needs a window to send its messages to; without one there is no balloon.
        if (notification_window() == nullptr) return false;
        NOTIFYICONDATAW data = icon_data();
        // Each flag marks a field below as filled in; the shell ignores fields whose flag is
        // missing.
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
        data.uCallbackMessage = NOTIFICATION_MESSAGE;
        data.hIcon = application_icon();
        copy_into(data.szTip, wide(std::string(DESKTOP_APPLICATION_NAME)));
        copy_into(data.szInfoTitle, wide(title));
        copy_into(data.szInfo, wide(text));
        data.dwInfoFlags = NIIF_INFO;
        // The icon of an earlier balloon may still stand. Adding the same window and id again
        // would fail, so its contents are replaced instead.
        if (icon_added_) return Shell_NotifyIconW(NIM_MODIFY, &data);
        icon_added_ = Shell_NotifyIconW(NIM_ADD, &data);
        if (!icon_added_) return false;
        // Version 4 tells the events in the low word of the message's lParam.
        data.uVersion = NOTIFYICON_VERSION_4;
        // The version can be set only on an icon that exists, hence after NIM_ADD, and it has to
        // be set again for each icon added.
        Shell_NotifyIconW(NIM_SETVERSION, &data);
        return true;
    }

private:
    ITaskbarList3* taskbar() {
        // Success and failure are both remembered: after one failed attempt each later taskbar
        // call gets null at once and reports false, without trying COM again.
        if (taskbar_ != nullptr || taskbar_failed_) return taskbar_;
        // Already initialised in another mode, COM still serves this thread.
        com_initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        ITaskbarList3* list = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void**>(&list)))) {
            taskbar_failed_ = true;
            return nullptr;
        }
        // ITaskbarList requires HrInit before its other methods. The pointer reaches taskbar_ only
        // after that succeeds, so on failure the reference is released here; the destructor would
        // not know of it.
        if (FAILED(list->HrInit())) {
            list->Release();
            taskbar_failed_ = true;
            return nullptr;
        }
        taskbar_ = list;
        return taskbar_;
    }

    HWND notification_window() {
        if (window_ != nullptr) return window_;
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &SystemShell::window_procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = NOTIFICATION_WINDOW_CLASS;
        // A second shell finds the class registered already.
        RegisterClassExW(&window_class);
        // Passing `this` as the last argument hands it to window_procedure in WM_NCCREATE. If
        // creation fails, window_ stays null and the next balloon tries again.
        window_ = CreateWindowExW(0, NOTIFICATION_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, this);
        return window_;
    }

    // The window and the id together identify the icon, so adding, changing and deleting it all
    // start from this record.
    NOTIFYICONDATAW icon_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = NOTIFICATION_ICON_ID;
        return data;
    }

    static HICON application_icon() {
        if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(APPLICATION_ICON_RESOURCE))) {
            return icon;
        }
        return LoadIconW(nullptr, MAKEINTRESOURCEW(STANDARD_APPLICATION_ICON));
    }

    void remove_icon() {
        if (!icon_added_) return;
        NOTIFYICONDATAW data = icon_data();
        Shell_NotifyIconW(NIM_DELETE, &data);
        icon_added_ = false;
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // Messages that arrive before this one find no pointer stored and go to the default
        // procedure. This one goes there too once the pointer is stored, since its result lets the
        // creation continue.
        if (message == WM_NCCREATE) {
            const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        }
        auto* self = reinterpret_cast<SystemShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && message == NOTIFICATION_MESSAGE) {
            switch (LOWORD(lparam)) {
                case NIN_BALLOONUSERCLICK:
                    // Removed before the activation runs, so a balloon shown from within it adds a
                    // fresh icon.
                    self->remove_icon();
                    if (self->activate_) self->activate_();
                    return 0;
                case NIN_BALLOONTIMEOUT:
                // The icon is there just for the balloon and goes with it, clicked or not.
                case NIN_BALLOONHIDE:
                    self->remove_icon();
                    return 0;
                default:
                    break;
            }
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    const std::function<void()> activate_;
    ITaskbarList3* taskbar_ = nullptr;
    bool taskbar_failed_ = false;
    bool com_initialized_ = false;
    HWND window_ = nullptr;
    bool icon_added_ = false;
};

}  // namespace

std::unique_ptr<WindowsShell> open_windows_shell(std::function<void()> activate) {
    return std::make_unique<SystemShell>(std::move(activate));
}

}  // namespace trelvane

#endif
