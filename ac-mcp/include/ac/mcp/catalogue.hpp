#pragma once
// The twenty tools the assistant server announces: names, titles, descriptions, argument schemas
// and behaviour hints. The texts are all the guidance an assistant gets.
#include <string>
#include <vector>

#include "ac/mcp/protocol.hpp"

namespace ac::mcp {

// {type "object", properties, required, additionalProperties false}.
json build_input_schema(json properties, std::vector<std::string> required);
json build_tool_entry(const std::string& name, const std::string& title, const std::string& description,
                      json input_schema, bool read_only);

// The twenty entries in catalogue order, built anew on every call.
json mcp_tool_catalogue();

} // namespace ac::mcp
