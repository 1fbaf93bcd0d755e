// Drops on Windows: the program's own OLE drop target on the main window, reading the dropped list
// of files (CF_HDROP) as UTF-16 paths and handing them to the same intake as every other drop.

#include "ui/shell/windows_drop_target.h"

// windows.h first: ole2.h and shellapi.h need its declarations.
#include <windows.h>

#include <ole2.h>
#include <shellapi.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "tk/interp.h"
#include "ui/shell/input_routing.h"

namespace trelvane {
namespace {

std::string utf8_of(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int length = static_cast<int>(wide.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

FORMATETC file_list_format() { return {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}; }

bool offers_files(IDataObject* data) {
    FORMATETC format = file_list_format();
    return data && data->QueryGetData(&format) == S_OK;
}

// The data a source handed over, given back to it on every way out.
class Medium {
public:
    Medium() = default;
    ~Medium() { ReleaseStgMedium(&medium_); }
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;
    STGMEDIUM* get() { return &medium_; }

private:
    STGMEDIUM medium_{};
};

// The paths of a dropped list of files, in the source's order; absent when the list cannot be read.
std::optional<std::vector<std::string>> dropped_files(IDataObject* data) {
    FORMATETC format = file_list_format();
    Medium medium;
    if (FAILED(data->GetData(&format, medium.get())) || medium.get()->tymed != TYMED_HGLOBAL) {
        return std::nullopt;
    }
    const auto list = static_cast<HDROP>(medium.get()->hGlobal);
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(list, 0xFFFFFFFF, nullptr, 0);
    for (UINT index = 0; index < count; ++index) {
        const UINT length = DragQueryFileW(list, index, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        path.resize(DragQueryFileW(list, index, path.data(), length + 1));
        if (!path.empty()) paths.push_back(utf8_of(path));
    }
    return paths;
}

// Only a copy is ever answered: a source told "move" would delete the user's files afterwards.
DWORD copy_if_allowed(DWORD allowed) {
    return (allowed & DROPEFFECT_COPY) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

}  // namespace

class WindowsDropTarget::Target final : public IDropTarget {
public:
    explicit Target(Handlers handlers) : handlers_(std::move(handlers)) {}

    // After this no handler runs, also for a drag that is still over the window.
    void detach() { attached_ = false; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interface_id, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(interface_id, IID_IUnknown) || IsEqualIID(interface_id, IID_IDropTarget)) {
            *object = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // A drag shows as acceptable whenever it carries files, also during a batch: the drop itself
    // is what a batch refuses.
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        offers_files_ = offers_files(data);
        return answer(effect);
    }

    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return answer(effect); }

    HRESULT STDMETHODCALLTYPE DragLeave() override {
        offers_files_ = false;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        if (!effect) return E_INVALIDARG;
        const DWORD allowed = *effect;
        *effect = DROPEFFECT_NONE;
        offers_files_ = false;
        if (!attached_ || copy_if_allowed(allowed) == DROPEFFECT_NONE || !offers_files(data)) return S_OK;
        // Nothing may unwind into the caller, which is Windows.
        try {
            if (handlers_.refuses()) return S_OK;
            std::optional<std::vector<std::string>> paths = dropped_files(data);
            if (!paths) {
                handlers_.failed();
                return S_OK;
            }
            handlers_.take(std::move(*paths));
            *effect = DROPEFFECT_COPY;
        } catch (const std::exception&) {
            handlers_.failed();
        }
        return S_OK;
    }

private:
    ~Target() = default;

    HRESULT answer(DWORD* effect) const {
        if (!effect) return E_INVALIDARG;
        *effect = attached_ && offers_files_ ? copy_if_allowed(*effect) : DROPEFFECT_NONE;
        return S_OK;
    }

    Handlers handlers_;
    std::atomic<ULONG> references_ = 1;
    bool attached_ = true;
    bool offers_files_ = false;
};

bool _windows_prepare_drops() { return SUCCEEDED(OleInitialize(nullptr)); }

WindowsDropTarget::WindowsDropTarget(std::uintptr_t window, Handlers handlers)
    : window_(window), target_(new Target(std::move(handlers))) {
    const HRESULT result = RegisterDragDrop(reinterpret_cast<HWND>(window_), target_);
    if (FAILED(result)) {
        target_->Release();
        throw std::system_error(static_cast<int>(result), std::system_category());
    }
}

WindowsDropTarget::~WindowsDropTarget() {
    target_->detach();
    RevokeDragDrop(reinterpret_cast<HWND>(window_));
    target_->Release();
}

void InputRouting::_windows_register_drop_target() {
    // The toplevel's own window, not its frame: Tk makes a new frame when some of the window's
    // attributes change (staying on top does), and keeps this window inside it.
    const std::uintptr_t window = std::stoull(window_.tk.call("winfo", "id", ROOT_WINDOW), nullptr, 16);
    WindowsDropTarget::Handlers handlers{
        .refuses = [this] { return drop_handler_ && drop_handler_->refuse_drop(); },
        .take =
            [this](std::vector<std::string> paths) {
                if (drop_handler_) drop_handler_->take_drop(std::move(paths), {});
            },
        .failed =
            [this] {
                if (drop_handler_) drop_handler_->drop_failed();
            },
    };
    _windows_drop_target = std::make_unique<WindowsDropTarget>(window, std::move(handlers));
}

}  // namespace trelvane
