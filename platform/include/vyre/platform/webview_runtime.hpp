#pragma once
// The Microsoft Edge WebView2 runtime that draws the window's page on Windows: where it is
// installed, and its entry point that creates a web-view environment. Only Windows has it; on
// Linux both calls fail with "not available on this system".
#include <expected>
#include <filesystem>
#include <string>

namespace vyre::platform {

struct WebViewRuntime {
    // The runtime's client library, <runtime folder>\EBWebView\x64\EmbeddedBrowserWebView.dll.
    std::filesystem::path client;
    // The runtime's version ("120.0.2210.91"); empty when it cannot be told.
    std::string version;
    // A fixed-version runtime in the folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, rather
    // than the installed (Evergreen) one.
    bool fixed = false;
};

// The environment variable that names a fixed-version runtime folder (the loader's own name for
// it; the window's tests point it at their stand-in runtime).
inline constexpr const char* kWebViewFolderVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";

// The runtime the window uses: the folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER when that is
// set (and then only that folder), else the newest installed Evergreen runtime, per machine or per
// user, whose client library is on disk. The error says what was looked for.
std::expected<WebViewRuntime, std::string> find_webview_runtime();

// Loads the runtime's client library for the rest of the process and answers its environment
// creation entry point (CreateWebViewEnvironmentWithOptionsInternal). The error names the library
// and what failed.
std::expected<void*, std::string> webview_environment_entry(const WebViewRuntime& runtime);

} // namespace vyre::platform
