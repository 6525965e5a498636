/*
 * Reads INI text into a document and writes it back while keeping the untouched lines as they
 * were. Parsing splits the text into lines, classifies each one and fills the sections, while the
 * raw lines go into an IniSource that the document holds. Each section remembers the index of its
 * header line, and rendering uses that index to match sections with their old blocks. Rendering
 * then copies, edits, drops or adds lines until the text agrees with the document. Small helpers
 * for values, flags and numbers sit on top. Header indexes mean something only together with the
 * source they were read from, so the two must stay paired.
 */
#include "ac/core/ini.hpp"

#include "ac/core/text.hpp"
#include "vyre/platform/fs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace ac::core {
namespace fs = std::filesystem;

namespace {

// What is left of a raw line once its comment is cut.
std::string_view strip_comment(std::string_view line) {
    // The first character is handled here because the loop below looks back at line[i - 1] and so
    // has to start at 1.
    if (line.empty() || line[0] == ';' || line.starts_with("//"))
        return {};
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == ';')
            return line.substr(0, i);
        if (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/' && line[i - 1] != ':')
            return line.substr(0, i);
    }
    return line;
}

// Takes an unsigned char so that bytes from 0x80 up, the parts of multi-byte characters, do not
// turn negative and count as control characters. Tab counts as one.
bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// True when a key or section name would break its line or change how it reads back.
bool breaks_line(std::string_view name) {
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '=' || c == '[' || c == ']' || is_control(c))
            return true;
    }
    return false;
}

// Replaces bytes that would end the value early or break the line, one '_' for one byte: "a;b"
// becomes "a_b". A "//" passes through unchanged, which is why callers that care read the result
// back.
void append_value(std::string& out, std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        out += (c == ';' || c == '[' || c == ']' || is_control(c)) ? '_' : ch;
    }
}

// Shows a name in a message with its control characters visible.
std::string shown(std::string_view name) {
    std::string out;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (is_control(c))
            out += '?';
        else
            out += ch;
    }
    return out;
}

// Accepts decimal digits with one optional leading '+', so "+7" and "007" both give 7. An empty
// text, a sign alone, other characters and numbers above 4294967295 give nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The digits are checked already, so what can still fail here is a number too large for 32
    // bits.
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

} // namespace

// The text a document was read from, kept line by line so that render_ini can reproduce what did
// not change. Joining text and eol of all lines gives back the decoded input exactly.
struct IniSource {
    // One line of the text.
    struct Line {
        // Other covers blank lines, comment lines, lines that are neither header nor key, and keys
        // found before the first header.
        enum class Kind : std::uint8_t { Other, Header, Key };
        std::string text; // without its line end
        std::string eol;  // "\r\n", "\n", or "" for a last line without one
        Kind kind = Kind::Other;
        std::string name;                           // the section (Header) or the key (Key)
        std::string value;                          // Key: the value as read
        std::size_t value_begin = 0, value_end = 0; // Key: where the value sits in text
    };
    std::vector<Line> lines;
    std::string eol = "\r\n"; // for new lines: the file's first line end
    // Remembered from reading so that render_ini can store the file in the same encoding again.
    TextEncoding encoding = TextEncoding::Utf8;
};

namespace {

using IniLine = IniSource::Line;

// What one line is, with `line.text` set.
void classify(IniLine& line) {
    const std::string_view text = line.text;
    const std::string_view kept = strip_comment(text);
    // The comment is cut before anything else is looked at, so "[A;B]" yields the section name
    // "A", and a '=' inside a comment does not make a key.
    const std::string_view trimmed = trim_ws(kept);
    line.kind = IniLine::Kind::Other;
    if (trimmed.empty())
        return;
    if (trimmed[0] == '[') {
        std::string_view rest = trimmed.substr(1);
        line.kind = IniLine::Kind::Header;
        // Without a closing ']' find returns npos and the rest of the line becomes the name. Text
        // after the ']' is ignored, and spaces inside the brackets stay part of the name.
        line.name = std::string(rest.substr(0, rest.find(']')));
        return;
    }
    // The first '=' splits the line, so "A=b=c" is key "A" with value "b=c".
    const std::size_t eq = kept.find('=');
    if (eq == std::string_view::npos)
        return;
    const std::string_view key = trim_ws(kept.substr(0, eq));
    if (key.empty())
        return;
    const std::string_view value = trim_ws(kept.substr(eq + 1));
    line.kind = IniLine::Kind::Key;
    line.name = std::string(key);
    line.value = std::string(value);
    // kept is a prefix of text and trim_ws narrows it, so the pointer difference is an offset into
    // text. For "K = 5 ; x" the value sits at 4 to 5. An empty value has no position of its own,
    // so the spot right after '=' is used and a new value can be put there.
    line.value_begin = value.empty() ? eq + 1 : static_cast<std::size_t>(value.data() - text.data());
    line.value_end = line.value_begin + value.size();
}

std::string sanitized(std::string_view value) {
    std::string out;
    append_value(out, value);
    return out;
}

// Collects the written text; a line left without its line end (the old last line) gets the
// file's line end once anything follows it.
struct Writer {
    // Writer collects the output. `open` means the last line was written without a line end, and
    // `last_blank` starts out true so that a new section at the very top gets no blank line before
    // it.
    std::string out;
    std::string_view eol;
    bool open = false;
    bool last_blank = true;

    void line(std::string_view text, std::string_view line_end) {
        // Without this, a key added after an unterminated last line "A=1" would be glued to it as
        // "A=1B=2".
        if (open)
            out += eol;
        out += text;
        out += line_end;
        open = line_end.empty();
        last_blank = trim_ws(text).empty();
    }
    void line(std::string_view text) { line(text, eol); }
};

// The line of a key whose value changed: the old line with the new value in place of the old one,
// unless that would read back differently (then "key=value").
std::string changed_line(const IniLine& old, std::string_view value) {
    const std::string v = sanitized(value);
    IniLine probe;
    probe.text = old.text.substr(0, old.value_begin) + v + old.text.substr(old.value_end);
    classify(probe);
    IniLine plain;
    plain.text = old.name + "=" + v;
    classify(plain);
    // The comparison is with what the plain line reads back as, not with v: a value with outer
    // spaces loses them either way, and that alone should not cost the line its comment.
    if (probe.kind == IniLine::Kind::Key && probe.name == old.name && probe.value == plain.value)
        return probe.text;
    return plain.text;
}

std::string refusal_for_section(std::string_view name) {
    return "the section name \"" + shown(name) +
           "\" holds a line break, a control character or one of = [ ] and cannot be written";
}

std::string refusal_for_key(std::string_view key, std::string_view section) {
    return "the key \"" + shown(key) + "\" in section [" + shown(section) +
           "] holds a line break, a control character or one of = [ ] and cannot be written";
}

// Writes key=value lines for entries [from, end) of a section.
std::expected<void, std::string> write_new_keys(Writer& w, std::string_view name, const IniSection& section,
                                                std::size_t from) {
    const auto& entries = section.entries();
    for (std::size_t i = from; i < entries.size(); ++i) {
        const auto& [key, value] = entries[i];
        // An unwritable key stops the whole rendering with a message, whereas unwritable
        // characters in a value are merely replaced. Keys that kept their old line are not checked
        // here, since they came from a parsed line.
        if (breaks_line(key))
            return std::unexpected(refusal_for_key(key, name));
        w.line(key + "=" + sanitized(value));
    }
    return {};
}

// The lines [begin, end) of a section's block (its header first), with the keys as `section` has
// them now. Keys that stayed in their order keep their line; the others go and come back as new
// keys after the last key line.
std::expected<void, std::string> write_block(Writer& w, const std::vector<IniLine>& lines, std::size_t begin,
                                             std::size_t end, const IniSection& section) {
    const auto& entries = section.entries();
    // New keys go after this line rather than at the end of the block, so blank lines and notes
    // that trail the last key stay below them.
    std::size_t last_key = begin; // the header when the block has no key line
    for (std::size_t i = begin + 1; i < end; ++i)
        if (lines[i].kind == IniLine::Kind::Key)
            last_key = i;

    // Walks the entries in step with the key lines. With lines A, B, C and entries C, A, the lines
    // A and B do not match entry C and are dropped, C matches and stays, and A is written as a new
    // key after it.
    std::size_t next = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const IniLine& line = lines[i];
        if (line.kind == IniLine::Kind::Key && i != begin) {
            if (next < entries.size() && entries[next].first == line.name) {
                const std::string& value = entries[next].second;
                // An unchanged value keeps its line byte for byte, even if it holds characters
                // such as '[' that would be replaced in a newly written value.
                if (value == line.value)
                    w.line(line.text, line.eol);
                else
                    w.line(changed_line(line, value), line.eol);
                ++next;
            }
        } else {
            w.line(line.text, line.eol);
        }
        // This has to run even when the last key line itself was just dropped, otherwise the
        // entries from `next` on would be missing from the output.
        if (i == last_key)
            if (auto r = write_new_keys(w, lines[begin].name, section, next); !r)
                return r;
    }
    return {};
}

} // namespace

namespace {

// Splits at '\n' and takes a '\r' directly before it as part of the line end; a lone '\r' stays in
// the line. Text that ends in a line end yields no extra empty line.
IniDocument parse_text(std::string_view text, TextEncoding encoding) {
    IniDocument doc;
    auto source = std::make_shared<IniSource>();
    source->encoding = encoding;
    bool eol_seen = false;
    IniSection* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        IniLine line;
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            line.text = std::string(text.substr(pos));
            pos = text.size();
        } else {
            const bool cr = nl > pos && text[nl - 1] == '\r';
            line.text = std::string(text.substr(pos, nl - pos - (cr ? 1 : 0)));
            line.eol = cr ? "\r\n" : "\n";
            pos = nl + 1;
            // The first line end found becomes the one for new lines. In a file with mixed ends
            // the old lines still keep their own.
            if (!eol_seen) {
                source->eol = line.eol;
                eol_seen = true;
            }
        }
        classify(line);
        if (line.kind == IniLine::Kind::Header) {
            // A repeated header puts a new empty section in under the name, and source_line then
            // points to the later header. Keys below the earlier header belong to the replaced
            // section.
            ini_insert_section(doc, line.name, IniSection{});
            current = doc.find(line.name);
            // The line is pushed at the end of this pass, so the current size is the index it will
            // get.
            current->source_line = source->lines.size();
        } else if (line.kind == IniLine::Kind::Key) {
            if (current == nullptr)
                line.kind = IniLine::Kind::Other; // a key before any section is not read
            else
                current->insert(line.name, line.value);
        }
        source->lines.push_back(std::move(line));
    }
    doc.source = std::move(source);
    return doc;
}

} // namespace

// True when a value can be written and read back unchanged. "a//b" survives the replacement but
// reads back as "a", and " x" comes back without its space, so both give false.
bool ini_value_round_trips(std::string_view value) {
    // Has to come first: it turns away line breaks, which would otherwise add lines of their own
    // to the test text below.
    if (sanitized(value) != value) return false;
    const IniDocument doc = parse_ini("[S]\r\nK=" + std::string(value) + "\r\n");
    return ini_get(doc, "S", "K") == std::optional<std::string>(std::string(value));
}

IniDocument parse_ini(std::string_view text) {
    return parse_text(text, TextEncoding::Utf8);
}

std::expected<IniDocument, CoreError> read_ini(const fs::path& path) {
    auto bytes = vyre::platform::read_file(path, max_ini_bytes);
    if (!bytes) {
        // A file that does not exist gives an empty document, not an error. Other failures, such
        // as a file that is there but cannot be read, are reported with the error of the read, not
        // that of this status query.
        std::error_code ec;
        if (fs::status(path, ec).type() == fs::file_type::not_found)
            return IniDocument{};
        return std::unexpected(CoreError::io(path, bytes.error()));
    }
    return parse_text(decode_text(*bytes), detect_encoding(*bytes));
}

std::expected<std::string, std::string> render_ini(const IniDocument& doc) {
    // Stands in for a document that was not read from text: no lines, "\r\n" as line end and
    // UTF-8. It is static because the writer's eol is a view into the source.
    static const IniSource empty;
    const IniSource& src = doc.source ? *doc.source : empty;
    const auto& lines = src.lines;
    Writer w;
    w.eol = src.eol;

    // The block of a section: its header line up to the next header.
    std::vector<std::size_t> headers;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == IniLine::Kind::Header)
            headers.push_back(i);
    auto block_end = [&](std::size_t header) {
        // headers is ascending by construction, so the first entry greater than this header is
        // where the next block starts; the last block runs to the end of the lines.
        auto next = std::upper_bound(headers.begin(), headers.end(), header);
        return next == headers.end() ? lines.size() : *next;
    };
    // A section read from the text keeps its block; one made anew (even under an old name) is
    // written fresh where it stands in the document.
    auto block_of = [&](const std::string& name, const IniSection& section) -> std::optional<std::size_t> {
        const std::size_t at = section.source_line;
        // All three tests are needed before the index can be used: a section may have been put in
        // under another name, or into a document with a different source or none.
        if (at < lines.size() && lines[at].kind == IniLine::Kind::Header && lines[at].name == name)
            return at;
        return std::nullopt;
    };
    // Filled in a pass of its own, because notes_until must know about every kept block before the
    // first section is written.
    std::vector<bool> kept(lines.size(), false);
    std::size_t last_kept = 0; // one past the document position of the last section with a block
    for (std::size_t pos = 0; pos < doc.size(); ++pos) {
        const auto& [name, section] = doc.entries()[pos];
        if (auto at = block_of(name, section)) {
            kept[*at] = true;
            last_kept = pos + 1;
        }
    }
    // Blocks no section keeps (removed sections, earlier repeated headers): their header, keys and
    // blank lines go, the player's notes stay where they were.
    std::size_t cursor = 0;
    // Goes forward through the headers before `limit` and writes the notes of the blocks nobody
    // keeps. If [A] was removed from a file with [A] and [B], the notes of A come out just before
    // the block of B. The cursor never moves back, so no note is written twice even when sections
    // changed their order.
    auto notes_until = [&](std::size_t limit) {
        for (; cursor < headers.size() && headers[cursor] < limit; ++cursor) {
            if (kept[headers[cursor]])
                continue;
            for (std::size_t i = headers[cursor] + 1; i < block_end(headers[cursor]); ++i)
                if (lines[i].kind == IniLine::Kind::Other && !trim_ws(lines[i].text).empty())
                    w.line(lines[i].text, lines[i].eol);
        }
    };

    const std::size_t first_header = headers.empty() ? lines.size() : headers.front();
    // Everything above the first header is copied as it is, including keys that were not read
    // because no section was open.
    for (std::size_t i = 0; i < first_header; ++i)
        w.line(lines[i].text, lines[i].eol);
    for (std::size_t pos = 0; pos < doc.size(); ++pos) {
        const auto& [name, section] = doc.entries()[pos];
        // No later section has an old block from here on, so the remaining notes are written now;
        // otherwise they would end up below the newly added sections.
        if (pos >= last_kept)
            notes_until(lines.size());
        if (auto at = block_of(name, section)) {
            notes_until(*at);
            if (cursor < headers.size() && headers[cursor] == *at)
                ++cursor;
            if (auto r = write_block(w, lines, *at, block_end(*at), section); !r)
                return std::unexpected(r.error());
            continue;
        }
        // A new section without keys is left out, whereas one that still has its block keeps its
        // header even when its last key is gone.
        if (section.empty())
            continue;
        if (breaks_line(name))
            return std::unexpected(refusal_for_section(name));
        if (!w.last_blank)
            w.line("");
        w.line("[" + name + "]");
        if (auto r = write_new_keys(w, name, section, 0); !r)
            return std::unexpected(r.error());
        w.line("");
    }
    notes_until(lines.size());
    // The text has been built as UTF-8 up to here, so that encoding needs no conversion.
    if (src.encoding == TextEncoding::Utf8)
        return std::move(w.out);
    // A character the old code page cannot store makes the whole file UTF-8.
    return encode_text(w.out, src.encoding).value_or(std::move(w.out));
}

// Tells whether a rewrite without the source would lose text the document itself does not hold:
// comment lines, unreadable lines, keys before any section, and comments behind a header or key.
bool ini_has_notes(const IniDocument& doc) {
    if (!doc.source)
        return false;
    for (const IniLine& line : doc.source->lines) {
        if (line.kind == IniLine::Kind::Other && !trim_ws(line.text).empty())
            return true;
        // strip_comment returns a prefix, so after trimming a shorter length can only come from a
        // comment that was cut.
        if (line.kind != IniLine::Kind::Other &&
            trim_ws(strip_comment(line.text)).size() != trim_ws(line.text).size())
            return true;
    }
    return false;
}

std::expected<void, CoreError> write_ini(const IniDocument& doc, const fs::path& path) {
    // Rendering comes before any work on the disk, so a refused name leaves folders and the
    // existing file alone.
    auto text = render_ini(doc);
    if (!text)
        return std::unexpected(CoreError::io(path, text.error()));
    fs::path dir = path.parent_path();
    // A bare file name has an empty parent path, and there is no folder to create for it.
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return std::unexpected(CoreError::io(dir, ec));
    }
    if (auto w = vyre::platform::write_file_atomic(path, *text); !w)
        return std::unexpected(CoreError::io(path, w.error()));
    return {};
}

// Keeps the old layout only if there are notes to keep. Otherwise the text is built from the
// sections alone, which also means "\r\n" line ends, UTF-8 and no sections without keys.
std::expected<void, CoreError> write_ini_whole(const IniDocument& doc, const fs::path& path) {
    if (ini_has_notes(doc))
        return write_ini(doc, path);
    IniDocument fresh = doc;
    // Drops the source from the copy only; the caller's document still has its own.
    fresh.source.reset();
    return write_ini(fresh, path);
}

const IniSection* ini_section(const IniDocument& doc, std::string_view name) {
    return doc.find(name);
}

IniSection& ini_section_mut(IniDocument& doc, std::string_view name) {
    return doc.get_or_append(name);
}

std::optional<IniSection> ini_insert_section(IniDocument& doc, std::string_view name, IniSection section) {
    return doc.insert(name, std::move(section));
}

std::optional<IniSection> ini_remove_section(IniDocument& doc, std::string_view name) {
    return doc.remove(name);
}

// Removes sections named prefix, '_' and a number from `limit` up. With prefix "CAR" and limit 2,
// "CAR_2" and "CAR_10" go, while "CAR_1", "CAR_X" and "CAR" stay. A number too large for 32 bits
// does not parse, so its section stays as well.
void ini_remove_numbered_sections(IniDocument& doc, std::string_view prefix, std::uint32_t limit) {
    doc.remove_if([&](const std::string& name, const IniSection&) {
        std::string_view n = name;
        if (!n.starts_with(prefix))
            return false;
        n.remove_prefix(prefix.size());
        if (!n.starts_with('_'))
            return false;
        auto number = parse_u32(n.substr(1));
        return number && *number >= limit;
    });
}

std::optional<std::string> ini_get(const IniDocument& doc, std::string_view section, std::string_view key) {
    const IniSection* s = doc.find(section);
    if (s == nullptr)
        return std::nullopt;
    const std::string* v = s->find(key);
    if (v == nullptr)
        return std::nullopt;
    return *v;
}

// Treats a missing key, a blank value and exactly "0" alike as not set. Other spellings of zero,
// such as "0.0" or "00", are returned.
std::optional<std::string> ini_get_nonzero(const IniSection& section, std::string_view key) {
    const std::string* v = section.find(key);
    if (v == nullptr)
        return std::nullopt;
    std::string_view t = trim_ws(*v);
    if (t.empty() || t == "0")
        return std::nullopt;
    return std::string(t);
}

std::optional<std::string> ini_section_insert(IniSection& section, std::string_view key, std::string value) {
    return section.insert(key, std::move(value));
}

std::optional<std::string> ini_remove_key(IniSection& section, std::string_view key) {
    return section.remove(key);
}

// nullopt means the key is missing. A key that is present with an unlisted spelling, such as "On"
// or "2", gives false.
std::optional<bool> ini_get_flag(const IniSection& section, std::string_view key) {
    const std::string* v = section.find(key);
    if (v == nullptr)
        return std::nullopt;
    std::string_view t = trim_ws(*v);
    return t == "1" || t == "on" || t == "yes" || t == "true" || t == "TRUE" || t == "True";
}

void ini_set_string(IniSection& section, std::string_view key, std::string_view value) {
    section.insert(key, std::string(value));
}

void ini_set_int(IniSection& section, std::string_view key, std::int64_t value) {
    section.insert(key, format_int(value));
}

void ini_set_float(IniSection& section, std::string_view key, double value) {
    section.insert(key, format_ini_float(value));
}

void ini_set_flag(IniSection& section, std::string_view key, bool value) {
    section.insert(key, value ? "1" : "0");
}

std::string format_int(std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room and ec needs no check.
    char buf[24];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, p);
}

std::string format_ini_float(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // The bound keeps the cast well inside the 64-bit range. Negative zero takes this path too and
    // comes out as "0".
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return format_int(static_cast<std::int64_t>(value));
    // The largest double has 309 digits before the point, so sign, point and four decimals still
    // fit.
    char buf[400];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    std::string out(buf, p);
    // Fixed notation with four decimals always has a point, and the loop stops there at the
    // latest, so zeros of the whole part, as in 1e15, are not removed.
    while (!out.empty() && out.back() == '0')
        out.pop_back();
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

} // namespace ac::core
