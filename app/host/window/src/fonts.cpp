#include "fonts.hpp"

#include <fontconfig/fontconfig.h>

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

} // namespace

void add_font_fallback(WebKitWebView* view) {
    for (const char* face : kWindowsFaces)
        if (installed(face)) return;
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        ":root { --font: system-ui, sans-serif !important; }", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
    webkit_user_style_sheet_unref(sheet);
}

} // namespace app::host
