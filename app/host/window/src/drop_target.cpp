#include "drop_target.hpp"

#include <gtk/gtk.h>

#include "app/host/bridge_script.hpp"

namespace app::host {
namespace {

struct DropState {
    std::function<void(std::string_view, const Json&)> emit;
    bool inside = false;
    bool dropping = false;
};

Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    if (!s->inside) {
        s->inside = true;
        s->emit(kDragEnter, Json{{"paths", Json::array()}, {"position", position(x, y)}});
    }
    s->emit(kDragOver, Json{{"position", position(x, y)}});
    return FALSE; // the web view goes on handling the drag
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    if (!s->inside) return;
    s->inside = false;
    if (!s->dropping) s->emit(kDragLeave, Json(nullptr));
}

gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
    static_cast<DropState*>(data)->dropping = true;
    return FALSE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    if (!s->dropping) return; // the web view asking for data while the drag moves
    s->dropping = false;
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u; ++u) {
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(std::string(file));
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    if (paths.empty()) return;
    s->emit(kDragDrop, Json{{"paths", paths}, {"position", position(x, y)}});
    // The drop is ours: the web view must not open the files as a page.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gtk_drag_finish(context, TRUE, FALSE, time);
}

} // namespace

void attach_drop_target(WebKitWebView* view, std::function<void(std::string_view, const Json&)> emit) {
    auto* state = new DropState{std::move(emit)};
    g_object_set_data_full(G_OBJECT(view), "vyre-drop", state,
                           [](gpointer p) { delete static_cast<DropState*>(p); });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), state);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), state);
}

} // namespace app::host
