/*
 * Turns source folders and archives into one list of mod items with warnings. A folder is examined
 * in place, while an archive is first unpacked into its own numbered subfolder of the job's
 * staging folder and examined there. After the last source, check_scan_items numbers the items,
 * marks problems and looks up the copies the game already has. The staging folder stays on disk
 * after a scan that found items; a cancelled or empty scan removes it.
 */
#include "ac/install/scan.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "ac/core/cars.hpp"
#include "ac/core/content_readers.hpp"
#include "ac/install/extract.hpp"
#include "fs_helpers.hpp"
#include "text_codec.hpp"

namespace fs = std::filesystem;

namespace ac::install {

namespace {

// A nullopt can come from an unreadable file or from the key lookup. Passing readable lets a
// caller tell these two cases apart.
std::optional<std::string> json_field(const fs::path& file, std::string_view key, bool* readable = nullptr) {
    auto j = ac::core::read_json_lenient(file);
    if (readable) *readable = j.has_value();
    if (!j) return std::nullopt;
    return ac::core::json_text_field(*j, key);
}

ModExisting installed_copy(const fs::path& path, const ModItem& item) {
    ModExisting e;
    std::optional<std::string> name;
    switch (item.kind) {
    case ModKind::Car:
        if (auto car = ac::core::read_car(path)) {
            name = car->name;
            e.version = car->version;
        }
        break;
    case ModKind::Track: {
        // The file directly under ui is tried first, then one per subfolder. The first file that
        // parses supplies both name and version and ends the search, even if it lacks them.
        std::vector<fs::path> candidates = {path / "ui" / "ui_track.json"};
        for (const auto& s : list_subfolders(path / "ui")) candidates.push_back(s / "ui_track.json");
        for (const auto& c : candidates) {
            auto j = ac::core::read_json_lenient(c);
            if (!j) continue;
            name = ac::core::json_text_field(*j, "name");
            e.version = ac::core::json_text_field(*j, "version");
            break;
        }
        break;
    }
    case ModKind::Skin:
        name = json_field(path / "ui_skin.json", "skinname");
        break;
    case ModKind::Extension:
    case ModKind::App:
        name = read_manifest_about(path, "NAME");
        e.version = read_manifest_about(path, "VERSION");
        break;
    }
    // A missing name and an empty one both fall back to the folder name.
    e.name = name && !name->empty() ? *name : folder_name_text(path);
    return e;
}

std::string display_name_of(const fs::path& source) {
    std::string name = folder_name_text(source);
    return name.empty() ? path_text(source) : name;
}

} // namespace

fs::path staging_dir(const fs::path& game) {
    // Parent of the job folders. remove_staging_job_dir deletes it again once the last job folder
    // is gone.
    return game / "content" / ".vizido-staging";
}

void check_scan_items(const fs::path& game, std::vector<ModItem>& items) {
    // Car ids are collected in a pass of their own, so a skin listed before its car in the same
    // batch still finds it below.
    std::set<std::string> car_ids;
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].index = i;
        if (items[i].kind == ModKind::Car) car_ids.insert(lower_ascii(items[i].id));
    }
    // Two items count as the same when kind, id and car id match without regard to ASCII case.
    // Skins "Red" and "red" of one car collide, but "red" for two different cars does not.
    std::set<std::tuple<int, std::string, std::string>> seen;
    for (auto& item : items) {
        auto key = std::make_tuple(int(item.kind), lower_ascii(item.id), lower_ascii(item.car_id.value_or("")));
        // The first occurrence stays unmarked; later ones remain in the list and carry the problem
        // text.
        if (!seen.insert(key).second) item.problem = "Duplicate: the same item is listed above";
        if (auto path = item_existing_path(game, item)) {
            // The game sees a folder spelled in another case as the same folder.
            const fs::path found = resolve_ci(game, path->lexically_relative(game));
            if (is_dir(found)) item.existing = installed_copy(found, item);
        }
        // The car check is skipped for an item that already has a problem, so the duplicate
        // message is not overwritten. A skin passes if its car is in the game or among the scanned
        // items.
        if (item.kind == ModKind::Skin && item.car_id && !item.problem) {
            if (!is_dir(resolve_ci(game, fs::path("content") / "cars" / *item.car_id)) &&
                !car_ids.contains(lower_ascii(*item.car_id)))
                item.problem = "Car \"" + *item.car_id + "\" is not installed";
        }
    }
}

namespace {

// "a.dds, b.dds and 3 more"
std::string some_names(const std::vector<std::string>& names) {
    std::string out;
    // Three names give no suffix; five give the first three and "and 2 more".
    const std::size_t shown = std::min<std::size_t>(names.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) out += (i ? ", " : "") + utf8_lossy(names[i]);
    if (names.size() > shown) out += " and " + std::to_string(names.size() - shown) + " more";
    return out;
}

} // namespace

ModScanOutcome scan_mod_sources(const fs::path& game, const std::string& job_id, const std::vector<fs::path>& sources,
                                const ProgressFn& progress, const std::atomic<bool>* cancel) {
    ModScanOutcome out;
    out.staging_folder = staging_dir(game) / job_id;
    // Cancelling discards the items and warnings gathered so far along with the unpacked files;
    // the result carries just the folder path and the cancelled flag.
    auto stop = [&] {
        remove_staging_job_dir(out.staging_folder);
        return ModScanOutcome{{}, {}, out.staging_folder, true};
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (cancel && cancel->load()) return stop();
        const fs::path& source = sources[i];
        const std::string display = display_name_of(source);
        // Comparing the list size with this value later shows whether this source added anything.
        const std::size_t before = out.items.size();
        if (is_dir(source)) {
            detect_items(source, {source, source, display, false}, 0, out.items);
        } else {
            // The source's position names the subfolder, so two archives with the same file name
            // don't unpack over each other.
            const fs::path dest = out.staging_folder / std::to_string(i);
            auto done = extract_archive(source, dest, report_progress(display, progress), cancel);
            // A cancel that came with the last piece of data counts too.
            if ((!done && done.error().kind == InstallErrorKind::Cancelled) || (cancel && cancel->load())) return stop();
            if (!done) {
                out.warnings.push_back(utf8_lossy(fmt_install_error(done.error()))); // paths go out as text
                std::error_code ec;
                fs::remove_all(dest, ec); // what a failed archive left takes no room until the job ends
                continue;
            }
            if (!done->skipped.empty())
                out.warnings.push_back(display + ": " + std::to_string(done->skipped.size()) +
                                       (done->skipped.size() == 1 ? " file was" : " files were") +
                                       " left out because the name is too long for this system: " + some_names(done->skipped));
            detect_items(dest, {dest, source, display, true}, 0, out.items);
            // Nothing refers to the unpacked files when no item was found, so their space is freed
            // before the next archive.
            if (out.items.size() == before) {
                std::error_code ec;
                fs::remove_all(dest, ec);
            }
        }
        if (out.items.size() == before)
            out.warnings.push_back(display + ": no cars, tracks, skins, CSP add-ons or apps found inside");
    }
    // Runs after the loop because duplicates and the car of a skin may come from different
    // sources.
    check_scan_items(game, out.items);
    if (out.items.empty()) remove_staging_job_dir(out.staging_folder);
    return out;
}

// Expects a direct child of the staging folder, because the parent is removed too. That second
// removal fails harmlessly while another job's folder is still there, and errors from both calls
// are dropped.
void remove_staging_job_dir(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::remove(folder.parent_path(), ec); // only when empty
}

} // namespace ac::install
