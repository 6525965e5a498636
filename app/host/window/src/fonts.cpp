#include "fonts.hpp"

#include "font_list.hpp"

#include <string>

#include <fontconfig/fontconfig.h>
#include <gtk/gtk.h>

namespace app::host {

namespace {

// The faces the page's font list names before the system's own (the --font value of theme.css).
constexpr const char* kWindowsFaces[] = {"Segoe UI Variable Display", "Segoe UI Variable Text", "Segoe UI"};

// Whether a face of that family name is installed (the name as given, no substitutes).
bool installed(const char* family) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return true; // cannot tell: leave the page as it is
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* found = wanted ? FcFontList(nullptr, pattern, wanted) : nullptr;
    const bool any = !found || found->nfont > 0;
    if (found) FcFontSetDestroy(found);
    if (wanted) FcObjectSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return any;
}

// The desktop's interface font as GTK names it ("Cantarell 11"); empty when it names none.
std::string desktop_font_name() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return {};
    gchar* font = nullptr;
    g_object_get(settings, "gtk-font-name", &font, nullptr);
    std::string out = font ? font : "";
    g_free(font);
    return out;
}

} // namespace

void add_font_fallback(WebKitWebView* view) {
    for (const char* face : kWindowsFaces)
        if (installed(face)) return;
    const std::string css = ":root { --font: " + font_list_for(desktop_font_name()) + " !important; }";
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
    webkit_user_style_sheet_unref(sheet);
}

} // namespace app::host
