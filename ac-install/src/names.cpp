/*
 * Checks entry names taken from archives and turns the accepted ones into relative names or full
 * paths; a refusal is nullopt. The two checks differ: zip_safe_name applies Windows' naming rules
 * on every system and resolves "..", while entry_destination refuses ".." outright and joins the
 * rest to a folder. Both split at '/' and '\\' alike and drop empty and "." parts. Two small text
 * helpers stand beside them, and nothing here touches the disk or keeps state.
 */
#include <algorithm>
#include <cctype>

#include "ac/install/extract.hpp"
#include "fs_helpers.hpp"
#include "text_codec.hpp"

namespace fs = std::filesystem;

namespace ac::install {

namespace {

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// A device name Windows reserves in every folder: compared without case on the part before the
// first '.' or ':', with trailing dots and blanks removed.
bool is_reserved_device(std::string_view part) {
    // The extension does not matter to Windows: "nul.txt" gives the stem "nul" and "com1 .log"
    // gives "com1", and both are reserved.
    std::size_t cut = part.find_first_of(".:");
    std::string_view stem = part.substr(0, cut == std::string_view::npos ? part.size() : cut);
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.remove_suffix(1);
    const std::string up = upper_ascii(stem);
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" || up == "CONOUT$" ||
        up == "CONFIG$" || up == "CLOCK$")
        return true;
    // The port name needs exactly one digit from 1 to 9 behind it, so "COM", "COM0" and "COM10"
    // pass as ordinary names.
    if (up.size() >= 4 && (up.starts_with("COM") || up.starts_with("LPT"))) {
        std::string_view digit = std::string_view(up).substr(3);
        if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
        // Superscript one, two and three (U+00B9, U+00B2, U+00B3) as UTF-8.
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;
    }
    return false;
}

// A path component Windows does not accept as a file name.
bool windows_refuses(std::string_view part) {
    for (unsigned char c : part) {
        if (c < 0x20 || c == 0x7F) return true;
        if (std::string_view("<>:\"/\\|?*").find(char(c)) != std::string_view::npos) return true;
    }
    // Windows drops trailing dots and blanks, so "a." would open the same file as "a".
    if (!part.empty() && (part.back() == '.' || part.back() == ' ')) return true;
    // The limit counts UTF-16 units, not bytes: 255 units pass, 256 do not.
    if (utf16_length(part) >= 256) return true;
    return is_reserved_device(part);
}

} // namespace

// Gives the name with '/' between its parts and ".." resolved: "a\\.\\b/../c" becomes "a/c". A
// name with no parts left, such as "a/..", gives an empty string and not nullopt, so callers must
// tell the two apart.
std::optional<std::string> zip_safe_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return std::nullopt;
    // A drive prefix ("C:", "C:x") in front of the first component.
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return std::nullopt;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The bound is <= so that an empty name or a trailing separator gets one last, empty part;
    // start then becomes size + 1 and ends the loop.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // With nothing left to remove, ".." would climb out of the root, so "a/../../b" is
            // refused at its second "..".
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        if (windows_refuses(part)) return std::nullopt;
        parts.push_back(part);
    }
    std::string out;
    for (auto p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

// Joins the name to the folder part by part, then compares the result with the folder again. The
// folder itself must hold no ".." component, because the check after the loop looks at the whole
// path.
std::optional<fs::path> entry_destination(const fs::path& destination, std::string_view name) {
    // A NUL would cut the name short at the system call and write another file than named.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::string n(name);
    std::replace(n.begin(), n.end(), '\\', '/');
    fs::path target = destination;
    bool appended = false;
    std::size_t start = 0;
    while (start <= n.size()) {
        std::size_t end = n.find('/', start);
        if (end == std::string::npos) end = n.size();
        std::string_view part = std::string_view(n).substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // A ':' would name a drive or an alternate data stream on Windows; it is refused on every
        // system.
        if (part == ".." || part.find(':') != std::string_view::npos) return std::nullopt;
        target /= vyre::platform::utf8_path(part);
        appended = true;
    }
    // A name such as "./" adds nothing and would otherwise give the destination folder itself.
    if (!appended) return std::nullopt;
    for (const auto& c : target)
        if (c == "..") return std::nullopt;
    // The target must still begin with every component of the destination. Joining an absolute
    // part replaces the path instead of extending it, and this comparison would notice that.
    auto t = target.begin();
    for (auto d = destination.begin(); d != destination.end(); ++d, ++t) {
        if (d->empty()) continue; // a trailing separator of the destination
        if (t == target.end() || *t != *d) return std::nullopt;
    }
    return target;
}

bool mentions_password(std::string_view text) {
    return text.find("password") != std::string_view::npos;
}

// Gives the text after the last dot in lower case, without the dot: "a.tar.GZ" gives "gz". A name
// that only starts with a dot, such as ".rar", has no extension here.
std::string source_extension(const fs::path& source) {
    const std::string file = text_of(source.filename());
    if (file == "..") return {};
    const std::size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = file.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

} // namespace ac::install
