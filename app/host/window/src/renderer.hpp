#pragma once
// How the web view hands its frames to the window.
//
// WebKitGTK's default renderer shares frames with the window as DMA-BUF buffers. Without a GPU render
// node (a virtual machine, a remote or virtual display) it still composites through a software GL
// rasteriser and copies every frame back through memory, which costs seconds before the first frame of
// a page with composited layers. There the older renderer draws the same page far sooner.
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace app::host {

// Whether `dri_dir` (normally /dev/dri) holds a GPU render node ("renderD128", ...).
inline bool has_render_node(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (std::string_view(it->path().filename().native()).starts_with("renderD")) return true;
    }
    return false;
}

// Picks the older renderer when there is no render node, unless the environment already chose.
// Must run before the first web view exists.
inline void choose_web_renderer(const std::filesystem::path& dri_dir = "/dev/dri") {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
    if (!has_render_node(dri_dir)) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

} // namespace app::host
