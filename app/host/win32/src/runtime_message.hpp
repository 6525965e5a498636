#pragma once
// The message that tells the player the Microsoft Edge WebView2 Runtime is needed to show the
// window and where to get it, and offers to open the download page.
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace app::host {

inline constexpr const char* kRuntimeDownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

enum class RuntimeTrouble {
    Missing, // not installed
    Failed,  // installed, but it would not start
};

// The message's text; `detail` is what failed, shown last.
std::wstring runtime_message_text(RuntimeTrouble trouble, const std::string& detail);

// Shows the message (over `owner`, or on its own) and waits until the player closed it; opens
// the download page when they ask for it.
void tell_runtime_trouble(HWND owner, RuntimeTrouble trouble, const std::string& detail);

} // namespace app::host
