/*
 * Reads up to a newline, which is dropped; an unterminated last line still counts, but a read
 * error discards what was gathered.
 */
#include "vyre/platform/stdio.hpp"

namespace vyre::platform {

std::optional<std::string> read_line(std::FILE* in) {
    std::string line;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) {
            if (line.empty() || std::ferror(in)) return std::nullopt;
            return line;
        }
        if (c == '\n') return line;
        line.push_back(static_cast<char>(c));
    }
}

} // namespace vyre::platform
