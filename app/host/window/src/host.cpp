#include "host.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include "ac/core/json.hpp"
#include "app/host/bridge_script.hpp"
#include "app/host/embedded.hpp"
#include "app/host/page_serving.hpp"
#include "app/host/permissions.hpp"
#include "drop_target.hpp"
#include "fonts.hpp"
#include "schemes.hpp"
#include "vyre/platform/shell.hpp"

namespace app::host {
namespace {

// With VYRE_TRACE set, the bridge's traffic and the page's first paint are written to standard
// error (tests and the start-up benchmark read them).
void trace(const std::string& line) {
    static const bool on = std::getenv("VYRE_TRACE") != nullptr;
    if (!on) return;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

long long unix_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr const char* kTitle = "Vyre Ridirad Aduvode";
const wxColour kBackground(10, 11, 14);

class MainFrame : public wxFrame {
public:
    explicit MainFrame(Host& host)
        : wxFrame(nullptr, wxID_ANY, kTitle, wxDefaultPosition, wxDefaultSize,
                  // No caption: the page draws its own title bar and window buttons.
                  wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxSYSTEM_MENU |
                      wxCLIP_CHILDREN,
                  "main"),
          host_(host) {}
    ~MainFrame() override { host_.on_frame_destroyed(this); }

private:
    Host& host_;
};

// The logo of the embedded front end; an empty icon when it is missing.
wxIcon window_icon() {
    static const wxIcon icon = [] {
        wxIcon out;
        auto png = lookup_file(embedded_assets(), "/favicon.png");
        if (!png) return out;
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
        wxMemoryInputStream in(png->data(), png->size());
        wxImage image(in, wxBITMAP_TYPE_PNG);
        if (image.IsOk()) out.CopyFromBitmap(wxBitmap(image));
        return out;
    }();
    return icon;
}

} // namespace

Host::Host() = default;

Host::~Host() { alive_->accepting = false; }

void Host::start(const MakeWindowCore& make) {
    core_ = make(HostServices{*this, *this, scope_});
    core_->commands().set_event_sink([this, alive = alive_](std::string_view event, const Json& payload) {
        if (!alive->accepting) return;
        if (wxIsMainThread()) {
            emit_to_page(event, payload);
            return;
        }
        post([this, e = std::string(event), p = payload] { emit_to_page(e, p); });
    });
    // The start-up step runs once the event loop is ready, before any window exists.
    post([this] {
        trace("setup-start " + std::to_string(unix_micros()));
        core_->setup();
        trace("setup-end " + std::to_string(unix_micros()));
    });
}

void Host::shutdown() {
    if (core_) core_->on_exit();
    alive_->accepting = false;
}

void Host::post(std::function<void()> fn) {
    if (!alive_->accepting || !wxTheApp) return;
    wxTheApp->CallAfter([fn = std::move(fn), alive = alive_] {
        if (alive->accepting) fn();
    });
}

bool Host::is_main_thread() const { return wxIsMainThread(); }

bool Host::is_fullscreen() const { return fullscreen_; }

namespace {
// Full screen covers the display the window is on. Without a window manager nothing moves the
// window there, so it is placed at the display's corner first (a window manager places it itself);
// leaving full screen centres it again.
void apply_fullscreen(wxFrame* frame, bool on) {
    if (on) {
        int index = wxDisplay::GetFromWindow(frame);
        wxDisplay display(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index));
        frame->Move(display.GetGeometry().GetPosition());
        frame->ShowFullScreen(true, wxFULLSCREEN_ALL);
    } else {
        frame->ShowFullScreen(false, wxFULLSCREEN_ALL);
        frame->Centre();
    }
}
} // namespace

void Host::set_fullscreen(bool on) {
    if (!wxIsMainThread()) {
        post([this, on] { set_fullscreen(on); });
        return;
    }
    fullscreen_ = on;
    if (frame_) apply_fullscreen(frame_, on);
}

bool Host::open_with_system(const std::string& target) {
    auto opened = vyre::platform::open_with_system(target);
    if (!opened) std::fprintf(stderr, "could not open %s: %s\n", target.c_str(), opened.error().c_str());
    return opened.has_value();
}

std::expected<void, std::string> Host::open_folder(const std::string& dir) {
    // Long enough for a desktop's opener to try every program it knows and say none opens folders
    // (seconds on a busy machine); a file manager that runs in the opener's foreground holds the
    // caller, whose button reads "Opening…", no longer than this.
    auto opened = vyre::platform::open_with_system_checked(dir, std::chrono::seconds(20));
    if (!opened) std::fprintf(stderr, "could not open %s: %s\n", dir.c_str(), opened.error().c_str());
    return opened;
}

void Host::allow_asset_dir(const std::string& dir) { scope_.allow_dir(dir); }

void Host::close_main_window() {
    if (!wxIsMainThread()) {
        post([this] { close_main_window(); });
        return;
    }
    if (!frame_) return;
    // The frame is let go at once, though the toolkit destroys it later: a drive that ends before
    // then (a game that exits at once, a start that fails) must find no window and make a new one.
    wxFrame* closing = frame_;
    forget_frame();
    closing->Destroy();
}

void Host::forget_frame() {
    frame_ = nullptr;
    main_window_open_.store(false);
    web_ = nullptr;
    listened_.clear();
    ++page_generation_;
}

void Host::recreate_main_window() {
    if (!wxIsMainThread()) {
        post([this] { recreate_main_window(); });
        return;
    }
    show_main_window();
}

void Host::show_main_window() {
    if (frame_) return;
    fullscreen_ = core_ && core_->start_fullscreen();
    // The page is dark throughout: what GTK draws for it (a select's open list, a text field's
    // menu) follows, instead of opening as a white list on the dark page.
    if (GtkSettings* gtk = gtk_settings_get_default())
        g_object_set(gtk, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    auto* frame = new MainFrame(*this);
    frame_ = frame;
    main_window_open_.store(true);
    frame->SetBackgroundColour(kBackground);
    frame->SetIcon(window_icon());
    frame->SetClientSize(frame->FromDIP(wxSize(1440, 900)));
    frame->SetMinClientSize(frame->FromDIP(wxSize(1100, 700)));
    frame->Centre();

    web_ = wxWebView::New(wxWebViewBackendWebKit);
    if (!web_ || !web_->Create(frame, wxID_ANY, "about:blank", wxDefaultPosition, wxDefaultSize)) {
        frame->Destroy();
        return;
    }
    auto* view = static_cast<WebKitWebView*>(web_->GetNativeBackend());
    GdkRGBA background{10 / 255.0, 11 / 255.0, 14 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    web_->SetBackgroundColour(kBackground);
    register_schemes(webkit_web_view_get_context(view), scope_);
    add_font_fallback(view);
    web_->AddUserScript(wxString::FromUTF8(bridge_script().data(), bridge_script().size()),
                        wxWEBVIEW_INJECT_AT_DOCUMENT_START);
    web_->AddScriptMessageHandler("vyre");
    attach_drop_target(view, [this](std::string_view event, const Json& payload) {
        emit_to_page(event, payload);
    });

    web_->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, [this](wxWebViewEvent& e) {
        // Only the page of the application's own origin may reach the core.
        auto* v = static_cast<WebKitWebView*>(web_->GetNativeBackend());
        const char* uri = webkit_web_view_get_uri(v);
        if (!uri || !is_app_uri(uri)) return;
        on_page_message(e.GetString().utf8_string());
    });
    web_->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& e) {
        std::string url = e.GetURL().utf8_string();
        if (is_app_uri(url) || url == "about:blank") {
            if (e.GetTarget().empty() || e.GetTarget() == "") on_page_loaded();
            return;
        }
        e.Veto();
        if (opener_url_allowed(url)) open_with_system(url);
    });
    web_->Bind(wxEVT_WEBVIEW_NEWWINDOW, [this](wxWebViewEvent& e) {
        std::string url = e.GetURL().utf8_string();
        if (opener_url_allowed(url)) open_with_system(url);
    });

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(web_, 1, wxEXPAND);
    frame->SetSizer(sizer);
    web_->LoadURL(kPageUrl);
    trace("page-requested " + std::to_string(unix_micros()));
    if (fullscreen_) apply_fullscreen(frame, true);
    frame->Show();
    // No system frame at all: the page draws the title bar and the window buttons.
    gtk_window_set_decorated(GTK_WINDOW(frame->GetHandle()), FALSE);
    frame->Raise();
}

void Host::on_frame_destroyed(wxFrame* frame) {
    // A frame closed for a drive was let go already; its end changes nothing.
    if (frame != frame_) return;
    forget_frame();
    // The last window is gone: the program ends unless a drive keeps it alive without a window.
    if (core_ && core_->session_running()) return;
    if (wxTheApp) wxTheApp->ExitMainLoop();
}

void Host::on_second_instance() {
    trace("second start");
    if (!core_ || core_->session_running()) return;
    show_main_window();
    if (!frame_) return;
    frame_->Iconize(false);
    frame_->Show();
    frame_->Raise();
    frame_->SetFocus();
    gtk_window_present(GTK_WINDOW(frame_->GetHandle()));
}

void Host::page_painted() { trace("page-first-paint " + std::to_string(unix_micros())); }

void Host::on_page_loaded() {
    // A new page: its subscriptions and pending calls are gone.
    listened_.clear();
    ++page_generation_;
}

void Host::run_script(const std::string& js) {
    if (!web_) return;
    auto* view = static_cast<WebKitWebView*>(web_->GetNativeBackend());
    webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Host::answer_page(std::int64_t id, const Answer& answer) {
    std::string js = "window.__vyre&&window.__vyre._answer(" + std::to_string(id) + "," +
                     (answer ? "true," + ac::core::dump_json(*answer) : "false," + ac::core::dump_json(Json(answer.error()))) +
                     ")";
    run_script(js);
}

void Host::emit_to_page(std::string_view event, const Json& payload) {
    if (!listened_.contains(std::string(event))) return;
    run_script("window.__vyre&&window.__vyre._event(" + ac::core::dump_json(Json(event)) + "," +
               ac::core::dump_json(payload) + ")");
}

void Host::on_page_message(const std::string& text) {
    auto msg = ac::core::parse_json_strict(text);
    if (!msg || !msg->is_object()) return;
    const std::string kind = msg->value("kind", "");
    if (kind == "painted") {
        trace("first-paint " + std::to_string(unix_micros()));
        return;
    }
    if (kind == "listen" || kind == "unlisten") {
        std::string event = msg->value("event", "");
        if (kind == "listen") {
            listened_.insert(event);
        } else if (auto it = listened_.find(event); it != listened_.end()) {
            listened_.erase(it);
        }
        return;
    }
    if (kind != "invoke" || !(*msg)["id"].is_number_integer() || !(*msg)["cmd"].is_string()) return;
    const std::int64_t id = (*msg)["id"].get<std::int64_t>();
    const std::string cmd = (*msg)["cmd"].get<std::string>();
    const std::string args = msg->contains("args") && (*msg)["args"].is_string()
                                 ? (*msg)["args"].get<std::string>()
                                 : std::string("{}");
    if (is_plugin_call(cmd)) {
        Json parsed = Json::parse(args, nullptr, false);
        answer_page(id, plugin_call(cmd, parsed.is_object() ? parsed : Json::object()));
        return;
    }
    const std::uint64_t generation = page_generation_;
    auto done = [this, id, cmd, generation, alive = alive_](Answer a) {
        auto deliver = [this, id, cmd, generation, a = std::move(a)] {
            trace("bridge: " + cmd + (a ? " ok" : " error"));
            if (generation == page_generation_) answer_page(id, a);
        };
        if (!alive->accepting) return;
        if (wxIsMainThread()) deliver();
        else post(std::move(deliver));
    };
    bool known = false;
    try {
        known = core_->commands().invoke_text(cmd, args, done);
    } catch (const std::exception& e) {
        answer_page(id, std::unexpected(std::string(e.what())));
        return;
    }
    if (!known) answer_page(id, std::unexpected("command " + cmd + " not found"));
}

} // namespace app::host
