#include <cstdio>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>

#include "app/host/window.hpp"
#include "host.hpp"
#include "instance_channel.hpp"
#include "runtime.hpp"
#include "runtime_message.hpp"
#include "vyre/platform/webview_runtime.hpp"

namespace app::host {

int run_window(int, char**, const MakeWindowCore& make) {
    // Sharp at every scale: the window follows the monitor it is on.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The open dialog and dropped files need OLE on this thread.
    const HRESULT ole = ::OleInitialize(nullptr);

    // A second start hands over to the first and ends before any set-up.
    InstanceChannel channel;
    if (!channel.acquire()) {
        channel.hand_over();
        if (SUCCEEDED(ole)) ::OleUninitialize();
        return 0;
    }

    // Without the runtime there is no window to show: the player is told what is missing and where
    // to get it, and the program ends before it has set anything up.
    auto runtime = wv2::load_runtime();
    if (!runtime) {
        const auto& failure = runtime.error();
        std::fprintf(stderr, "error while building the application: %s\n", failure.detail.c_str());
        // What failed is worth showing, and so is a runtime folder named by the environment; that
        // nothing is installed the message says already.
        const bool named = failure.detail.starts_with(vyre::platform::kWebViewFolderVariable);
        tell_runtime_trouble(nullptr, failure.found ? RuntimeTrouble::Failed : RuntimeTrouble::Missing,
                             failure.found || named ? failure.detail : std::string());
        if (SUCCEEDED(ole)) ::OleUninitialize();
        return 101;
    }

    int code = 0;
    {
        Host host(std::move(*runtime));
        channel.listen([&host] { host.post([&host] { host.on_second_instance(); }); });
        host.start(make);
        code = host.run();
        channel.stop(); // no second start reaches a host that is going
        host.shutdown();
    }
    if (SUCCEEDED(ole)) ::OleUninitialize();
    return code;
}

} // namespace app::host
