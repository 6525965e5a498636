/*
 * Converts text between UTF-8, used inside the program, and the encodings found in files, and
 * trims Unicode white space. decode_text and detect_encoding test in the same order, byte order
 * marks first, then valid UTF-8, then Windows-1252, so a caller can note the encoding, edit the
 * decoded text and write it back with encode_text. The encoders repair their input with
 * to_valid_utf8 before walking it, because the small decoding helpers don't check for themselves.
 */
#include "ac/core/text.hpp"

#include "ac/core/json.hpp"

#include <array>
#include <cstdint>

namespace ac::core {

namespace {

// Windows-1252 bytes 0x80..0x9F; the bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) are the C1 controls of the same number. Bytes 0xA0..0xFF equal their code point.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

// Expects the byte order mark to be gone already. Broken surrogates become U+FFFD instead of
// stopping the conversion.
std::string decode_utf16(std::string_view b, bool little_endian) {
    std::string out;
    out.reserve(b.size());
    auto unit = [&](std::size_t i) -> char16_t {
        auto lo = static_cast<unsigned char>(b[i]);
        auto hi = static_cast<unsigned char>(b[i + 1]);
        return little_endian ? static_cast<char16_t>(lo | (hi << 8)) : static_cast<char16_t>((lo << 8) | hi);
    };
    std::size_t i = 0;
    while (i + 1 < b.size()) {
        char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < b.size()) {
                char16_t v = unit(i);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    i += 2;
                    // Joins a surrogate pair: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which
                    // is U+1F600.
                    append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
                    continue;
                }
            }
            // The unit after a lone high surrogate hasn't been consumed, so the next round decodes
            // it on its own.
            append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    if (i < b.size())
        append_utf8(out, 0xFFFD); // trailing odd byte
    return out;
}

std::string decode_cp1252(std::string_view b) {
    std::string out;
    out.reserve(b.size() * 2);
    for (char c : b) {
        // Where char is signed, a byte such as 0xE9 would be negative and pass for ASCII without
        // this cast.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out += c;
        else if (byte < 0xA0)
            append_utf8(out, kCp1252High[byte - 0x80]);
        else
            append_utf8(out, byte);
    }
    return out;
}

// Unicode White_Space.
bool is_ws(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes the well-formed sequence of `n` bytes at p (no validation beyond the lead byte).
char32_t decode_at(const unsigned char* p, std::size_t n) {
    // The caller must pass a length from 1 to 4 with that many bytes readable; a 0 from lead_len
    // would land in the default case and read four bytes.
    switch (n) {
    case 1:
        return p[0];
    case 2:
        return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
        return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    default:
        return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    }
}

// Gives the sequence length from the lead byte's high bits, or 0 for a continuation byte or 0xF8
// and above. A nonzero result doesn't prove the sequence valid.
std::size_t lead_len(unsigned char c) {
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 0;
}

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

// Surrogates and values past U+10FFFF are replaced first, so the output is well-formed. Example:
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Windows-1252 comes last because it accepts any bytes and would hide the other cases. After a
// UTF-8 mark, bad bytes are repaired rather than read as Windows-1252.
std::string decode_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return to_valid_utf8(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE"))
        return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFE\xFF"))
        return decode_utf16(bytes.substr(2), false);
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    return decode_cp1252(bytes);
}

// Avoids a copy when the text is already plain UTF-8. The UTF-8 mark has to be ruled out
// separately, since it is valid UTF-8 itself and would otherwise stay in the result.
std::string decode_text(std::string&& bytes) {
    const std::string_view view = bytes;
    if (!view.starts_with("\xEF\xBB\xBF") && !view.starts_with("\xFF\xFE") && !view.starts_with("\xFE\xFF") &&
        is_valid_utf8(view))
        return std::move(bytes);
    return decode_text(view);
}

// Keep this order the same as in decode_text, or files would be written back in another encoding
// than they were read in. Pure ASCII counts as Utf8.
TextEncoding detect_encoding(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return TextEncoding::Utf8Bom;
    if (bytes.starts_with("\xFF\xFE"))
        return TextEncoding::Utf16Le;
    if (bytes.starts_with("\xFE\xFF"))
        return TextEncoding::Utf16Be;
    if (is_valid_utf8(bytes))
        return TextEncoding::Utf8;
    return TextEncoding::Windows1252;
}

// Fails only for Windows-1252, when a character has no byte there. The two UTF-8 cases pass the
// text on without repairing it.
std::optional<std::string> encode_text(std::string_view text, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8:
        return std::string(text);
    case TextEncoding::Utf8Bom:
        return "\xEF\xBB\xBF" + std::string(text);
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
        const bool le = encoding == TextEncoding::Utf16Le;
        std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
        auto put = [&](char16_t u) {
            const char lo = static_cast<char>(u & 0xFF);
            const char hi = static_cast<char>(u >> 8);
            out += le ? lo : hi;
            out += le ? hi : lo;
        };
        const std::u16string wide = to_wide_nul(text);
        for (std::size_t i = 0; i + 1 < wide.size(); ++i) // without the terminating zero unit
            put(wide[i]);
        return out;
    }
    case TextEncoding::Windows1252: {
        const std::string valid = to_valid_utf8(text);
        const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
        std::string out;
        out.reserve(valid.size());
        for (std::size_t i = 0; i < valid.size();) {
            std::size_t n = lead_len(p[i]);
            char32_t cp = decode_at(p + i, n);
            i += n;
            // Code points 0x80 to 0x9F must go through the table, as those bytes mostly stand for
            // other characters. U+20AC is found at index 0 and becomes byte 0x80, while U+0085
            // isn't in the table and fails.
            if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
                out += static_cast<char>(cp);
                continue;
            }
            bool found = false;
            for (std::size_t b = 0; b < kCp1252High.size(); ++b)
                if (kCp1252High[b] == cp) {
                    out += static_cast<char>(0x80 + b);
                    found = true;
                    break;
                }
            if (!found)
                return std::nullopt;
        }
        return out;
    }
    }
    return std::string(text);
}

// The result includes a closing zero unit, so its size is one more than the text's length in
// UTF-16 units.
std::u16string to_wide_nul(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
    std::u16string out;
    out.reserve(valid.size() + 1);
    for (std::size_t i = 0; i < valid.size();) {
        std::size_t n = lead_len(p[i]);
        char32_t cp = decode_at(p + i, n);
        i += n;
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    out += u'\0';
    return out;
}

// Returns a view into the caller's buffer, valid only as long as that buffer. Malformed bytes
// count as text and stop the trimming on their side.
std::string_view trim_ws(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t begin = 0;
    std::size_t end = s.size();
    // From the front.
    while (begin < end) {
        std::size_t n = lead_len(p[begin]);
        if (n == 0 || begin + n > end)
            break;
        if (!is_ws(decode_at(p + begin, n)))
            break;
        begin += n;
    }
    // From the back: find the start of the last sequence.
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes to the lead byte, looking at four bytes at most. For
        // a no-break space, C2 A0, it goes from A0 to C2.
        while (start > begin && is_continuation(p[start]) && end - start < 4)
            --start;
        std::size_t n = lead_len(p[start]);
        // The sequence must end exactly at the current end; otherwise the tail is malformed and is
        // kept.
        if (n == 0 || start + n != end)
            break;
        if (!is_ws(decode_at(p + start, n)))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

} // namespace ac::core
