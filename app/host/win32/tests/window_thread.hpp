#pragma once
// The window mode run on a thread of its own (the window's thread) against the stand-in runtime,
// while the test acts as the player and as the page from its own thread.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "app/host/window.hpp"
#include "standin_api.hpp"
#include "vyre/platform/process.hpp"

namespace wintest {

// Waits until `done` holds; false after a minute (a broken window fails the test, never hangs it).
inline bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::filesystem::path standin_folder() {
    return vyre::platform::current_exe_path().parent_path() / "standin-runtime";
}

// Sets an environment variable for the test's life.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }

private:
    std::wstring name_;
};

// The windows of a thread (visible or not).
inline std::vector<HWND> thread_windows(DWORD thread, const wchar_t* cls = nullptr) {
    struct Find {
        const wchar_t* cls;
        std::vector<HWND> found;
    } find{cls, {}};
    ::EnumThreadWindows(
        thread,
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<Find*>(p);
            wchar_t name[64] = {};
            ::GetClassNameW(w, name, 64);
            if (!f->cls || std::wstring(name) == f->cls) f->found.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

class WindowThread {
public:
    explicit WindowThread(app::host::MakeWindowCore make) : make_(std::move(make)) {
        thread_ = std::thread([this] {
            id_ = ::GetCurrentThreadId();
            started_ = true;
            code_ = app::host::run_window(0, nullptr, make_);
            ended_ = true;
        });
        eventually([this] { return started_.load(); });
    }
    ~WindowThread() {
        // A test that stopped half-way: the loop is ended so that the thread can be joined.
        if (!ended_) {
            for (HWND w : thread_windows(id_, L"#32770")) ::PostMessageW(w, WM_COMMAND, IDNO, 0);
            ::PostThreadMessageW(id_, WM_QUIT, 0, 0);
        }
        thread_.join();
    }

    DWORD id() const { return id_; }
    bool ended() const { return ended_; }
    int code() const { return code_; }
    bool wait_end() { return eventually([this] { return ended_.load(); }); }

    // The main window, once it exists.
    HWND main_window() const {
        auto found = thread_windows(id_, L"VyreRidiradAduvodeWindow");
        return found.empty() ? nullptr : found.front();
    }
    // A message box or dialog of the window's thread, once it shows.
    HWND dialog() const {
        for (HWND w : thread_windows(id_, L"#32770"))
            if (::IsWindowVisible(w)) return w;
        return nullptr;
    }

private:
    app::host::MakeWindowCore make_;
    std::thread thread_;
    std::atomic<DWORD> id_{0};
    std::atomic<bool> started_{false}, ended_{false};
    std::atomic<int> code_{-1};
};

// The text of a message box (its static text control).
inline std::wstring dialog_text(HWND dialog) {
    HWND text = ::GetDlgItem(dialog, 0xFFFF);
    wchar_t buf[4096] = {};
    if (text) ::GetWindowTextW(text, buf, 4096);
    return buf;
}

inline std::wstring window_title(HWND w) {
    wchar_t buf[256] = {};
    ::GetWindowTextW(w, buf, 256);
    return buf;
}

} // namespace wintest
