/*
 * Lists, loads and saves controls presets, which are INI files in two folders under the documents
 * folder. Loading checks the path, backs up the live controls.ini and then writes the parsed
 * preset over it; saving goes the other way, from the live file into savedsetups. Both directions
 * edit the parsed document on the way, so the launcher sections that record a preset's origin can
 * be set or dropped.
 */
#include "ac/core/controls/presets.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "ac/core/backups.hpp"
#include "ac/core/controls/reader.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/text.hpp"
#include "vyre/platform/text.hpp"

namespace ac::core::controls {

namespace fs = std::filesystem;

namespace {

// A dot in first place does not start an extension: ".ini" stays whole, while "a.b.ini" gives
// "a.b".
std::string_view stem_of(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

// Lowers by the root locale, so the sort order does not depend on the system language.
std::string lower_full(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Compares whole components: "a..b.ini" passes, only a component that is exactly ".." counts.
bool has_dotdot(const fs::path& p) {
    return std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; });
}

// `p` begins with every component of `dir`.
bool starts_with_components(const fs::path& p, const fs::path& dir) {
    auto pi = p.begin();
    for (auto di = dir.begin(); di != dir.end(); ++di, ++pi) {
        if (di->empty())
            continue; // a trailing separator
        if (pi == p.end() || *pi != *di)
            return false;
    }
    return true;
}

} // namespace

fs::path controllers_dir(const fs::path& docs) {
    return docs / "cfg" / "controllers";
}

bool has_ini_extension(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string_view ext = file_name.substr(dot + 1);
    return ext.size() == 3 && equal_ignoring_ascii_case(ext, "ini");
}

std::vector<ControlsPreset> find_controls_presets(const fs::path& docs) {
    std::vector<ControlsPreset> out;
    // User presets come first: each folder is sorted by itself and appended in this order.
    for (const auto& [sub, user] : {std::pair{"savedsetups", true}, std::pair{"presets", false}}) {
        std::vector<std::pair<std::string, ControlsPreset>> group;
        std::error_code ec;
        // A folder that is missing sets ec, so the loop is skipped and the group stays empty. An
        // error in the middle of the walk ends that folder but keeps the presets already found.
        fs::directory_iterator it(controllers_dir(docs) / sub, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string file = vyre::platform::path_utf8(it->path().filename());
            if (!is_valid_utf8(file) || !has_ini_extension(file))
                continue;
            std::string name(stem_of(file));
            std::replace(name.begin(), name.end(), '_', ' ');
            group.emplace_back(lower_full(name), ControlsPreset{name, it->path(), user});
        }
        // Names that differ only in case have equal keys and stay in the order the directory gave
        // them.
        std::stable_sort(group.begin(), group.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [key, preset] : group)
            out.push_back(std::move(preset));
    }
    return out;
}

std::expected<void, std::string> load_controls_preset(const EditPaths& paths, const fs::path& preset) {
    const std::unexpected<std::string> refused(std::string("not a controls preset"));
    const std::string file = vyre::platform::path_utf8(preset.filename());
    // ".." has to be refused before the prefix test, which only compares components:
    // presets/../../x.ini begins with the right folder and still ends up outside it.
    if (!preset.is_absolute() || has_dotdot(preset) || !has_ini_extension(file))
        return refused;
    const fs::path folder = controllers_dir(paths.docs);
    if (!starts_with_components(preset, folder))
        return refused;
    // Links are followed on both sides: a link inside the folder that leads out of it is refused.
    std::error_code ec;
    // canonical fails for a path that does not exist, so a missing preset gets the same refusal.
    const fs::path real = fs::canonical(preset, ec);
    if (ec || !fs::is_regular_file(real, ec))
        return refused;
    // The documents folder may itself lie behind a link; a resolved file compared with an
    // unresolved folder would then never match.
    const fs::path real_folder = fs::canonical(folder, ec);
    if (ec || !starts_with_components(real, real_folder))
        return refused;

    const fs::path target = controls_ini_path(paths.docs);
    // The backup comes before the preset is read and written, and a failed backup stops the load.
    if (auto b = backup_file_once(paths.backups, target, "doc_controls.ini"); !b)
        return std::unexpected(b.error().text());
    auto doc = read_ini(real);
    if (!doc)
        return std::unexpected(doc.error().text());
    ini_remove_section(*doc, "__LAUNCHER_MG");
    // The recorded name keeps its underscores, unlike the listed one: "my_wheel.ini" is "my_wheel"
    // here and "my wheel" in the list.
    ini_set_string(ini_section_mut(*doc, "__LAUNCHER_VIZIDO"), "PRESET_NAME", std::string(stem_of(file)));
    if (auto w = write_ini(*doc, target); !w)
        return std::unexpected(w.error().text());
    return {};
}

// Turns each character outside letters, numbers, space and - _ ( ) into one underscore, so
// separators and dots cannot reach the file name: "a/b.c" becomes "a_b_c".
std::string clean_preset_name(std::string_view name) {
    const std::string_view trimmed = trim_ws(name);
    std::string out;
    std::int32_t i = 0;
    const auto len = static_cast<std::int32_t>(trimmed.size());
    while (i < len) {
        const std::int32_t start = i;
        UChar32 c;
        // Moves i past the whole sequence and sets c negative for malformed bytes, which therefore
        // end as an underscore.
        U8_NEXT(trimmed.data(), i, len, c);
        const auto cat = u_charType(c);
        const bool keep =
            c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || cat == U_DECIMAL_DIGIT_NUMBER ||
                       cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER || c == ' ' || c == '-' || c == '_' ||
                       c == '(' || c == ')');
        if (keep)
            out.append(trimmed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        else
            out += '_';
    }
    return std::string(trim_ws(out));
}

std::expected<void, std::string> save_controls_preset(const fs::path& docs, std::string_view name) {
    const std::string clean = clean_preset_name(name);
    if (clean.empty())
        return std::unexpected(std::string("Enter a preset name."));
    const fs::path folder = controllers_dir(docs) / "savedsetups";
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The path can turn out not to be a directory while ec is clear; the error then needs a code
    // of its own.
    if (ec || !fs::is_directory(folder))
        return std::unexpected(
            CoreError::io(folder, ec ? ec : std::make_error_code(std::errc::not_a_directory)).text());
    auto doc = read_ini(controls_ini_path(docs));
    if (!doc)
        return std::unexpected(doc.error().text());
    // A saved preset must not carry the name of the preset the live file came from, nor its
    // changed mark.
    ini_remove_section(*doc, "__LAUNCHER_VIZIDO");
    ini_remove_section(*doc, "__LAUNCHER_MG");
    // Names that clean to the same text share one file: "a/b" and "a?b" both go to a_b.ini.
    if (auto w = write_ini(*doc, folder / (clean + ".ini")); !w)
        return std::unexpected(w.error().text());
    return {};
}

ordered_json to_json(const std::vector<ControlsPreset>& list) {
    ordered_json out = ordered_json::array();
    for (const auto& p : list) {
        ordered_json o = ordered_json::object();
        o["name"] = to_valid_utf8(p.name);
        o["path"] = to_valid_utf8(vyre::platform::path_utf8(p.path));
        o["user"] = p.user;
        out.push_back(std::move(o));
    }
    return out;
}

} // namespace ac::core::controls
