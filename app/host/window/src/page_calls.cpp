// The framework operations the page calls besides the core's commands: the window's title-bar
// operations and queries, the open picker, notifications, the opener.

#include <gtk/gtk.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/notifmsg.h>
#include <wx/utils.h>

#include <algorithm>

#include "app/host/permissions.hpp"
#include "app/version.hpp"
#include "host.hpp"
#include "vyre/platform/taskbar.hpp"

namespace app::host {
namespace {

// A missing key and a value of another type both give an empty string, so callers need only test
// for empty.
std::string text_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; a missing key, the number 1 or the string "true" all read as false.
bool bool_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// wx's wildcard text from [{name, extensions: ["zip", "7z"]}, ...].
wxString wildcard_of(const Json& filters) {
    // A filter named Archives with the extensions zip and 7z becomes "Archives|*.zip;*.7z", and a
    // further filter is joined on with another bar. Input that is not an array gives an empty
    // text, for which the file dialog uses the toolkit's default pattern.
    wxString out;
    if (!filters.is_array()) return out;
    for (const auto& f : filters) {
        if (!f.is_object()) continue;
        wxString patterns;
        for (const auto& ext : f.value("extensions", Json::array())) {
            if (!ext.is_string()) continue;
            if (!patterns.empty()) patterns += ";";
            patterns += "*." + wxString::FromUTF8(ext.get<std::string>());
        }
        // wx expects descriptions and patterns in pairs, so a filter without a usable extension is
        // left out whole; a name alone would shift the pairs after it.
        if (patterns.empty()) continue;
        if (!out.empty()) out += "|";
        out += wxString::FromUTF8(f.value("name", std::string("Files"))) + "|" + patterns;
    }
    return out;
}

// Runs the picker modally, so the call returns only once the user has finished. Cancelling answers
// null, which the page can tell apart from a choice. A folder or single file answers a string,
// while "multiple" answers an array even when just one file was picked. With "directory" set, the
// filters and "multiple" are not looked at.
Answer open_dialog(wxWindow* parent, const Json& args) {
    const wxString title = wxString::FromUTF8(text_arg(args, "title"));
    const wxString start = wxString::FromUTF8(text_arg(args, "defaultPath"));
    if (bool_arg(args, "directory")) {
        wxDirDialog dlg(parent, title.empty() ? wxString("Choose a folder") : title, start,
                        wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dlg.ShowModal() != wxID_OK) return Json(nullptr);
        return Json(dlg.GetPath().utf8_string());
    }
    const bool multiple = bool_arg(args, "multiple");
    wxString wildcard = wildcard_of(args.value("filters", Json::array()));
    wxFileDialog dlg(parent, title.empty() ? wxString("Choose a file") : title, start, "",
                     wildcard.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : wildcard,
                     wxFD_OPEN | wxFD_FILE_MUST_EXIST | (multiple ? wxFD_MULTIPLE : 0));
    if (dlg.ShowModal() != wxID_OK) return Json(nullptr);
    if (!multiple) return Json(dlg.GetPath().utf8_string());
    wxArrayString paths;
    dlg.GetPaths(paths);
    Json out = Json::array();
    for (const auto& p : paths) out.push_back(p.utf8_string());
    return out;
}

} // namespace

// Called by the bridge for allowed operations only.
Answer Host::plugin_call(const std::string& name, const Json& call_args) {
    // Dialogs and notifications take their settings in "options".
    const Json& args = call_args.contains("options") && call_args["options"].is_object() ? call_args["options"] : call_args;
    // Drops the seven characters of "plugin:", so "plugin:window|minimize" becomes
    // "window|minimize". The name must be at least that long, since substr throws when the start
    // lies past the end.
    const std::string op = name.substr(7);
    // The frame is null while no main window exists, so the operations below test it first: state
    // queries then answer false, and commands do nothing but still answer null.
    wxFrame* f = frame_;

    if (op == "window|is_fullscreen") return Json(f && f->IsFullScreen());
    if (op == "window|is_maximized") return Json(f && f->IsMaximized());
    if (op == "window|is_minimized") return Json(f && f->IsIconized());
    if (op == "window|is_focused") return Json(f && f->IsActive());
    if (op == "window|is_visible") return Json(f && f->IsShown());
    if (op == "window|is_decorated") return Json(false);
    if (op == "window|is_resizable") return Json(true);
    if (op == "window|title") return Json("Vyre Ridirad Aduvode");
    if (op == "window|theme") return Json("dark");
    if (op == "window|scale_factor") return Json(f ? f->GetDPIScaleFactor() : 1.0);
    if (op == "window|inner_size" || op == "window|outer_size") {
        // Without a window the size is 0 by 0. The inner size is the client area, the outer size
        // the whole frame.
        wxSize s = f ? (op == "window|inner_size" ? f->GetClientSize() : f->GetSize()) : wxSize();
        return Json{{"width", s.x}, {"height", s.y}};
    }
    if (op == "window|inner_position" || op == "window|outer_position") {
        // Inner and outer position give the same answer, the position of the frame.
        wxPoint p = f ? f->GetPosition() : wxPoint();
        return Json{{"x", p.x}, {"y", p.y}};
    }
    if (op == "window|set_progress_bar") {
        // {value: {status, progress}}; a failing taskbar (none on Linux desktops) is ignored.
        const Json value = args.contains("value") && args["value"].is_object() ? args["value"] : Json::object();
        // The state is empty for a status word that is not recognised, and the taskbar call is
        // then skipped.
        const auto state = vyre::platform::taskbar_progress_from_word(text_arg(value, "status"));
        const auto progress = value.find("progress");
        const double percent = progress != value.end() && progress->is_number() ? progress->get<double>() : 0.0;
        // The percentage is limited before the cast, because converting a negative or too large
        // double to unsigned is undefined. 250 becomes 100, 42.7 is cut to 42, and a negative or
        // missing progress gives 0.
        if (f && state)
            (void)vyre::platform::set_taskbar_progress(f->GetHandle(), *state,
                                                       percent > 0 ? static_cast<unsigned>(std::min(percent, 100.0)) : 0u);
        return Json(nullptr);
    }
    if (op == "window|close") {
        // Close sends a close event that the frame's handlers can act on or veto, unlike
        // destroying the frame directly.
        if (f) f->Close();
        return Json(nullptr);
    }
    if (op == "window|minimize") {
        if (f) f->Iconize(true);
        return Json(nullptr);
    }
    if (op == "window|toggle_maximize" || op == "window|internal_toggle_maximize") {
        if (f) f->Maximize(!f->IsMaximized());
        return Json(nullptr);
    }
    if (op == "window|set_fullscreen") {
        // The flag is accepted under either key; when both are absent this leaves fullscreen.
        set_fullscreen(bool_arg(args, "value") || bool_arg(args, "fullscreen"));
        return Json(nullptr);
    }
    if (op == "window|start_dragging") {
        if (f) {
            wxPoint at = wxGetMousePosition();
            // Hands the drag over to the window manager, which moves the window from here on. It
            // needs the pointer in screen coordinates, the pressed button (1 is the left one) and
            // the time of the event that began the drag.
            gtk_window_begin_move_drag(GTK_WINDOW(f->GetHandle()), 1, at.x, at.y, gtk_get_current_event_time());
        }
        return Json(nullptr);
    }
    if (op == "dialog|open") return open_dialog(f, args);
    if (op == "opener|open_url") {
        const std::string url = text_arg(args, "url");
        // The address comes from the page, so it is checked before it reaches the system opener; a
        // refused one answers an error naming it. Whether the opener succeeded is not reported
        // back.
        if (!opener_url_allowed(url)) return std::unexpected("url not allowed: " + url);
        open_with_system(url);
        return Json(nullptr);
    }
    // Permission is reported as granted without asking, so a page that checks first goes straight
    // on to notify.
    if (op == "notification|is_permission_granted") return Json(true);
    if (op == "notification|request_permission" || op == "notification|permission_state")
        return Json("granted");
    if (op == "notification|notify" || op == "notification|show") {
        wxNotificationMessage msg(wxString::FromUTF8(text_arg(args, "title")),
                                  wxString::FromUTF8(text_arg(args, "body")), f);
        msg.Show();
        return Json(nullptr);
    }
    if (op == "app|name") return Json("Vyre Ridirad Aduvode");
    if (op == "app|version") return Json(std::string(kVersion));
    if (op == "app|identifier") return Json(std::string(kIdentifier));
    if (op == "app|first_paint") {
        page_painted();
        return Json(nullptr);
    }
    // An operation not matched above also ends here and answers null, not an error.
    return Json(nullptr); // event|listen and the like are handled by the bridge itself
}

} // namespace app::host
