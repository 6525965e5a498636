/*
 * Turns description files into JSON values and display text, and answers simple questions about
 * folders. read_json_lenient reads the bytes, decodes them and passes the text to
 * parse_description, which tries a strict parser first and more tolerant ones after it. The field
 * readers then take single members out of the value, while the title, tag and case helpers shape
 * strings for display or sorting. Nothing here keeps state between calls, and file system errors
 * come back as empty, false or error results.
 */
#include "ac/core/content_readers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ac/core/json5.hpp"
#include "description.hpp"
#include "ac/core/text.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/text.hpp"

namespace ac::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Loops, so a text that begins with two marks loses both. A mark further in stays, and the result
// still points into the caller's buffer.
std::string_view drop_leading_boms(std::string_view text) {
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return text;
}

// Strict JSON (RFC 8259): the whole text is one value with only white space around it. A key
// given twice keeps its last value.
std::optional<json> parse_rfc8259(std::string_view text) {
    // The depth test comes before the parser, so text it refuses is never parsed here. The empty
    // result sends parse_description on to its next attempt.
    if (json_too_deep(text)) return std::nullopt;
    // With exceptions off, a syntax error comes back as a discarded value, which has to be checked
    // before the value is used.
    json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The full mapping may change the length: "ß" becomes "SS". The root locale keeps the result
// independent of the user's language, which matters for the Turkish "i".
std::string to_upper_full(std::string_view piece) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Length of the UTF-8 sequence that starts with byte `c` (1 for stray bytes).
std::size_t seq_len(unsigned char c) {
    // Tested from the highest range down, so 0xE2 gives 3 and 0xC3 gives 2. A continuation byte
    // such as 0xA9 falls through to 1.
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tells whether a zero stands inside a longer token. The dot counts, so the zeros of 1.005 are
// left alone, and so do bytes of non-ASCII letters.
bool is_word_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The characters a character reference names, or none.
std::optional<std::string> named_reference(std::string_view name) {
    // Names are compared exactly, case included: "amp" is found and "AMP" is not.
    static constexpr std::pair<std::string_view, char32_t> kNames[] = {
        {"amp", U'&'},      {"lt", U'<'},        {"gt", U'>'},       {"quot", U'"'},     {"apos", U'\''},
        {"nbsp", 0xA0},     {"copy", 0xA9},      {"reg", 0xAE},      {"deg", 0xB0},      {"laquo", 0xAB},
        {"raquo", 0xBB},    {"ndash", 0x2013},   {"mdash", 0x2014},  {"hellip", 0x2026}, {"trade", 0x2122},
        {"euro", 0x20AC},   {"lsquo", 0x2018},   {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
        {"bull", 0x2022},   {"middot", 0xB7},    {"times", 0xD7},    {"plusmn", 0xB1},   {"sup2", 0xB2},
    };
    for (const auto& [n, cp] : kNames)
        if (n == name) {
            std::string out;
            append_utf8(out, cp);
            return out;
        }
    return std::nullopt;
}

// The text with HTML character references (&amp;, &#39;, &#xF3;) replaced by what they stand for;
// an unknown name or a number that is no printable character stays as written.
std::string decode_references(std::string_view text) {
    // One pass, and decoded output is not looked at again: "&amp;lt;" gives "&lt;" and not "<".
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        // Already past the ampersand, so when nothing is decoded the scan resumes at the very next
        // character. In "&&amp;" the first one is kept and the second still decodes.
        i = amp + 1;
        const std::size_t semi = text.find(';', amp + 1);
        // At most 11 characters may stand between the ampersand and the semicolon. A plain "&" in
        // prose with a semicolon much later is therefore kept as it is.
        if (semi == std::string_view::npos || semi - amp > 12) {
            out.push_back('&');
            continue;
        }
        const std::string_view body = text.substr(amp + 1, semi - amp - 1);
        std::optional<std::string> decoded;
        if (body.starts_with('#')) {
            std::string_view digits = body.substr(1);
            int base = 10;
            if (digits.starts_with('x') || digits.starts_with('X')) {
                digits.remove_prefix(1);
                base = 16;
            }
            std::uint32_t cp = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
            // Lets through tab, newline and everything from 0x20 up except 0x7F and the control
            // range 0x80 to 0x9F. A failed conversion leaves cp at 0, which is refused here too.
            const bool printable = cp == '\t' || cp == '\n' || (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0));
            // The conversion must use up all the digits, so "&#39x;" stays as written. Surrogates
            // and values above 0x10FFFF are refused because UTF-8 cannot encode them.
            if (!digits.empty() && ec == std::errc() && p == digits.data() + digits.size() && printable &&
                cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                decoded.emplace();
                append_utf8(*decoded, cp);
            }
        } else {
            decoded = named_reference(body);
        }
        if (decoded) {
            out += *decoded;
            i = semi + 1;
        } else {
            out.push_back('&');
        }
    }
    if (i < text.size()) out.append(text.substr(i));
    return out;
}

} // namespace

// Walks the text once with two pieces of state: the quote that opened the current string, or 0
// outside one, and whether the last character was a backslash. Raw control characters are
// rewritten only inside strings, where JSON forbids them; outside they are plain white space.
std::string repair_json_strings(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    char quote = 0;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == 0) {
            // A number written with leading zeros ("number": 00) reads as the decimal number.
            if (c == '0' && i + 1 < text.size() && is_digit(text[i + 1]) && (i == 0 || !is_word_char(text[i - 1]))) {
                while (i + 1 < text.size() && text[i] == '0' && is_digit(text[i + 1])) ++i;
                // The loop above stops at the last zero or the first other digit, and that one is
                // written: "007" gives "7", "00" gives "0" and "00.5" gives "0.5".
                out.push_back(text[i]);
                continue;
            }
            // Only the same kind of quote closes the string again, so the apostrophe in "it's"
            // does not end it.
            if (c == '"' || c == '\'') quote = c;
            out.push_back(c);
        } else if (escaped) {
            // Whatever follows a backslash is copied untouched, so an escaped quote does not close
            // the string. Testing this before the line break cases also keeps a JSON5 line
            // continuation whole.
            out.push_back(c);
            escaped = false;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            // dropped
        } else {
            if (c == '\\') escaped = true;
            else if (c == quote) quote = 0;
            out.push_back(c);
        }
    }
    return out;
}

// The order matters: valid JSON is never altered, and the repair, which changes the text, comes
// last. If all three attempts fail, the error returned is that of the repaired text.
std::expected<json, std::string> parse_description(std::string_view text) {
    text = drop_leading_boms(text);
    if (auto strict = parse_rfc8259(text)) return std::move(*strict);
    if (auto v5 = parse_json5(text)) return std::move(*v5);
    return parse_json5(repair_json_strings(text));
}

std::expected<json, CoreError> read_json_lenient(const fs::path& path) {
    auto bytes = vyre::platform::read_file(path, max_description_bytes);
    if (!bytes) return std::unexpected(CoreError::io(path, bytes.error()));
    auto value = parse_description(decode_text(*bytes));
    if (!value) return std::unexpected(CoreError::json(path, std::move(value.error())));
    return std::move(*value);
}

// Uses the same member conversion as the car reader, so a field reads alike on either route. A
// value that is no object and a missing key both give nothing.
std::optional<std::string> json_text_field(const json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    detail::Member m = detail::member_of(*it);
    return detail::text_member(m);
}

std::optional<std::int64_t> json_int_field(const json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    return detail::int_member(detail::member_of(*it));
}

// "my_car-gt3" becomes "My Car Gt3". Empty pieces are skipped, so doubled or leading separators
// add no spaces, and an id made only of separators gives an empty title.
std::string title_from_id(std::string_view id) {
    std::string out;
    std::size_t i = 0;
    while (i < id.size()) {
        const std::size_t end = std::min(id.find_first_of("_-", i), id.size());
        if (end > i) {
            std::string_view piece = id.substr(i, end - i);
            if (!out.empty()) out.push_back(' ');
            const auto c = static_cast<unsigned char>(piece.front());
            if (c < 0x80) {
                out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
                out.append(piece.substr(1));
            } else {
                // The whole first character is upper-cased, not just its first byte. The minimum
                // keeps a sequence cut off at the end of the piece within bounds.
                const std::size_t n = std::min(seq_len(c), piece.size());
                out += to_upper_full(piece.substr(0, n));
                out.append(piece.substr(n));
            }
        }
        i = end + 1;
    }
    return out;
}

// References are decoded only after the tags are gone, so "&lt;b&gt;" ends up as the visible text
// "<b>" instead of being removed as a tag.
std::string strip_html_tags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    for (;;) {
        const std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, lt - i));
        const std::size_t gt = text.find('>', lt + 1);
        // A "<" that is never closed is ordinary text, so "weight < 900" survives whole.
        if (gt == std::string_view::npos) {
            out.append(text.substr(lt));
            break;
        }
        std::string tag(trim_ws(text.substr(lt + 1, gt - lt - 1)));
        for (char& c : tag)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // The prefix test covers "br", "br/" and "br /". "<p>a</p><p>b</p>" becomes a and b with
        // an empty line between, as the outer breaks are trimmed at the end.
        if (tag == "p" || tag == "/p" || tag.starts_with("br")) out.push_back('\n');
        i = gt + 1;
    }
    return std::string(trim_ws(decode_references(out)));
}

// Pure ASCII text skips the conversion to UTF-16 and back. scan_cars sorts by this result, so
// changing it changes the order of the cars.
std::string unicode_lower(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string file_name_text(const fs::path& path) { return to_valid_utf8(vyre::platform::path_utf8(path.filename())); }

// Looks at the name before any replacement; the result of file_name_text is valid by construction
// and could not show the difference.
bool file_name_is_utf8(const fs::path& path) { return is_valid_utf8(vyre::platform::path_utf8(path.filename())); }

std::vector<fs::path> list_subdirs(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that is missing or cannot be opened gives an empty list, the same as one without
    // subfolders.
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // The listing usually knows each entry's type, so these ask the disk only when it does not.
        std::error_code sec;
        // Links are tested first because is_directory follows them, and a link to a folder would
        // otherwise be listed.
        if (it->is_symlink(sec) || sec) continue;
        if (!it->is_directory(sec) || sec) continue; // a file, or an entry that cannot be read
        out.push_back(it->path());
    }
    // Listing order differs between file systems; name order keeps every scan the same.
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return out;
}

bool dir_is_empty(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be opened counts as empty.
    if (ec) return true;
    return it == fs::directory_iterator();
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    // status follows links, so a link to a file counts as a file.
    const fs::file_status st = fs::status(path, ec);
    if (ec) return false;
    return fs::exists(st) && !fs::is_directory(st);
}

} // namespace ac::core
