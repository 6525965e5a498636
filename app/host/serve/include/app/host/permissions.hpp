#pragma once
// The framework operations the page of the window "main" may call besides the core's commands,
// by their "plugin:<group>|<operation>" names. Everything else of that form is refused.
#include <string>
#include <string_view>

namespace app::host {

bool is_plugin_call(std::string_view name);
bool plugin_call_allowed(std::string_view name);

// The message a refused framework operation fails with.
std::string plugin_refused_message(std::string_view name);

// Whether the opener may open this address: only "mailto:", "tel:", "http://" and "https://".
bool opener_url_allowed(std::string_view url);

} // namespace app::host
