#pragma once
// Steam's VDF text files (registry.vdf, libraryfolders.vdf, config.vdf).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyre::platform {

// The double-quoted tokens of one line, as written: outside a token everything but '"' is ignored;
// inside, a '\' makes the next character literal and both characters stay in the token; a token
// still open at the end of the line is dropped.
std::vector<std::string> vdf_line_tokens(std::string_view line);

struct VdfEntry;

// A nested VDF value: either a text or a block of named children in file order.
struct VdfNode {
    std::string text;
    std::vector<VdfEntry> children;
    bool is_block = false;

    // The first child whose key equals `key`, ignoring ASCII letter case.
    const VdfNode* child(std::string_view key) const;
    // Follows the keys from this node down.
    const VdfNode* find(std::initializer_list<std::string_view> keys) const;
};

struct VdfEntry {
    std::string key;
    VdfNode value;
};

// Reads a whole VDF text into a block. Keys and texts are quoted (escapes \\ \" \n \t undone) or
// bare words; "//" starts a comment outside quotes; a block without its closing brace ends at the
// end of the text; a stray closing brace or nesting deeper than 64 blocks ends the reading. Never
// fails: what could not be read is left out.
VdfNode parse_vdf(std::string_view text);

} // namespace vyre::platform
