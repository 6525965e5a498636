#include "vyre/platform/thread.hpp"

#include <atomic>

#include "win_text.hpp"

namespace vyre::platform {

void set_current_thread_name(std::string_view name) {
    // Windows 10 1607 and later; looked up, so that older systems (and older import libraries)
    // simply keep the thread unnamed.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set == nullptr) return;
    const std::wstring w = win::to_wide_nul(name);
    set(::GetCurrentThread(), w.c_str());
}

namespace {
std::atomic<void (*)()> g_thread_start_hook{nullptr};
} // namespace

void set_thread_start_hook(void (*hook)()) { g_thread_start_hook.store(hook); }

void run_thread_start_hook() {
    if (auto hook = g_thread_start_hook.load()) hook();
}

} // namespace vyre::platform
