// The framework operations the page calls besides the core's commands: the window's title-bar
// operations and queries, the open dialog, notifications, the opener.
#include <algorithm>

#include "app/host/permissions.hpp"
#include "app/host/trace.hpp"
#include "app/version.hpp"
#include "dialogs.hpp"
#include "host.hpp"
#include "vyre/platform/taskbar.hpp"

namespace app::host {
namespace {

// A missing key and a value that is not a string both give empty text, so callers need no check of
// their own.
std::string text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a real JSON true counts: a missing key, the number 1 or the text "true" all give false.
bool bool_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

// Called by the bridge for allowed operations only.
void Host::plugin_call(const std::string& name, const Json& call_args, AnswerFn done) {
    // Dialogs and notifications take their settings in "options".
    const Json args =
        call_args.contains("options") && call_args["options"].is_object() ? call_args["options"] : call_args;
    // Drops the seven characters of "plugin:", so "plugin:window|minimize" becomes
    // "window|minimize". A name shorter than seven characters would make substr throw.
    const std::string op = name.substr(7);
    HWND w = hwnd_;

    // The handle is null while no main window exists; the state queries then answer false instead
    // of asking the system about a null window.
    if (op == "window|is_fullscreen") return done(Json(w && fullscreen_.load()));
    if (op == "window|is_maximized") return done(Json(w && ::IsZoomed(w)));
    if (op == "window|is_minimized") return done(Json(w && ::IsIconic(w)));
    if (op == "window|is_focused") return done(Json(w && ::GetForegroundWindow() == w));
    if (op == "window|is_visible") return done(Json(w && ::IsWindowVisible(w)));
    if (op == "window|is_decorated") return done(Json(false));
    if (op == "window|is_resizable") return done(Json(true));
    if (op == "window|title") return done(Json("Vyre Ridirad Aduvode"));
    if (op == "window|theme") return done(Json("dark"));
    // Windows counts 96 dots per inch as full size, so 144 gives 1.5.
    if (op == "window|scale_factor") return done(Json(w ? ::GetDpiForWindow(w) / 96.0 : 1.0));
    // The sizes are physical pixels, since the process is aware of each monitor's scale. Without a
    // window the rectangle stays zero and the answer is 0 by 0.
    if (op == "window|inner_size" || op == "window|outer_size") {
        RECT r{};
        if (w) (op == "window|inner_size" ? ::GetClientRect(w, &r) : ::GetWindowRect(w, &r));
        return done(Json{{"width", r.right - r.left}, {"height", r.bottom - r.top}});
    }
    if (op == "window|inner_position" || op == "window|outer_position") {
        RECT r{};
        if (w) ::GetWindowRect(w, &r);
        return done(Json{{"x", r.left}, {"y", r.top}});
    }
    if (op == "window|set_progress_bar") {
        // {value: {status, progress}}; a failing taskbar is ignored.
        const Json value = args.contains("value") && args["value"].is_object() ? args["value"] : Json::object();
        // A status word that is not known gives no state; the taskbar is then left as it is, and
        // the page still gets its answer.
        const auto state = vyre::platform::taskbar_progress_from_word(text_arg(value, "status"));
        const auto progress = value.find("progress");
        const double percent = progress != value.end() && progress->is_number() ? progress->get<double>() : 0.0;
        // The percentage is held to 0 to 100 before the cast to unsigned, which a negative number
        // would not survive: -5 gives 0, 42.7 gives 42 and 140 gives 100.
        if (w && state)
            (void)vyre::platform::set_taskbar_progress(w, *state,
                                                       percent > 0 ? static_cast<unsigned>(std::min(percent, 100.0)) : 0u);
        return done(Json(nullptr));
    }
    // Posted, not sent: the window handles the close on a later turn of the message loop, after
    // the page's call has been answered.
    if (op == "window|close") {
        if (w) ::PostMessageW(w, WM_CLOSE, 0, 0);
        return done(Json(nullptr));
    }
    if (op == "window|minimize") {
        if (w) ::ShowWindow(w, SW_MINIMIZE);
        return done(Json(nullptr));
    }
    // Does nothing in full screen, where a maximize or restore would change the size that mode has
    // set.
    if (op == "window|toggle_maximize" || op == "window|internal_toggle_maximize") {
        if (w && !fullscreen_) ::ShowWindow(w, ::IsZoomed(w) ? SW_RESTORE : SW_MAXIMIZE);
        return done(Json(nullptr));
    }
    // Either key may carry the flag. A call with neither leaves full screen.
    if (op == "window|set_fullscreen") {
        set_fullscreen(bool_arg(args, "value") || bool_arg(args, "fullscreen"));
        return done(Json(nullptr));
    }
    if (op == "window|start_dragging") {
        // The system moves the window while the button is held, with snapping to the screen's
        // edges; it starts once this call has returned to the runtime.
        if (w && !fullscreen_)
            post([this, w] {
                // The window may have been closed or replaced while this step waited in the queue,
                // so the captured handle is used only if it is still the current one.
                if (w != hwnd_) return;
                // The cursor is read now, not when the call came in, as it may have moved since.
                // Capture is released before the caption press because the system's move loop
                // needs the mouse for itself. SendMessageW returns only when the move has ended.
                POINT at;
                ::GetCursorPos(&at);
                ::ReleaseCapture();
                ::SendMessageW(w, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
            });
        return done(Json(nullptr));
    }
    // The step holds copies of args and done, since plugin_call has returned by the time it runs.
    // It reads hwnd_ only then, so the dialog belongs to the window that is current at that
    // moment.
    if (op == "dialog|open") {
        // Shown once this call has returned to the runtime; answered when it closes.
        post([this, args, done] { done(open_dialog(hwnd_, args)); });
        return;
    }
    if (op == "opener|open_url") {
        const std::string url = text_arg(args, "url");
        // The check comes before the system sees the address; a refused one is answered as an
        // error that names it.
        if (!opener_url_allowed(url)) return done(std::unexpected("url not allowed: " + url));
        open_with_system(url);
        return done(Json(nullptr));
    }
    if (op == "notification|is_permission_granted") return done(Json(true));
    if (op == "notification|request_permission" || op == "notification|permission_state") return done(Json("granted"));
    if (op == "notification|notify" || op == "notification|show") {
        notifier_.show(text_arg(args, "title"), text_arg(args, "body"));
        return done(Json(nullptr));
    }
    if (op == "app|name") return done(Json("Vyre Ridirad Aduvode"));
    if (op == "app|version") return done(Json(std::string(kVersion)));
    if (op == "app|identifier") return done(Json(std::string(kIdentifier)));
    if (op == "app|first_paint") {
        trace("page-first-paint " + std::to_string(unix_micros()));
        return done(Json(nullptr));
    }
    done(Json(nullptr)); // event|listen and the like are handled by the bridge itself
}

} // namespace app::host
