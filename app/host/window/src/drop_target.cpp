#include "drop_target.hpp"

#include <gtk/gtk.h>

#include "app/host/bridge_script.hpp"

namespace app::host {
namespace {

// Files dragged in from another program are the window's own: the web view never sees them (it
// would open a dropped file as a page, and it keeps the data it fetched while the pointer moved, so
// a drop would never reach us). Drags that carry no files, or start inside the page, stay the web
// view's.
struct DropState {
    std::function<void(std::string_view, const Json&)> emit;
    bool inside = false;   // a drag of files is over the view
    bool dropping = false; // the files of a drop are being fetched
};

Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool carries_files(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false; // a drag that started in this program
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    }
    return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    if (!carries_files(context)) return FALSE;
    if (!s->inside) {
        s->inside = true;
        s->emit(kDragEnter, Json{{"paths", Json::array()}, {"position", position(x, y)}});
    }
    s->emit(kDragOver, Json{{"position", position(x, y)}});
    // The files are read where they are: a copy, or whatever the source offers instead.
    const GdkDragAction action = (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY)
                                     ? GDK_ACTION_COPY
                                     : gdk_drag_context_get_suggested_action(context);
    gdk_drag_status(context, action, time);
    return TRUE;
}

// The toolkit says "leave" just before a drop as well: the page hears of it only when no drop
// followed within the same turn of the event loop.
gboolean leave_later(gpointer view) {
    auto* s = static_cast<DropState*>(g_object_get_data(G_OBJECT(view), "vyre-drop"));
    if (s && !s->inside && !s->dropping) s->emit(kDragLeave, Json(nullptr));
    g_object_unref(view);
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    if (!s->inside) return;
    s->inside = false;
    g_idle_add(leave_later, g_object_ref(widget));
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    if (!carries_files(context)) return FALSE;
    s->dropping = true;
    gtk_drag_get_data(widget, context, uri_list(), time); // answered in on_data
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    if (!s->dropping) return; // the web view's own drag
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
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty()) {
        s->emit(kDragLeave, Json(nullptr)); // nothing the page can use
        return;
    }
    s->emit(kDragDrop, Json{{"paths", paths}, {"position", position(x, y)}});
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
