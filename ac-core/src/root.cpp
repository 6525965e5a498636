/*
 * Finds the game's install folder through Steam's own files, checks that a folder really holds the
 * game, and builds the paths of the files the program reads from it. Detection gathers library
 * folders from two Steam files plus the Steam folder itself, turns them into candidate game
 * folders and takes the first that passes validation. Lookups by name tolerate differences in
 * letter case. Apart from the Steam, Proton and documents settings, the functions work from the
 * folder they are given and keep no state between calls.
 */
#include "ac/core/root.hpp"

#include "ac/core/game_file.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/json.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/platform/steam.hpp"
#include "vyre/platform/text.hpp"

#include <system_error>

namespace ac::core {
namespace fs = std::filesystem;
using vyre::platform::ascii_iequals;

namespace {

// The error_code overload turns a missing or unreadable path into false, where the plain one could
// throw.
bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The entry `name` of `dir` as the folder spells it: the exact name when it exists, else the
// first entry whose name differs only in ASCII letter case (the game names its files the Windows
// way, and a Linux file system tells the cases apart).
std::optional<fs::path> find_entry(const fs::path& dir, std::string_view name, bool want_dir) {
    fs::path exact = dir / name;
    if (want_dir ? is_dir(exact) : is_file(exact))
        return exact;
    std::error_code ec;
    // If the folder cannot be opened, ec is set, the loop is skipped and the result is empty.
    fs::directory_iterator it(dir, ec);
    // increment(ec) reports a read failure through ec; the ++ operator would throw instead.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        fs::path p = it->path();
        if (ascii_iequals(vyre::platform::path_utf8(p.filename()), name) && (want_dir ? is_dir(p) : is_file(p)))
            return p;
    }
    return std::nullopt;
}

// A library path written in a VDF token: every pair of backslashes becomes one.
std::string unescape_pairs(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        // Skips the second of a pair already copied, so a lone backslash survives: three in a row
        // come out as two.
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\')
            ++i;
    }
    return out;
}

// The lines of a text split at '\n', each without a '\r' before the '\n'.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (nl != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (nl == std::string_view::npos && line.empty())
            break;
        out.push_back(line);
        if (nl == std::string_view::npos)
            break;
        pos = nl + 1;
    }
    return out;
}

std::string_view trim_ascii(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    // A non-blank character is known to exist here, so find_last_not_of cannot return npos.
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// libraryfolders.vdf: the libraries that list the game under their `apps`, then the others.
std::vector<std::string> libraries_from_folders_file(const fs::path& file) {
    struct Library {
        std::string path;
        bool marked = false;
    };
    auto bytes = vyre::platform::read_file(file);
    if (!bytes || !is_valid_utf8(*bytes))
        return {};
    std::vector<Library> found;
    std::optional<Library> current;
    bool inside_apps = false;
    for (std::string_view line : lines_of(*bytes)) {
        auto tokens = vdf_line_tokens(line);
        if (tokens.size() == 1 && ascii_iequals(tokens[0], "apps")) {
            inside_apps = true;
        } else if (tokens.size() == 2 && ascii_iequals(tokens[0], "path")) {
            if (current)
                found.push_back(std::move(*current));
            current = Library{unescape_pairs(tokens[1]), false};
            inside_apps = false;
        } else if (tokens.size() == 2 && inside_apps && tokens[0] == kGameAppId) {
            if (current)
                current->marked = true;
        } else if (trim_ascii(line) == "}") {
            inside_apps = false;
        }
    }
    // No further "path" line follows the last library, so it has to be stored here.
    if (current)
        found.push_back(std::move(*current));
    std::vector<std::string> out;
    // Two passes keep file order within each group: with A, B and C listed and just B marked, the
    // result is B, A, C. Detection therefore tries the likeliest library first.
    for (const auto& l : found)
        if (l.marked)
            out.push_back(l.path);
    for (const auto& l : found)
        if (!l.marked)
            out.push_back(l.path);
    return out;
}

// config.vdf: the BaseInstallFolder_ entries in file order.
std::vector<std::string> libraries_from_config_file(const fs::path& file) {
    auto bytes = vyre::platform::read_file(file);
    if (!bytes || !is_valid_utf8(*bytes))
        return {};
    std::vector<std::string> out;
    for (std::string_view line : lines_of(*bytes)) {
        auto tokens = vdf_line_tokens(line);
        if (tokens.size() == 2 && tokens[0].starts_with("BaseInstallFolder_"))
            out.push_back(unescape_pairs(tokens[1]));
    }
    return out;
}

// The components of a path text, '/' and '\' both separating, empty components dropped.
std::vector<std::string_view> components(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t sep = s.find_first_of("/\\", pos);
        std::size_t end = sep == std::string_view::npos ? s.size() : sep;
        if (end > pos)
            out.push_back(s.substr(pos, end - pos));
        // When no separator is left, end is s.size() and this steps past it, which ends the loop.
        pos = end + 1;
    }
    return out;
}

// Components drop leading separators, so the two flags are needed to keep "/a/b" apart from "a/b".
// Doubled or trailing separators and the choice of slash make no difference; letter case does.
bool same_path(const std::string& a, const std::string& b) {
    bool abs_a = !a.empty() && (a[0] == '/' || a[0] == '\\');
    bool abs_b = !b.empty() && (b[0] == '/' || b[0] == '\\');
    return abs_a == abs_b && components(a) == components(b);
}

} // namespace

std::optional<fs::path> steam_path() {
    auto value = vyre::platform::steam_path_value();
    if (!value || value->empty())
        return std::nullopt;
    // Steam writes its folder with '/'; the Windows form uses '\' (the native separator there).
    std::string text = *value;
    if (fs::path::preferred_separator == '\\')
        for (char& c : text)
            if (c == '/')
                c = '\\';
    return vyre::platform::utf8_path(text);
}

// Lists the libraries in the order detection should try them: folders file, config file, then
// Steam's own folder, which is also a library. Without a Steam path the list is empty. Whether the
// folders exist is not checked here.
std::vector<fs::path> steam_libraries() {
    auto steam = steam_path();
    if (!steam)
        return {};
    std::vector<std::string> all = libraries_from_folders_file(*steam / "steamapps" / "libraryfolders.vdf");
    for (auto& p : libraries_from_config_file(*steam / "config" / "config.vdf"))
        all.push_back(std::move(p));
    all.push_back(steam->string());

    std::vector<fs::path> out;
    std::vector<std::string> kept;
    // The first mention of a path wins, so a repeat from a later source cannot change the order.
    // The comparison is on text without ASCII case, so different separators still count as
    // different here; detect_game_root compares by components afterwards.
    for (auto& p : all) {
        bool dup = false;
        for (const auto& k : kept)
            if (ascii_iequals(k, p))
                dup = true;
        if (dup)
            continue;
        kept.push_back(p);
        out.emplace_back(p);
    }
    return out;
}

std::optional<fs::path> detect_game_root() {
    std::vector<std::string> candidates;
    for (const auto& lib : steam_libraries()) {
        std::string c = vyre::platform::path_utf8(lib / "steamapps" / "common" / "assettocorsa");
        bool seen = false;
        for (const auto& k : candidates)
            if (same_path(k, c))
                seen = true;
        if (!seen)
            candidates.push_back(std::move(c));
    }
    // Stops at the first folder that validates, so the order of the candidates decides between two
    // installs.
    for (const auto& c : candidates)
        if (validate_game_root(vyre::platform::utf8_path(c)))
            return normalize_root(vyre::platform::utf8_path(c));
    return std::nullopt;
}

// The checks run from general to specific and the first failure gives the message, so someone who
// picks the wrong folder hears what is missing from it.
std::expected<void, CoreError> validate_game_root(const fs::path& root) {
    if (!is_dir(root))
        return std::unexpected(CoreError::invalid_root("folder does not exist"));
    if (!find_entry(root, "apps", true)) {
        // Looked at only when "apps" is missing, to replace a puzzling message with one that names
        // the other game.
        if (find_entry(root, "acc.exe", false))
            return std::unexpected(CoreError::invalid_root(
                "this is Assetto Corsa Competizione; only the original Assetto Corsa is supported"));
        return std::unexpected(CoreError::invalid_root("missing \"apps\" folder"));
    }
    auto content = find_entry(root, "content", true);
    // Searches in the entry as found on disk, so "Content/Cars" is accepted on a case-sensitive
    // file system too.
    if (!content || !find_entry(*content, "cars", true))
        return std::unexpected(CoreError::invalid_root("missing \"content\\cars\" folder"));
    // Either executable is enough, which matches the choice made in game_exe_path.
    if (!find_entry(root, "acs.exe", false) && !find_entry(root, "acs_pro.exe", false))
        return std::unexpected(CoreError::invalid_root("missing \"acs.exe\""));
    return {};
}

fs::path normalize_root(const fs::path& root) {
    return vyre::platform::canonical_path(root);
}

// Gives the game's folder under the user's documents without checking that the game folder itself
// exists, so callers must cope with it being absent.
std::expected<fs::path, CoreError> ac_documents_dir() {
    // Under Proton the game's user folder lies in the Proton prefix of its Steam library.
    if (vyre::platform::game_runs_through_proton()) {
        for (const auto& lib : steam_libraries()) {
            fs::path docs = lib / "steamapps" / "compatdata" / kGameAppId / "pfx" / "drive_c" / "users" /
                            "steamuser" / "Documents";
            // The first library with a Documents folder in its prefix wins. If none has one, the
            // search falls through to the system's documents folder.
            if (is_dir(docs))
                return docs / "Assetto Corsa";
        }
    }
    auto documents = vyre::platform::documents_dir();
    if (!documents)
        return std::unexpected(CoreError::no_documents());
    return *documents / "Assetto Corsa";
}

// Joins names without touching the disk, like the two functions after it, so the spelling is fixed
// and the file may not exist.
fs::path race_ini_path(const fs::path& docs) {
    return docs / "cfg" / "race.ini";
}
fs::path assists_ini_path(const fs::path& docs) {
    return docs / "cfg" / "assists.ini";
}
fs::path race_out_path(const fs::path& docs) {
    return docs / "out" / "race_out.json";
}
fs::path tracks_dir(const fs::path& root) {
    return find_game_file(root / "content" / "tracks");
}
fs::path cars_dir(const fs::path& root) {
    return find_game_file(root / "content" / "cars");
}
fs::path csp_manifest_path(const fs::path& root) {
    return find_game_file(root / "extension" / "config" / "data_manifest.ini");
}

std::optional<std::string> read_csp_version(const fs::path& root) {
    auto doc = read_ini(csp_manifest_path(root));
    if (!doc)
        return std::nullopt;
    // Installations write [VERSION] SHADERS_PATCH; [SHADERS_PATCH] VERSION is the older form.
    for (auto [section, key] : {std::pair{"VERSION", "SHADERS_PATCH"}, std::pair{"SHADERS_PATCH", "VERSION"}})
        if (auto v = ini_get(*doc, section, key); v && !v->empty())
            return v;
    return std::nullopt;
}

// Prefers acs_pro.exe when both are there. If neither is found it still returns a path, to an
// acs.exe that does not exist, so the caller meets the problem on use.
fs::path game_exe_path(const fs::path& root) {
    if (auto pro = find_entry(root, "acs_pro.exe", false))
        return *pro;
    if (auto plain = find_entry(root, "acs.exe", false))
        return *plain;
    return root / "acs.exe";
}

} // namespace ac::core
