#pragma once
// The strict JSON reader of the servers' answers. It keeps every object member in the order given
// (repeats included, so a record reader can refuse them) and the byte offset where each value and
// each key ends, so that a record reader can say where an answer went wrong. Its messages end with
// " at line L column C".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ac::online {

struct JsonMember;

struct JsonValue {
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
    Kind kind = Kind::Null;
    // The scalar, by kind.
    union {
        std::int64_t i = 0;  // Int
        std::uint64_t u;     // UInt: only values above the largest signed 64-bit value
        double f;            // Float
        bool boolean;        // Bool
    };
    std::uint32_t end = 0; // byte offset just after the value in the text
    std::string s;
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;

    bool is_null() const { return kind == Kind::Null; }
    bool is_bool() const { return kind == Kind::Bool; }
    bool is_string() const { return kind == Kind::String; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_object() const { return kind == Kind::Object; }
    bool is_number() const { return kind == Kind::Int || kind == Kind::UInt || kind == Kind::Float; }
    bool is_integer() const { return kind == Kind::Int || kind == Kind::UInt; }
    double as_double() const;

    // The member of that key; the last one when the key is repeated; null when none.
    const JsonValue* get(std::string_view key) const;
    // The members with their keys in ascending byte order, a repeated key taking its last value.
    std::vector<const JsonMember*> sorted_members() const;
};

struct JsonMember {
    std::string key;
    std::uint32_t key_end = 0; // byte offset just after the key's closing quote
    JsonValue value;
};

struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    // "<message> at line L column C"
    std::string text() const;
};

// The position after `consumed` bytes of `text`, as the reader's messages give it.
JsonError json_error_at(std::string_view text, std::size_t consumed, std::string message);

// Reads one JSON value; only white space (space, tab, CR, LF) may follow it. The text must be
// UTF-8. Nesting deeper than 128 is refused.
std::expected<JsonValue, JsonError> read_json(std::string_view text);

// What read_json_records keeps of each record.
struct RecordFilter {
    // The members of a record that are kept; others are read, checked and dropped.
    std::function<bool(std::string_view key)> keep_member;
    // The most items a list in a record keeps; the rest are read, checked and dropped.
    std::size_t max_items = std::numeric_limits<std::size_t>::max();
};

// Reads a JSON text holding one list of records (objects) without building the whole tree: each
// item goes to `on_item` as soon as it is read, shallow, and is dropped after it. Of a record item
// only the members `keep_member` accepts stay, a key given again keeping its last value; of such
// a member's value a scalar stays as it is, a list keeps its first `max_items` scalar items (lists
// and objects inside it are dropped) and an object stays empty. Of an item that is not an object
// only its kind is kept. The whole text is checked as read_json checks it, with the
// same messages and positions; a text that is not a list is checked and gives no item.
std::expected<void, JsonError> read_json_records(std::string_view text, const RecordFilter& filter,
                                                 const std::function<void(JsonValue&&)>& on_item);

// How a reader message names a value: `null`, `a boolean`... (as in "invalid type: string "x", expected ...").
std::string describe_json_value(const JsonValue& v);

} // namespace ac::online
