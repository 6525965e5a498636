// A small window whose whole area is a drag source of the files named on the command line, as a file
// manager offers them: the window's drop test drags from it with the pointer.
// Prints "ready" once the window is on screen and "dropped" or "not dropped" when a drag ends.
// With --move first, the drag offers moving only (as some file managers do between folders).
#include <cstdio>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

namespace {

std::vector<gchar*> uris;

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
    gtk_selection_data_set_uris(selection, uris.data());
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    std::printf("not dropped %d\n", int(result));
    std::fflush(stdout);
    return TRUE; // no animation of the icon flying back
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("drag ended\n");
    std::fflush(stdout);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
    return FALSE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    int first = 1;
    GdkDragAction offered = GDK_ACTION_COPY;
    if (argc > 1 && std::string_view(argv[1]) == "--move") {
        offered = GDK_ACTION_MOVE;
        first = 2;
    }
    for (int i = first; i < argc; ++i) uris.push_back(g_filename_to_uri(argv[i], nullptr, nullptr));
    uris.push_back(nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0, offered);
    gtk_drag_source_add_uri_targets(area);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
    g_signal_connect(area, "drag-failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_end), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
