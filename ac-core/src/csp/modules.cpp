/*
 * Turns annotated INI text into CspModule records, where a module holds sections, a section holds
 * options, and an option's kind comes from the comment after its value. Listing walks
 * extension/config under the game root, decodes each INI file and hands the text to the line
 * parser, which drops sections without options and titles the rest. Script-folder options are
 * settled last, because their choices depend on which folders exist on disk. Errors while walking
 * a directory are not reported; the result just ends up shorter.
 */
#include "ac/core/csp/modules.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>

#include "ac/core/csp/annotations.hpp"
#include "ac/core/json.hpp"
#include "ac/core/settings/setting_id.hpp"
#include "ac/core/text.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ac::core {

namespace fs = std::filesystem;

namespace {

// A section with this name holds facts about the module itself and never becomes a CspSection.
constexpr std::string_view kAboutSection = "\xE2\x84\xB9"; // U+2139 INFORMATION SOURCE

// Lower-case letters fail, so "Key=1 ; note" yields no option and ordinary prose is not taken for
// a key.
bool is_key_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Folds A to Z only, whatever the locale; the bytes of multi-byte characters must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A signed decimal: an optional sign and digits only.
std::int64_t read_order(std::string_view s) {
    // from_chars accepts '-' but not '+', so the plus has to go first.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || (s.size() == 1 && s[0] == '-')) return 0;
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Trailing text and overflow give 0 rather than a partial value: "12" reads as 12, "12a" as 0.
    if (ec != std::errc() || end != s.data() + s.size()) return 0;
    return v;
}

// "KEY =" at the start: a commented-out option rather than a description.
bool looks_like_option(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_key_char(s[i])) ++i;
    if (i == 0) return false;
    // Blanks may stand before the '=', so "MODE = 1" passes while "MODE of play" does not.
    std::string_view rest = trim_ws(s.substr(i));
    return rest.starts_with('=');
}

// Links are followed, so a link to a regular file counts as one; a missing path or a failed query
// gives false.
bool exists_as(const fs::path& p, fs::file_type type) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && st.type() == type;
}

// True when `dir` names a folder inside the game folder: relative, no "..", and, links resolved,
// still below the game folder.
// `folder` is where `dir` leads once letter case is settled (find_game_file), so a link reached
// only through another spelling of the name is judged by where it really points.
bool stays_inside(const fs::path& root, const std::string& dir, const fs::path& folder) {
    fs::path rel(dir);
    // On Windows "C:x" has a root name and "\x" a root directory without being absolute, and
    // joining either to the game folder would discard part or all of it.
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return false;
    for (const auto& part : rel)
        if (part == "..") return false;
    std::error_code ec;
    // weakly_canonical resolves the part of a path that exists and only normalises the rest, so a
    // missing folder is not an error here.
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    // Compares whole path components, so a base of "/game" does not match "/game2". Passing both
    // ends lets a target shorter than the base stop early and fail.
    auto mismatch = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    return mismatch.first == base.end();
}

// The label of a script folder: '_' and '-' become spaces and the first letter is upper case;
// digits and the letter case of the rest stay, so "sol" and "sol2" read apart.
std::string folder_label(std::string_view name) {
    std::string spaced(name);
    for (char& c : spaced)
        if (c == '_' || c == '-') c = ' ';
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(spaced);
    if (text.isEmpty()) return {};
    // The first character may take two UTF-16 units; counting them keeps a surrogate pair from
    // being cut in half.
    const int32_t first_len = U16_LENGTH(text.char32At(0));
    icu::UnicodeString first(text, 0, first_len);
    // The root locale gives the same label on every machine. Upper-casing can also lengthen the
    // text ("ß" becomes "SS"), which is why the replaced length is kept apart from the new one.
    first.toUpper(icu::Locale::getRoot());
    text.replace(0, first_len, first);
    std::string out;
    text.toUTF8String(out);
    return out;
}

struct ParsingSection {
    CspSection section;
};

} // namespace

// Both parts must be present: the library file alone or the folder alone does not count.
bool csp_installed(const fs::path& root) {
    return exists_as(find_game_file(root / "dwrite.dll"), fs::file_type::regular) &&
           exists_as(find_game_file(root / "extension"), fs::file_type::directory);
}

// Replaces a ScriptKind in place with the subfolders that contain the script file, or with
// TextKind when there is nothing to offer. Options of other kinds are left as they are.
void resolve_script_option(const fs::path& root, CspOption& option) {
    // Points into option.kind, which the end of this function overwrites, so it may be read only
    // before that.
    const auto* script = std::get_if<ScriptKind>(&option.kind);
    if (!script) return;
    std::vector<std::pair<std::string, std::string>> pairs;
    const fs::path folder = find_game_file(root / script->dir);
    // The folder name comes from the option itself, so it is checked before anything is listed. A
    // rejected or missing folder leaves just the default value as a choice.
    if (stays_inside(root, script->dir, folder)) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (!exists_as(find_game_file(it->path() / script->file), fs::file_type::regular)) continue;
            std::string name = to_valid_utf8(vyre::platform::path_utf8(it->path().filename()));
            std::string label = folder_label(name);
            pairs.emplace_back(std::move(name), std::move(label));
        }
    }
    // Directory order is unspecified; sorting gives a stable list, ordered by folder name.
    std::sort(pairs.begin(), pairs.end());
    const std::string fallback = unquoted_value(option.default_value);
    // A default with no matching folder is still offered. It is inserted after the sort so that it
    // stays at the top.
    if (!fallback.empty() &&
        std::none_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == fallback; }))
        pairs.insert(pairs.begin(), {fallback, folder_label(fallback)});
    // Folders whose labels meet ("my_mod", "my-mod") show their own names too.
    std::map<std::string, int> uses;
    // Counted in a pass of its own, as the labels change in the next one: "my_mod" and "my-mod"
    // both give "My mod", then become "My mod (my_mod)" and "My mod (my-mod)".
    for (const auto& [value, label] : pairs) ++uses[label];
    for (auto& [value, label] : pairs)
        if (uses[label] > 1) label += " (" + value + ")";
    if (pairs.empty())
        option.kind = TextKind{};
    else
        option.kind = ChoiceKind{std::move(pairs)};
}

// Gives nullopt when no section ends up with an option. The id serves as the name until a FULLNAME
// replaces it.
std::optional<CspModule> parse_csp_module(const fs::path& root, std::string_view text, const std::string& id) {
    CspModule module;
    module.id = id;
    module.name = id;
    // Grows together with module.sections, so the same index means the same section in both.
    std::vector<std::string> title_texts; // per section, from its first comment line
    // `about` means the lines describe the module, `fresh` that only blank lines have followed the
    // section header, and `hidden` that the section's options are skipped.
    bool about = false, fresh = false, hidden = false;

    std::size_t pos = 0;
    // With "<=" the end position may be visited once more as an empty line, which is skipped;
    // stepping past the end is what stops the loop.
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim_ws(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;

        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string_view name = line.substr(1, line.size() - 2);
            if (name == kAboutSection) {
                about = true;
                continue;
            }
            // A repeated header starts another section; equal names are not merged.
            module.sections.push_back(CspSection{std::string(name), {}, std::nullopt, {}});
            title_texts.emplace_back();
            about = false;
            hidden = false;
            fresh = true;
            continue;
        }
        if (about) {
            // Only the first '=' splits, and a semicolon is ordinary text here: "FULLNAME = A; B"
            // gives the name "A; B".
            auto eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            std::string_view key = trim_ws(line.substr(0, eq));
            std::string value(trim_ws(line.substr(eq + 1)));
            if (key == "FULLNAME") module.name = std::move(value);
            else if (key == "DESCRIPTION") module.description = std::move(value);
            else if (key == "SHORT_DESCRIPTION") module.short_description = std::move(value);
            else if (key == "ORDER") module.order = read_order(value);
            continue;
        }
        if (module.sections.empty()) continue;
        CspSection& section = module.sections.back();

        if (line.front() == ';') {
            // Only the first non-blank line after the header can supply the title. A commented-out
            // option there uses up that chance, since `fresh` is cleared either way.
            if (fresh) {
                std::string_view comment = trim_ws(line.substr(1));
                if (!looks_like_option(comment)) {
                    while (comment.starts_with(';')) comment.remove_prefix(1);
                    comment = trim_ws(comment);
                    // A hidden section collects no options, so the filter after the loop removes
                    // it.
                    if (ascii_iequal(comment, "hidden")) {
                        hidden = true;
                        title_texts.back().clear();
                    } else {
                        title_texts.back() = std::string(comment);
                    }
                }
            }
            fresh = false;
            continue;
        }

        fresh = false;
        if (hidden) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim_ws(line.substr(0, eq));
        if (key.empty() || key.starts_with("__") || !std::all_of(key.begin(), key.end(), is_key_char)) continue;
        std::string_view rest = line.substr(eq + 1);
        // The value ends at the first ';', and a line without comment text is not listed. "MODE=1
        // ; Speed" gives key "MODE", default "1" and annotation "Speed".
        auto semi = rest.find(';');
        if (semi == std::string_view::npos) continue;
        std::string_view annotation = trim_ws(rest.substr(semi + 1));
        if (annotation.empty()) continue;
        std::string default_value(trim_ws(rest.substr(0, semi)));
        auto parts = read_option_annotation(key, default_value, annotation);
        if (!parts) continue;
        section.options.push_back(CspOption{section.name, std::string(key), std::move(parts->label),
                                            std::move(parts->help), std::move(parts->kind), std::move(default_value),
                                            std::move(parts->visible_with)});
    }

    std::vector<CspSection> kept;
    for (std::size_t i = 0; i < module.sections.size(); ++i) {
        CspSection& section = module.sections[i];
        if (section.options.empty()) continue;
        if (!title_texts[i].empty()) {
            auto [label, note] = split_label_note(title_texts[i]);
            section.title = std::move(label);
            section.note = std::move(note);
        } else {
            section.title = humanize_key(section.name);
        }
        // Runs only for sections that are kept, so dropped ones cost no disk access.
        for (auto& option : section.options) resolve_script_option(root, option);
        kept.push_back(std::move(section));
    }
    if (kept.empty()) return std::nullopt;
    module.sections = std::move(kept);
    return module;
}

// An unreadable file and a file without usable options both give nullopt; the caller cannot tell
// them apart.
std::optional<CspModule> read_csp_module(const fs::path& root, const fs::path& file, const std::string& id) {
    auto bytes = vyre::platform::read_file(file);
    if (!bytes) return std::nullopt;
    return parse_csp_module(root, decode_text(*bytes), id);
}

std::vector<CspModule> list_csp_modules(const fs::path& root) {
    std::vector<CspModule> modules;
    std::error_code ec;
    fs::directory_iterator it(find_game_file(root / "extension" / "config"), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = vyre::platform::path_utf8(it->path().filename());
        auto dot = name.rfind('.');
        // Splits at the last dot and ignores the extension's case: "a.b.INI" has the id "a.b",
        // while ".ini" has no name and is skipped.
        if (dot == std::string::npos || dot == 0 || !ascii_iequal(std::string_view(name).substr(dot + 1), "ini")) continue;
        std::string id = to_valid_utf8(std::string_view(name).substr(0, dot));
        if (id.starts_with("data_")) continue;
        if (auto module = read_csp_module(root, it->path(), id)) modules.push_back(std::move(*module));
    }
    // Modules equal in both order and name keep the order the directory gave them.
    std::stable_sort(modules.begin(), modules.end(), [](const CspModule& a, const CspModule& b) {
        if (a.order != b.order) return a.order < b.order;
        return a.name < b.name;
    });
    return modules;
}

} // namespace ac::core
