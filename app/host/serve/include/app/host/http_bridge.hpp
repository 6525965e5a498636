#pragma once
// The test bridge: serves the embedded front end and the core's commands over HTTP on 127.0.0.1,
// so that the real page runs against the real core in a headless browser. Every request must carry
// the per-run token, as the query parameter `token` (the page's first load) or as the cookie set by
// that first answer; others get 403, and so does a request that a browser marks as coming from
// another page (an `Origin` other than the bridge's own, a `Sec-Fetch-Site` other than
// "same-origin" or "none"), even one on another port of this machine. The page's bridge script is
// added to every HTML answer and uses:
//   POST /__vyre/invoke  {"cmd": name, "args": {...}} -> {"ok": true, "value": v} | {"ok": false, "error": text}
//                        (Content-Type application/json, else 415)
//   GET  /__vyre/events  a text/event-stream of {"event": name, "payload": v}; at most 4 open at
//                        once (a fifth ends the oldest), so that streams never take every thread
//   GET  /__vyre/asset?path=<absolute path>[&width=<px>]  a file of the asset scope; with a width,
//                        its card-size picture (app/host/thumbnails.hpp)
#include <expected>
#include <memory>
#include <string>

#include "app/command_host.hpp"
#include "app/host/asset_scope.hpp"
#include "app/host/embedded.hpp"
#include "app/host/thumbnails.hpp"

namespace app::host {

class HttpBridge {
public:
    // Card-size pictures come from `thumbnails`, or the program's own cache when it is null.
    HttpBridge(CommandHost& commands, MainThread& main, const EmbeddedAssets& assets, AssetScope& scope,
               Thumbnails* thumbnails = nullptr);
    ~HttpBridge();
    HttpBridge(const HttpBridge&) = delete;
    HttpBridge& operator=(const HttpBridge&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port) and starts serving on its own threads; answers the
    // page's URL with the token.
    std::expected<std::string, std::string> start(int port = 0);
    void stop();

    // Sends an event to every connected page (any thread).
    void push_event(std::string_view event, const Json& payload);

    const std::string& token() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A fresh random token (64 hex digits).
std::string make_token();

} // namespace app::host
