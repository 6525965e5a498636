#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vyre::platform {

// The first IPv4 address of the system's name resolution for `host`, in dotted decimal form;
// none when the lookup fails or gives no IPv4 address.
std::optional<std::string> resolve_first_ipv4(std::string_view host);

} // namespace vyre::platform
