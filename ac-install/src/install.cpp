/*
 * Installs the chosen mods into the game folder one after another and returns a result for each,
 * with a message where it failed. install_mod_items filters and orders the choices, then runs
 * install_one on each item. That function settles the destination and makes its refusals first,
 * and only then retires an old version, if a clean install was asked for, and copies the tree.
 * Extensions are also held against the patch's own file list. A failure ends one item, not the
 * run, and the staging folder goes last because items may still be read from it.
 */
#include "ac/install/install.hpp"

#include <algorithm>
#include <cstdlib>

#include "ac/install/scan.hpp"
#include "fs_helpers.hpp"
#include "text_codec.hpp"
#include "vyre/platform/file.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/system.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/trash.hpp"

namespace fs = std::filesystem;

namespace ac::install {

namespace {

// Only a path known to be missing gives false. An unreadable one counts as present, so the retire
// step is tried and can report the error; a dangling link counts too, since links are not
// followed.
bool exists_any(const fs::path& p) {
    auto info = vyre::platform::path_info(p, false);
    return !info || info->kind != vyre::platform::PathKind::missing;
}

// Install order, lowest first. Cars precede skins because install_one refuses a skin whose car
// folder is absent, so a car and its skin chosen together both go in.
int rank_of(ModKind kind) {
    switch (kind) {
    case ModKind::Car: return 0;
    case ModKind::Track: return 1;
    case ModKind::Skin: return 2;
    case ModKind::Extension:
    case ModKind::App: return 3;
    }
    return 3;
}

// True when `inner` is `outer` or lies below it (both made absolute and normal).
bool within(const fs::path& inner, const fs::path& outer) {
    // Whole path parts are compared, not characters: /g/cars/ab is not within /g/cars/a, but
    // /g/cars/a/skins is.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Resolves links in the part of the path that exists, so a destination not yet created can still
// be compared; on an error it falls back to a purely textual clean-up.
fs::path normal(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p, ec).lexically_normal() : c;
}

// Returns nothing on success, otherwise the message for the user.
std::optional<std::string> install_one(const fs::path& game, const ModItem& item, bool clean) {
    if (item.problem) return item.problem;
    auto dest = item_destination(game, item);
    if (!dest) return "Unknown destination";
    // A folder spelled in another case is the same folder for the game.
    if (item.kind != ModKind::Extension) *dest = resolve_ci(game, dest->lexically_relative(game));
    if (item.kind == ModKind::Skin) {
        std::error_code ec;
        // Two levels above the skin's destination is taken as the car's folder; without this test
        // the copy could create a car folder holding nothing but skins.
        if (!fs::is_directory(dest->parent_path().parent_path(), ec)) return "Car \"" + item.car_id.value_or("") + "\" is not installed";
    }
    const fs::path src_n = normal(item.source_dir), dest_n = normal(*dest);
    // Both directions matter: retiring the destination could take away a source inside it, and a
    // destination inside the source would have the tree copied into itself.
    if (within(src_n, dest_n) || within(dest_n, src_n)) return "It is the installed copy itself.";

    TreeCopy copy{game, item.name, item.source_dir, *dest, item.staged, {}};
    if (item.kind == ModKind::Extension) {
        // Runs before anything is retired or copied, so a refused add-on leaves the game folder as
        // it was.
        auto hits = find_csp_conflicts(item.source_dir, csp_listed_files(game));
        if (!hits.empty()) {
            std::string list;
            for (const auto& h : hits) list += (list.empty() ? "" : ", ") + h;
            return "It would replace Custom Shaders Patch files (" + list + "). Not installed.";
        }
        // The add-on's own folder is retired; its tree then merges into the extension folder.
        if (clean)
            if (auto old = item_existing_path(game, item); old && exists_any(*old))
                if (auto r = retire_old_version(*old); !r) return r.error();
    } else if (clean) {
        // Handed over as a callback rather than called here, so copy_staged_tree decides when the
        // old folder goes. Without a clean install it stays empty.
        copy.retire = retire_old_version;
    }
    if (auto r = copy_staged_tree(copy); !r) return r.error();
    return std::nullopt;
}

} // namespace

// Moves the folder to the system's trash, or deletes it for good when the environment variable is
// set. Callers must stop on an error, as the old version may still be in place.
std::expected<void, std::string> retire_old_version(const fs::path& folder) {
    if (vyre::platform::env_var("AC_INSTALL_DELETE_INSTEAD_OF_RECYCLE")) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec) return std::unexpected(vyre::platform::os_error_text(ec));
        return {};
    }
    auto moved = vyre::platform::move_to_trash(folder);
    if (!moved)
        return std::unexpected("Could not move the old version to the " + std::string(vyre::platform::trash_name()) +
                               ": " + moved.error());
    return {};
}

// Keys are lower case with backslashes, the form find_csp_conflicts looks up; a change to one side
// must be made to the other.
std::set<std::string> csp_listed_files(const fs::path& game) {
    // The log itself and the patch's manifest are the patch's own files even when unlisted.
    std::set<std::string> keys = {"installed.log", "config\\data_manifest.ini"};
    auto text = vyre::platform::read_file(game / "extension" / "installed.log");
    // A log that is unreadable or not valid UTF-8 adds nothing, leaving just the two fixed names.
    if (!text || utf8_lossy(*text) != *text) return keys;
    std::size_t start = 0;
    while (start <= text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        start = end + 1;
        auto trim = [](std::string s) {
            const auto b = s.find_first_not_of(" \t\r\n\f\v");
            if (b == std::string::npos) return std::string();
            return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
        };
        line = trim(line);
        // Only the text between the first and second colon counts: "file: system/Cfg.ini:123"
        // becomes "system\cfg.ini".
        if (!line.starts_with("file:")) continue;
        std::string rest = trim(line.substr(5));
        rest = trim(rest.substr(0, rest.find(':')));
        std::replace(rest.begin(), rest.end(), '/', '\\');
        keys.insert(lower_ascii(rest));
    }
    return keys;
}

std::vector<std::string> find_csp_conflicts(const fs::path& source_dir, const std::set<std::string>& listed) {
    std::vector<std::string> hits;
    std::error_code ec;
    fs::recursive_directory_iterator it(source_dir, fs::directory_options::skip_permission_denied, ec), end;
    // Stops at three hits, so the refusal message names at most three files.
    for (; !ec && it != end && hits.size() < 3; it.increment(ec)) {
        std::error_code e2;
        // The link itself is examined, so links in the add-on are never reported as conflicts.
        if (!fs::is_regular_file(it->symlink_status(e2)) || e2) continue;
        const std::string rel = slash_text(it->path().lexically_relative(source_dir));
        std::string key = rel;
        std::replace(key.begin(), key.end(), '/', '\\');
        // The lookup uses the folded key, while the caller gets the add-on's own spelling with
        // forward slashes.
        if (listed.contains(lower_ascii(key))) hits.push_back(rel);
    }
    return hits;
}

std::vector<ModInstallResult> install_mod_items(const fs::path& game, const std::vector<ModItem>& items,
                                                const fs::path& staging_folder, const std::vector<ModChoice>& choices,
                                                const ProgressFn& progress) {
    struct Selected {
        const ModItem* item;
        bool clean;
    };
    std::vector<Selected> selected;
    std::set<std::uint64_t> taken;
    for (const auto& c : choices) {
        if (c.index >= items.size()) continue;
        // The first choice for an index decides; a repeated index selects its item once.
        if (!taken.insert(c.index).second) continue;
        if (c.action == ModAction::Skip) continue;
        selected.push_back({&items[c.index], c.action == ModAction::Clean});
    }
    std::vector<ModInstallResult> results;
    auto report = [&](std::string source, std::uint64_t done) {
        if (progress) progress({"install", std::move(source), done, selected.size()});
    };
    // Stable, so items of equal rank keep the order of the choices. Results come back in this
    // sorted order, not in that of the choices.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const Selected& a, const Selected& b) { return rank_of(a.item->kind) < rank_of(b.item->kind); });
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const ModItem& item = *selected[i].item;
        // Sent before the item is installed, so the count is of items already finished; the call
        // after the loop brings it to the total.
        report(item.name, i);
        ModInstallResult r{item.index, item.kind, item.id, item.name, {}};
        r.message = install_one(game, item, selected[i].clean);
        if (r.message) *r.message = utf8_lossy(*r.message); // paths go out as text
        results.push_back(std::move(r));
    }
    report("", selected.size());
    remove_staging_job_dir(staging_folder);
    return results;
}

} // namespace ac::install
