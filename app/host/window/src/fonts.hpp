#pragma once
// The page's type faces on a system without the Windows ones.
#include <webkit2/webkit2.h>

namespace app::host {

// The page asks for the Windows faces first and the system's after them. Where none of the Windows
// faces is installed, each text style would look for all of them in vain before it falls back (the
// first frame took about 60 ms longer for it): the view is given the system's faces straight away.
// Where one of them is installed nothing changes.
void add_font_fallback(WebKitWebView* view);

} // namespace app::host
