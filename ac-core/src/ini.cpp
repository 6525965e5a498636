#include "ac/core/ini.hpp"

#include "ac/core/text.hpp"
#include "vyre/platform/fs.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace ac::core {
namespace fs = std::filesystem;

namespace {

// What is left of a raw line once its comment is cut.
std::string_view strip_comment(std::string_view line) {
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
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

} // namespace

IniDocument parse_ini(std::string_view text) {
    IniDocument doc;
    IniSection* current = nullptr;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view raw =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;

        std::string_view line = trim_ws(strip_comment(raw));
        if (line.empty())
            continue;
        if (line[0] == '[') {
            std::string_view rest = line.substr(1);
            std::string_view name = rest.substr(0, rest.find(']'));
            ini_insert_section(doc, name, IniSection{});
            current = doc.find(name);
            continue;
        }
        if (current == nullptr)
            continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string_view key = trim_ws(line.substr(0, eq));
        if (key.empty())
            continue;
        current->insert(key, std::string(trim_ws(line.substr(eq + 1))));
    }
    return doc;
}

std::expected<IniDocument, CoreError> read_ini(const fs::path& path) {
    auto bytes = vyre::platform::read_file(path, max_ini_bytes);
    if (!bytes) {
        std::error_code ec;
        if (fs::status(path, ec).type() == fs::file_type::not_found)
            return IniDocument{};
        return std::unexpected(CoreError::io(path, bytes.error()));
    }
    return parse_ini(decode_text(*bytes));
}

std::expected<std::string, std::string> render_ini(const IniDocument& doc) {
    std::string out;
    for (const auto& [name, section] : doc) {
        if (section.empty())
            continue;
        if (breaks_line(name))
            return std::unexpected(
                "the section name \"" + shown(name) +
                "\" holds a line break, a control character or one of = [ ] and cannot be written");
        out += '[';
        out += name;
        out += "]\r\n";
        for (const auto& [key, value] : section) {
            if (breaks_line(key))
                return std::unexpected(
                    "the key \"" + shown(key) + "\" in section [" + shown(name) +
                    "] holds a line break, a control character or one of = [ ] and cannot be written");
            out += key;
            out += '=';
            append_value(out, value);
            out += "\r\n";
        }
        out += "\r\n";
    }
    return out;
}

std::expected<void, CoreError> write_ini(const IniDocument& doc, const fs::path& path) {
    auto text = render_ini(doc);
    if (!text)
        return std::unexpected(CoreError::io(path, text.error()));
    fs::path dir = path.parent_path();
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
    char buf[24];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, p);
}

std::string format_ini_float(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return format_int(static_cast<std::int64_t>(value));
    char buf[400];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
    std::string out(buf, p);
    while (!out.empty() && out.back() == '0')
        out.pop_back();
    if (!out.empty() && out.back() == '.')
        out.pop_back();
    return out;
}

} // namespace ac::core
