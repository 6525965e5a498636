#pragma once
// The statements of a TOML document with the lines each spans, so that an edit can drop whole
// statements (a table with its keys, one key/value pair) and keep every other byte, comments
// included. Only for text the TOML library has already read without error.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ac::mcp {

struct TomlStatement {
    enum class Kind {
        Header,      // [a.b]
        ArrayHeader, // [[a.b]]
        KeyValue,    // a.b = value (the value may span lines: multi-line strings, arrays)
        Other,       // a blank or comment line
    };
    Kind kind = Kind::Other;
    std::vector<std::string> key; // the header's key, or the pair's dotted key, each part decoded
    std::size_t begin = 0;        // the start of its first line
    std::size_t end = 0;          // past the line end of its last line (or the end of the text)
};

// Every statement and every blank or comment line of `text`, in order; together they cover the
// whole text.
std::vector<TomlStatement> toml_statements(std::string_view text);

} // namespace ac::mcp
