#pragma once
// The page scheme (vyre://app/...) serving the embedded front end with its content-security
// policy, and the asset scheme (asset://localhost/<percent-encoded absolute path>) serving image
// files of the asset scope ("?width=<px>": the card-size picture, app/host/thumbnails.hpp), read on
// worker threads. Registered once per process on the web view's context, before the first page
// loads.
#include <webkit2/webkit2.h>

#include "app/host/asset_scope.hpp"

namespace app::host {

inline constexpr const char* kPageScheme = "vyre";
inline constexpr const char* kPageOrigin = "vyre://app";
inline constexpr const char* kPageUrl = "vyre://app/";

void register_schemes(WebKitWebContext* context, AssetScope& scope);

// True when `uri` belongs to the page's own origin.
bool is_app_uri(std::string_view uri);

} // namespace app::host
