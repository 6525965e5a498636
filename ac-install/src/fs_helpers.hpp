#pragma once
// Small helpers the installer's sources share.
#include <filesystem>
#include <string>
#include <string_view>

#include "vyre/platform/text.hpp"

namespace ac::install {

// ASCII letters in lower case; every other byte (UTF-8 included) stays as it is.
inline std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A path as UTF-8 text, for messages and comparisons: never path::string(), which on Windows goes
// through the ANSI code page and loses every character outside it.
inline std::string text_of(const std::filesystem::path& p) { return vyre::platform::path_utf8(p); }

// A relative path as UTF-8 text with '/' between its parts on every system, as archives name them.
inline std::string slash_text(const std::filesystem::path& p) {
    std::string s = vyre::platform::path_utf8(p);
    if constexpr (std::filesystem::path::preferred_separator != '/')
        for (char& c : s)
            if (c == char(std::filesystem::path::preferred_separator)) c = '/';
    return s;
}

// A folder (links followed); false on any error.
inline bool is_dir(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

} // namespace ac::install
