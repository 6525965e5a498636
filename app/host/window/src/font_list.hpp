#pragma once
// The type faces the window gives the page where none of the Windows ones is installed.
#include <string>

#include <pango/pango.h>

namespace app::host {

// The desktop's interface font by its family name (the face system-ui stands for, which the view
// looks up more slowly), then sans-serif. `gtk_font_name` is GTK's setting ("Cantarell 11"); the
// list starts with system-ui when it names no family that can be written plainly in CSS.
inline std::string font_list_for(const std::string& gtk_font_name) {
    std::string family;
    if (PangoFontDescription* desc = pango_font_description_from_string(gtk_font_name.c_str())) {
        if (const char* f = pango_font_description_get_family(desc)) family = f;
        pango_font_description_free(desc);
    }
    if (family.empty() || family.find_first_of("\"\\\n;{}") != std::string::npos) return "system-ui, sans-serif";
    return '"' + family + "\", sans-serif";
}

} // namespace app::host
