/*
 * Lower-cases and trims UTF-8 text through ICU, while ascii_lower works byte by byte and leaves
 * characters outside ASCII intact.
 */
#include "text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace ac::mcp::text {

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string unicode_lower(const std::string& s) {
    // The root locale keeps the result independent of the machine's language; Turkish rules would
    // turn "I" into a dotless letter.
    std::string out;
    icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string trim_unicode(const std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t b = 0;
    while (b < n) {
        int32_t i = b;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        b = i;
    }
    int32_t e = n;
    while (e > b) {
        int32_t i = e;
        UChar32 c;
        U8_PREV(p, b, i, c);
        // Ill-formed bytes stop the trim. An all-blank text never gets here, since `b` has already
        // reached `e`.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        e = i;
    }
    return s.substr(static_cast<std::size_t>(b), static_cast<std::size_t>(e - b));
}

} // namespace ac::mcp::text
