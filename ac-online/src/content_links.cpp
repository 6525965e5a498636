/*
 * Does the string work around a download: rewrites share links into direct ones, derives a local
 * file name, and recognises archives by first bytes or by ending. A file name comes from the
 * Content-Disposition value or else the link's last path segment, then loses forbidden characters,
 * falls back to a fixed name if nothing usable is left, and is shortened last. Nothing here
 * touches the disk or the network.
 */
#include "ac/online/content_links.hpp"

#include <algorithm>
#include <array>

namespace ac::online {
namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Also true for empty text; 0x09 to 0x0d are tab through carriage return.
bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); });
}

std::string drive_download(std::string_view id) {
    return "https://" + std::string(kDriveDownloadHost) + "/download?id=" + std::string(id) + "&export=download&confirm=t";
}

// The search resumes after the inserted text, so a replacement is not matched again. `from` must
// not be empty, or the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// The name offered by a Content-Disposition value, when one of its parts carries a filename.
std::optional<std::string> disposition_name(std::string_view value) {
    constexpr std::string_view kExtended = "filename*=UTF-8''";
    constexpr std::string_view kPlain = "filename=";
    std::size_t start = 0;
    // The first part with a filename wins, whichever of the two forms it has: `attachment;
    // filename="a.zip"` gives a.zip.
    while (start <= value.size()) {
        std::size_t end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view part = value.substr(start, end - start);
        while (!part.empty() && (part.front() == ' ' || (part.front() >= 0x09 && part.front() <= 0x0d)))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || (part.back() >= 0x09 && part.back() <= 0x0d)))
            part.remove_suffix(1);
        std::optional<std::string_view> rest;
        if (part.starts_with(kExtended)) rest = part.substr(kExtended.size());
        else if (part.starts_with(kPlain)) rest = part.substr(kPlain.size());
        if (rest) {
            while (!rest->empty() && rest->front() == '"') rest->remove_prefix(1);
            while (!rest->empty() && rest->back() == '"') rest->remove_suffix(1);
            // May be empty, and an empty name still counts as found: the caller then ends at
            // "download.zip" and does not look at the link.
            return std::string(*rest);
        }
        start = end + 1;
    }
    return std::nullopt;
}

// At most `limit` bytes of `s`, never ending inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    // s[n] is the first byte to be cut off; while it is a continuation byte the cut moves left.
    // For "abcdé" and limit 5, byte 5 is the second half of "é", so the result is "abcd".
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// A name within kMaxDownloadNameBytes: the end of a long name is cut off, its ending kept.
std::string shortened(std::string name) {
    if (name.size() <= kMaxDownloadNameBytes) return name;
    std::string_view ending;
    // An ending counts only up to 10 bytes with its dot, and a leading dot starts none.
    // kMaxDownloadNameBytes must be at least 10, or the subtraction below could wrap.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 10)
        ending = std::string_view(name).substr(dot);
    std::string out(utf8_prefix(name, kMaxDownloadNameBytes - ending.size()));
    out += ending;
    return out;
}

} // namespace

// A link of no known shape comes back unchanged, so the result can be used without asking whether
// a rewrite took place.
std::string direct_download_url(std::string_view link) {
    if (contains(link, kDriveShareHost)) {
        std::string_view id;
        if (auto d = link.find("/d/"); d != std::string_view::npos) {
            std::string_view rest = link.substr(d + 3);
            // With ".../d/ABC/view" the id is "ABC"; if no delimiter follows, find_first_of gives
            // npos and the whole rest is taken.
            id = rest.substr(0, rest.find_first_of("/?"));
            if (id.empty()) return std::string(link);
        } else if (auto q = link.find("id="); q != std::string_view::npos) {
            std::string_view rest = link.substr(q + 3);
            // npos is the largest value, so min picks whichever delimiter exists, or the whole
            // rest when neither does.
            id = rest.substr(0, std::min(rest.find('&'), rest.find("id=")));
        }
        if (!id.empty()) return drive_download(id);
        return std::string(link);
    }
    if (contains(link, kDropboxDomain)) {
        // A link that already has dl=1 falls through unchanged; one without either gets it
        // appended after "&" or "?".
        if (contains(link, "dl=0")) return replace_all(std::string(link), "dl=0", "dl=1");
        if (!contains(link, "dl=1")) return std::string(link) + (contains(link, "?") ? "&" : "?") + "dl=1";
    }
    return std::string(link);
}

std::string download_file_name(const std::optional<std::string>& content_disposition, std::string_view link) {
    std::optional<std::string> name;
    if (content_disposition) name = disposition_name(*content_disposition);
    if (!name) {
        std::string_view path = link.substr(0, link.find_first_of("?#"));
        std::size_t slash = path.rfind('/');
        name = replace_all(std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)), "%20", " ");
    }
    std::string out;
    out.reserve(name->size());
    for (char c : *name) {
        // A NUL would cut the name short when the file is opened.
        if (c == '\0' || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) continue;
        out.push_back(c);
    }
    // "." and ".." name the folder itself or its parent, not a file in it.
    if (out.empty() || blank(out) || out == "." || out == "..") return "download.zip";
    return shortened(std::move(out));
}

// Input shorter than a signature cannot match it, so a short or empty read gives an empty view.
// The result points at a literal and does not depend on `b`.
std::string_view archive_ending(std::string_view b) {
    if (b.starts_with(std::string_view("PK\x03\x04", 4)) || b.starts_with(std::string_view("PK\x05\x06", 4)) ||
        b.starts_with(std::string_view("PK\x07\x08", 4)))
        return ".zip";
    if (b.starts_with(std::string_view("7z\xBC\xAF\x27\x1C", 6))) return ".7z";
    if (b.starts_with(std::string_view("Rar!\x1A\x07", 6))) return ".rar";
    return {};
}

// Only the name is folded to lower case, so the endings passed to `ends` must be lower case
// already; "MOD.ZIP" matches.
bool has_archive_ending(std::string_view name) {
    auto ends = [&](std::string_view e) {
        if (name.size() < e.size()) return false;
        auto tail = name.substr(name.size() - e.size());
        return std::equal(tail.begin(), tail.end(), e.begin(),
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
    };
    return ends(".zip") || ends(".7z") || ends(".rar");
}

} // namespace ac::online
