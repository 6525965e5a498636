#include "vyre/platform/webview_runtime.hpp"

namespace vyre::platform {

// The Linux window draws its page with WebKitGTK; the WebView2 runtime is Windows-only.
std::expected<WebViewRuntime, std::string> find_webview_runtime() {
    return std::unexpected(std::string("not available on this system"));
}

std::expected<void*, std::string> webview_environment_entry(const WebViewRuntime&) {
    return std::unexpected(std::string("not available on this system"));
}

} // namespace vyre::platform
