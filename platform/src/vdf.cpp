#include "vyre/platform/vdf.hpp"

#include "vyre/platform/process.hpp"

namespace vyre::platform {

namespace {

// Blocks nested deeper than this end the reading (Steam's files use a handful of levels).
constexpr std::size_t kMaxDepth = 64;

// Reads the quoted token whose opening '"' is just before s[pos]. On return pos is past the
// closing quote, or at the end of `s` when the token is not closed (then the result is none).
// Escapes are kept as written when `keep_escapes`, else undone.
std::optional<std::string> quoted_token(std::string_view s, std::size_t& pos, bool keep_escapes) {
    std::string tok;
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '\\') {
            if (pos >= s.size())
                break;
            char next = s[pos++];
            if (keep_escapes) {
                tok += '\\';
                tok += next;
            } else {
                switch (next) {
                case 'n':
                    tok += '\n';
                    break;
                case 't':
                    tok += '\t';
                    break;
                case '\\':
                case '"':
                    tok += next;
                    break;
                default:
                    tok += '\\';
                    tok += next;
                }
            }
            continue;
        }
        if (c == '"')
            return tok;
        tok += c;
    }
    return std::nullopt;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

} // namespace

std::vector<std::string> vdf_line_tokens(std::string_view line) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        if (line[pos++] != '"')
            continue;
        if (auto tok = quoted_token(line, pos, true))
            out.push_back(std::move(*tok));
    }
    return out;
}

const VdfNode* VdfNode::child(std::string_view key) const {
    for (const auto& [k, v] : children)
        if (ascii_iequals(k, key))
            return &v;
    return nullptr;
}

const VdfNode* VdfNode::find(std::initializer_list<std::string_view> keys) const {
    const VdfNode* n = this;
    for (auto k : keys) {
        n = n->child(k);
        if (n == nullptr)
            return nullptr;
    }
    return n;
}

VdfNode parse_vdf(std::string_view s) {
    VdfNode root;
    root.is_block = true;
    // The open blocks, innermost last; never empty. Only the innermost block gains children, so
    // the pointers to its ancestors stay valid.
    std::vector<VdfNode*> stack{&root};
    std::optional<std::string> key;
    std::size_t pos = 0;
    while (pos < s.size()) {
        char c = s[pos];
        if (is_space(c)) {
            ++pos;
            continue;
        }
        if (c == '/' && pos + 1 < s.size() && s[pos + 1] == '/') {
            auto nl = s.find('\n', pos);
            pos = nl == std::string_view::npos ? s.size() : nl + 1;
            continue;
        }
        if (c == '{') {
            ++pos;
            if (stack.size() > kMaxDepth)
                break;
            VdfNode* parent = stack.back();
            parent->children.push_back(VdfEntry{key.value_or(std::string()), VdfNode{}});
            VdfNode* block = &parent->children.back().value;
            block->is_block = true;
            key.reset();
            stack.push_back(block);
            continue;
        }
        if (c == '}') {
            ++pos;
            key.reset();
            if (stack.size() == 1)
                break;
            stack.pop_back();
            continue;
        }
        std::string tok;
        if (c == '"') {
            ++pos;
            auto q = quoted_token(s, pos, false);
            if (!q)
                break;
            tok = std::move(*q);
        } else {
            while (pos < s.size() && !is_space(s[pos]) && s[pos] != '"' && s[pos] != '{' && s[pos] != '}')
                tok += s[pos++];
        }
        if (!key) {
            key = std::move(tok);
        } else {
            VdfNode leaf;
            leaf.text = std::move(tok);
            stack.back()->children.push_back(VdfEntry{std::move(*key), std::move(leaf)});
            key.reset();
        }
    }
    return root;
}

} // namespace vyre::platform
