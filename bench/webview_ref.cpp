// The reference of the start-up benchmark: the smallest wxWebView window showing a static page,
// reporting its first paint the same way the program does ("first-paint <unix microseconds>" on
// standard error). It picks the web view's renderer with the program's own function, at the same
// point (before the toolkit starts), so both draw with the same renderer.
#include <chrono>
#include <cstdio>

#include <wx/wx.h>
#include <wx/webview.h>

#include "renderer.hpp"

namespace {

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Reference</title></head>
<body style="background:#0a0b0e;color:#e6e8ee;font:14px sans-serif"><main style="padding:48px">
<h1>Reference</h1><p>A static page.</p></main>
<script>document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() =>
requestAnimationFrame(() => window.webkit.messageHandlers.bench.postMessage('painted'))));</script>
</body></html>)";

class RefApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Reference", wxDefaultPosition, wxDefaultSize);
        frame->SetClientSize(frame->FromDIP(wxSize(1440, 900)));
        auto* web = wxWebView::New(frame, wxID_ANY);
        web->AddScriptMessageHandler("bench");
        web->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, [](wxWebViewEvent&) {
            auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
            std::fprintf(stderr, "first-paint %lld\n", static_cast<long long>(now));
            std::fflush(stderr);
        });
        web->SetPage(kPage, "about:blank");
        std::fprintf(stderr, "page-requested %lld\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count()));
        frame->Centre();
        frame->Show();
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(RefApp);

int main(int argc, char** argv) {
    app::host::choose_web_renderer();
    return wxEntry(argc, argv);
}
