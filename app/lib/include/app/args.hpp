#pragma once
// Decoding command arguments and records from JSON, with messages that say what was found and what
// was expected ("invalid type: string \"on\", expected a boolean", "missing field `idle_launcher`").
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::args {

using Json = nlohmann::ordered_json;

// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "null", "a sequence", "a map".
std::string describe(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);

// The failure of an argument as the caller sees it: names the key and the command.
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view detail);
std::string missing_key(std::string_view command, std::string_view key);
// The answer of a transport for a name that is no command.
std::string unknown_command(std::string_view name);

std::expected<std::string, std::string> as_string(const Json& v);
std::expected<bool, std::string> as_bool(const Json& v);
// Integers of a width; `type` names it in messages ("u16", "u32", "u64", "i64").
std::expected<std::int64_t, std::string> as_int(const Json& v, std::int64_t min, std::int64_t max,
                                                std::string_view type);
std::expected<std::uint64_t, std::string> as_u64(const Json& v);
// A signed 64-bit whole number; a list or an object is named "sequence" or "map" in its message
// ("invalid type: sequence, expected i64").
std::expected<std::int64_t, std::string> as_i64(const Json& v);
// One of a fixed set of texts, exact case.
std::expected<std::string, std::string> as_variant(const Json& v, std::span<const std::string_view> allowed);
std::expected<std::vector<std::string>, std::string> as_string_list(const Json& v);

// A record given as an object (members of other names ignored) or in its array form (members in
// declared order; fewer elements leave the rest absent, more are refused).
class Record {
public:
    static std::expected<Record, std::string> open(const Json& v, std::string_view struct_name,
                                                   std::initializer_list<std::string_view> members);
    // The member's value, or nullptr when absent.
    const Json* find(std::string_view member) const;
    // A boolean member; absent: `fallback`, or "missing field `m`" when there is none.
    std::expected<bool, std::string> boolean(std::string_view member, std::optional<bool> fallback) const;
    std::expected<std::string, std::string> text(std::string_view member,
                                                 std::optional<std::string> fallback = std::nullopt) const;
    // A member that may be null or absent.
    std::expected<std::optional<std::string>, std::string> opt_text(std::string_view member) const;

private:
    std::vector<std::pair<std::string, const Json*>> members_;
};

} // namespace app::args

namespace app::args {

// JSON text parsed while noting every member name that repeats within its object. The value keeps
// the last of the repeated members; each repeat is reported with the path of keys (array
// positions as decimal text) from the top down to the repeated member.
struct NotedJson {
    Json value;
    std::vector<std::vector<std::string>> repeats;
};
std::expected<NotedJson, std::string> parse_noting_repeats(std::string_view text);

} // namespace app::args
