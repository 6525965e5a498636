#pragma once
// Small helpers the installer's sources share.
#include <filesystem>
#include <string>
#include <string_view>

namespace ac::install {

// ASCII letters in lower case; every other byte (UTF-8 included) stays as it is.
inline std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A folder (links followed); false on any error.
inline bool is_dir(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

} // namespace ac::install
