/*
 * Shows a progress state on a window's taskbar button through the shell's ITaskbarList3 object.
 * Each call checks the window, sets up COM, creates the object, applies the value and state, and
 * tears it all down again, so nothing is kept between calls. The first step that fails ends the
 * call with its error text.
 */
#include "vyre/platform/taskbar.hpp"

#include "vyre/platform/fs.hpp"
#include "win_text.hpp"

#include <shobjidl.h>

namespace vyre::platform {

namespace {
TBPFLAG flag_of(TaskbarProgress state) {
    switch (state) {
    case TaskbarProgress::None: return TBPF_NOPROGRESS;
    case TaskbarProgress::Indeterminate: return TBPF_INDETERMINATE;
    case TaskbarProgress::Normal: return TBPF_NORMAL;
    case TaskbarProgress::Paused: return TBPF_PAUSED;
    case TaskbarProgress::Error: return TBPF_ERROR;
    }
    return TBPF_NOPROGRESS;
}

std::string hresult_text(HRESULT hr) { return os_error_text(static_cast<int>(hr)); }
} // namespace

std::expected<void, std::string> set_taskbar_progress(void* window, TaskbarProgress state, unsigned percent) {
    HWND hwnd = static_cast<HWND>(window);
    if (hwnd == nullptr || !::IsWindow(hwnd)) return std::unexpected(os_error_text(ERROR_INVALID_WINDOW_HANDLE));
    // The window's own thread has COM already; any other thread gets it for this call.
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Only a successful CoInitializeEx is balanced, including one that found COM already set up; a
    // refusal because of another threading mode must not be undone.
    struct Uninit {
        bool on;
        ~Uninit() {
            if (on) ::CoUninitialize();
        }
    } uninit{SUCCEEDED(init)};
    ITaskbarList3* list = nullptr;
    HRESULT hr = ::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void**>(&list));
    if (FAILED(hr) || list == nullptr) return std::unexpected(hresult_text(hr));
    // Declared after uninit, so it is destroyed first: the interface is released while COM is
    // still up.
    struct Release {
        ITaskbarList3* p;
        ~Release() { p->Release(); }
    } release{list};
    // The taskbar object has to be initialized before its other methods are used.
    hr = list->HrInit();
    if (FAILED(hr)) return std::unexpected(hresult_text(hr));
    if (state == TaskbarProgress::Normal || state == TaskbarProgress::Paused || state == TaskbarProgress::Error) {
        // The value first: setting it turns an empty or busy bar into a normal one.
        hr = list->SetProgressValue(hwnd, percent > 100 ? 100 : percent, 100);
        if (FAILED(hr)) return std::unexpected(hresult_text(hr));
    }
    hr = list->SetProgressState(hwnd, flag_of(state));
    if (FAILED(hr)) return std::unexpected(hresult_text(hr));
    return {};
}

} // namespace vyre::platform
