/*
 * Splits TOML text into consecutive byte ranges, one per statement, blank line or comment line. A
 * single cursor moves forward through the text: the main loop tells the statement by its first
 * character, reads the key, steps over the value and then takes the rest of the line. Keys are
 * decoded because they are returned; values are only skipped, with just enough grammar to find
 * where they end. Each range starts where the last one stopped, so they leave no gap.
 */
#include "toml_statements.hpp"

#include "ac/core/text.hpp"

namespace ac::mcp {

namespace {

class Scanner {
public:
    explicit Scanner(std::string_view text) : t_(text) {}

    std::vector<TomlStatement> run() {
        std::vector<TomlStatement> out;
        while (p_ < t_.size()) {
            TomlStatement st;
            // Taken before the blanks are skipped, so indentation belongs to the statement.
            // "[a]\nb = 1\n" gives a Header over 0 to 4 and a KeyValue over 4 to 10.
            st.begin = p_;
            skip_blanks();
            const char c = peek();
            // peek gives '\0' at the end of the text, which covers a last line of blanks with no
            // line feed; '\r' covers an empty line with Windows line ends.
            if (c == '\0' || c == '\n' || c == '\r' || c == '#') {
                st.kind = TomlStatement::Kind::Other;
            } else if (c == '[') {
                ++p_;
                st.kind = TomlStatement::Kind::Header;
                if (peek() == '[') {
                    ++p_;
                    st.kind = TomlStatement::Kind::ArrayHeader;
                }
                // The closing brackets are not read here; skip_line passes them along with any
                // comment after them.
                st.key = key();
            } else {
                st.kind = TomlStatement::Kind::KeyValue;
                st.key = key();
                skip_blanks();
                if (peek() == '=') ++p_;
                skip_blanks();
                value();
            }
            // The value has been stepped over whole by now, so the next line feed is the one that
            // ends the statement and not one inside a string or array.
            skip_line();
            st.end = p_;
            out.push_back(std::move(st));
        }
        return out;
    }

private:
    std::string_view t_;
    std::size_t p_ = 0;

    char peek(std::size_t ahead = 0) const { return p_ + ahead < t_.size() ? t_[p_ + ahead] : '\0'; }
    bool at(std::string_view s) const { return t_.substr(p_).starts_with(s); }

    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t') ++p_;
    }

    // To the end of the line (a comment included), past its line feed.
    void skip_line() {
        while (p_ < t_.size() && t_[p_] != '\n') ++p_;
        if (p_ < t_.size()) ++p_;
    }

    // Blanks, line ends and comments between the items of an array or an inline table.
    void skip_space() {
        for (;;) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') ++p_;
            else if (c == '#') {
                while (p_ < t_.size() && t_[p_] != '\n') ++p_;
            } else break;
        }
    }

    // A dotted key: bare, "basic" or 'literal' parts with blanks around the dots.
    std::vector<std::string> key() {
        // Quoted and bare parts end up in the same form, so a."b.c" gives "a" and "b.c", and the
        // dot inside the quotes doesn't split. An empty quoted part is kept, being a valid TOML
        // key.
        std::vector<std::string> parts;
        for (;;) {
            skip_blanks();
            std::string part;
            const char c = peek();
            if (c == '"') {
                ++p_;
                basic(&part, false);
            } else if (c == '\'') {
                ++p_;
                while (p_ < t_.size() && t_[p_] != '\'' && t_[p_] != '\n') part.push_back(t_[p_++]);
                if (peek() == '\'') ++p_;
            } else {
                while (p_ < t_.size()) {
                    const char b = t_[p_];
                    const bool bare = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                      b == '_' || b == '-';
                    if (!bare) break;
                    part.push_back(b);
                    ++p_;
                }
            }
            parts.push_back(std::move(part));
            skip_blanks();
            if (peek() != '.') return parts;
            ++p_;
        }
    }

    int hex(std::size_t digits) {
        int v = 0;
        for (std::size_t i = 0; i < digits && p_ < t_.size(); ++i, ++p_) {
            const char c = t_[p_];
            v = v * 16 + (c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10);
        }
        return v;
    }

    // A basic string after its opening quote (one or three), decoded into `out` when given.
    void basic(std::string* out, bool multi_line) {
        while (p_ < t_.size()) {
            const char c = t_[p_];
            if (c == '"') {
                if (!multi_line) {
                    ++p_;
                    return;
                }
                // One or two quotes inside a multi-line string are content and fall through to be
                // kept; only three in a row close it.
                if (at("\"\"\"")) {
                    p_ += 3;
                    // Up to two more quotes belong to the string.
                    for (int extra = 0; extra < 2 && peek() == '"'; ++extra) ++p_;
                    return;
                }
            }
            if (c == '\\') {
                // The backslash and the character after it are passed together, so an escaped
                // quote can't be taken for the end of the string.
                ++p_;
                const char e = peek();
                ++p_;
                // The two texts run in parallel: the position of the escape letter in the first
                // picks the character from the second, so an entry has to be added to both at the
                // same place.
                std::string_view plain = "btnfr\"\\";
                std::string_view as = "\b\t\n\f\r\"\\";
                if (auto k = plain.find(e); k != std::string_view::npos) {
                    if (out) out->push_back(as[k]);
                } else if (e == 'u' || e == 'U') {
                    const int cp = hex(e == 'u' ? 4 : 8);
                    if (out) ac::core::append_utf8(*out, static_cast<char32_t>(cp));
                }
                // A line-ending backslash in a multi-line string: nothing to keep.
                continue;
            }
            if (out) out->push_back(c);
            ++p_;
        }
    }

    // One value, however many lines it spans.
    void value() {
        // The triple quote must be tested before the single one, or the opening """ would read as
        // an empty string followed by a stray quote. The same holds for ''' below.
        if (at("\"\"\"")) {
            p_ += 3;
            basic(nullptr, true);
        } else if (peek() == '"') {
            ++p_;
            basic(nullptr, false);
        } else if (at("'''")) {
            p_ += 3;
            while (p_ < t_.size() && !at("'''")) ++p_;
            if (p_ < t_.size()) p_ += 3;
            // As with """, up to two quotes directly before the closing three are content:
            // '''a'''' holds a and one quote.
            for (int extra = 0; extra < 2 && peek() == '\''; ++extra) ++p_;
        } else if (peek() == '\'') {
            ++p_;
            while (p_ < t_.size() && t_[p_] != '\'' && t_[p_] != '\n') ++p_;
            if (peek() == '\'') ++p_;
        } else if (peek() == '[') {
            ++p_;
            // Commas and line ends are passed here while value() takes one item, calling itself
            // for nested arrays and tables. In [1, [2, 3]] the inner call ends at its own bracket
            // and leaves the outer one to this loop. It relies on valid items, since each must
            // move the cursor.
            for (;;) {
                skip_space();
                if (p_ >= t_.size()) return;
                if (peek() == ']') {
                    ++p_;
                    return;
                }
                if (peek() == ',') {
                    ++p_;
                    continue;
                }
                value();
            }
        } else if (peek() == '{') {
            // Same scheme as the array, but each item is a key and a value; the key is read only
            // to get past it, because quoted keys may hold '=' or '}'.
            ++p_;
            for (;;) {
                skip_space();
                if (p_ >= t_.size()) return;
                if (peek() == '}') {
                    ++p_;
                    return;
                }
                if (peek() == ',') {
                    ++p_;
                    continue;
                }
                (void)key();
                skip_blanks();
                if (peek() == '=') ++p_;
                skip_blanks();
                value();
            }
        } else {
            // Numbers, booleans, dates and times (a date may hold a blank before its time).
            while (p_ < t_.size() && std::string_view(",]}#\r\n").find(t_[p_]) == std::string_view::npos) ++p_;
        }
    }
};

} // namespace

std::vector<TomlStatement> toml_statements(std::string_view text) { return Scanner(text).run(); }

} // namespace ac::mcp
