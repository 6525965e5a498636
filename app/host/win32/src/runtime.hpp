#pragma once
// The WebView2 runtime of this system, loaded, and the creation of its environment.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "com.hpp"
#include "webview2.hpp"

namespace app::host::wv2 {

struct Runtime {
    CreateEnvironmentEntry create = nullptr;
    std::string version; // empty when unknown
    bool fixed = false;  // a fixed-version folder rather than the installed runtime
};

struct LoadFailure {
    bool found = false; // the runtime is there, but its library would not load
    std::string detail;
};

// Finds the runtime and loads its client library.
std::expected<Runtime, LoadFailure> load_runtime();

// The version the window asks the runtime to be compatible with: the runtime's own when known,
// else the first runtime of the interfaces the window uses.
std::wstring target_version(const Runtime& runtime);

using EnvironmentDone = std::function<void(HRESULT, ICoreWebView2Environment*)>;

// Starts creating an environment whose browser data (local storage included) lives in
// `user_data`. `done` is called later on this thread, through its message loop, with the
// environment or the failure. The HRESULT is the failure of the start itself.
HRESULT start_environment(const Runtime& runtime, const std::filesystem::path& user_data, EnvironmentDone done);

} // namespace app::host::wv2
