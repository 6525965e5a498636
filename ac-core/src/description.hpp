#pragma once
// A description file read into the few members a catalogue uses, without a JSON tree.
//
// The result is the one parse_description gives, asked for the members the caller names: text
// that is strict JSON is read in one pass that keeps only those members (the last of a repeated
// key counts, as in the tree); anything else (JSON5, the repaired copy, numbers or escapes the
// pass does not take, nesting deeper than the tree allows) goes through parse_description and the
// members are taken from its tree. Either way the answers of text_member, int_member and
// tags_member equal those of json_text_field, json_int_field and json_tags on the tree.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ac/core/json.hpp"

namespace ac::core::detail {

// One member of a description, as far as the catalogues look at it.
struct Member {
    enum class Kind : unsigned char { absent, string, integer, unsigned_integer, floating, array, other };
    Kind kind = Kind::absent;
    std::string text;                 // a string member
    std::int64_t integer = 0;         // a negative integer
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::vector<std::string> strings; // an array member: its string elements, in order

    bool operator==(const Member&) const = default;
};

// The members wanted: some of the top-level object, and some of one object member inside it
// (a car's "specs"). At most kMaxMembers of each.
struct DescriptionSchema {
    std::span<const std::string_view> keys;
    std::string_view nested;
    std::span<const std::string_view> nested_keys;
};

inline constexpr std::size_t kMaxMembers = 10;

struct Description {
    bool object = false;                          // the description is an object
    std::array<Member, kMaxMembers> members;      // by position in schema.keys
    std::array<Member, kMaxMembers> nested;       // by position in schema.nested_keys; absent
                                                  // unless the nested member is an object

    bool operator==(const Description&) const = default;
};

// parse_description of `text`, kept to the schema's members and read into `out` (which holds
// nothing yet); the complaint of the last attempt when none reads it.
std::expected<void, std::string> parse_description_members(std::string_view text, const DescriptionSchema& schema,
                                                           Description& out);

// One value of a parsed description as a member.
Member member_of(const json& value);

// The members of an already parsed description, read into `out` (which holds nothing yet).
void description_members(const json& value, const DescriptionSchema& schema, Description& out);

// json_text_field, json_int_field and json_tags of one member (taken apart: its text may move).
std::optional<std::string> text_member(Member& m);
std::optional<std::int64_t> int_member(const Member& m);
std::vector<std::string> tags_member(Member& m);

} // namespace ac::core::detail
