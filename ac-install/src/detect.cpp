/*
 * Recognises mods in a folder tree and works out where each one belongs in the game folder.
 * detect_items walks down from a folder and offers it to the car, track, skin, extension and app
 * detectors in turn; the first to accept appends one ModItem to the shared output vector and ends
 * the descent on that branch. Names are looked up without regard to ASCII case, and the spelling
 * found on disk is used from then on. A finished item is turned into JSON by mod_item_json and
 * into game paths by item_destination and item_existing_path, which refuse ids that cannot stand
 * as a single path part.
 */
#include "ac/install/detect.hpp"

#include <algorithm>
#include <system_error>

#include "ac/core/cars.hpp"
#include "ac/core/content_readers.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/root.hpp"
#include "ac/core/tracks.hpp"
#include "fs_helpers.hpp"
#include "text_codec.hpp"

namespace fs = std::filesystem;

namespace ac::install {

namespace {

// A path that exists and is not a folder (links followed).
bool is_file(const fs::path& p) {
    // A link that leads nowhere counts as missing, and a failed query answers false. Only folders
    // are excluded, so a pipe or device passes too.
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// child_ci prefers the exact spelling, so if that entry is a folder the answer is false even when
// a file with other capitals sits beside it.
bool file_ci(const fs::path& folder, std::string_view name) {
    auto p = child_ci(folder, name);
    return p && is_file(*p);
}

std::optional<fs::path> dir_ci(const fs::path& folder, std::string_view name) {
    auto p = child_ci(folder, name);
    if (p && is_dir(*p)) return p;
    return std::nullopt;
}

// Regular files below `folder` (links not followed): their count and total size.
std::pair<std::uint64_t, std::uint64_t> walk_files(const fs::path& folder) {
    // The totals are a best effort: an error while stepping ends the walk, and whatever was added
    // up so far is returned.
    std::uint64_t count = 0, bytes = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    while (!ec && it != end) {
        std::error_code e2;
        const auto st = it->symlink_status(e2);
        if (!e2 && fs::is_regular_file(st)) {
            ++count;
            // A file whose size cannot be read still counts as a file; only its bytes are left
            // out.
            const auto size = it->file_size(e2);
            if (!e2) bytes += size;
        }
        it.increment(ec);
    }
    // Count first, bytes second: new_scan_item takes the second for the size, detect_extension the
    // first for its count.
    return {count, bytes};
}

// Fills the fields that each kind of item shares; name, version and the rest stay with the
// detector. It walks the whole folder for the size, so the detectors call it only after they have
// accepted the folder.
ModItem new_scan_item(const fs::path& folder, const DetectContext& ctx, ModKind kind, std::string id) {
    ModItem item;
    item.kind = kind;
    item.id = std::move(id);
    item.origin = ctx.display_name;
    item.source_dir = folder;
    item.staged = ctx.staged;
    item.size_bytes = walk_files(folder).second;
    return item;
}

// Only the last extension goes: "pack.v2.zip" gives "pack.v2". A name whose only dot comes first,
// such as ".hidden", stays whole.
std::string file_stem_text(const fs::path& p) {
    const std::string name = folder_name_text(p);
    // Without this, the last dot at position 1 would cut ".." down to ".".
    if (name == "..") return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// The top folder takes its id from the source's name, so "ring.zip" gives "ring"; folders further
// down use their own name.
std::string item_folder_id(const fs::path& folder, const DetectContext& ctx) {
    if (folder == ctx.top) return file_stem_text(ctx.source_path);
    return folder_name_text(folder);
}

// The stems of the sound banks in <folder>/sfx that can name a car (<id>.bank; not common.bank,
// no further dot), lower-cased, in the order the system lists them.
std::vector<std::string> car_bank_stems(const fs::path& folder) {
    std::vector<std::string> out;
    auto sfx = dir_ci(folder, "sfx");
    if (!sfx) return out;
    std::error_code ec;
    for (fs::directory_iterator it(*sfx, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = lower_ascii(folder_name_text(it->path()));
        if (!name.ends_with(".bank")) continue;
        // Drops the five characters of ".bank": "gt.bank" gives "gt", while "gt.v2.bank" leaves
        // "gt.v2" and is passed over for its dot.
        std::string stem = name.substr(0, name.size() - 5);
        if (stem.find('.') != std::string::npos || stem == "common") continue;
        out.push_back(std::move(stem));
    }
    return out;
}

// The game finds a car's sounds by sfx/<id>.bank, so a car with one sound bank is named after it
// wherever it sits (a repository download wraps the car in <name>-main). At the top, where the
// folder's own name is only the archive's, the first bank names it even among several.
std::string car_item_id(const fs::path& folder, const DetectContext& ctx) {
    const std::vector<std::string> banks = car_bank_stems(folder);
    // Below the top, several banks settle nothing, so the folder's name is used, just as when
    // there are none. An id taken from a bank is lower-case, since car_bank_stems lowers the
    // names.
    if (banks.size() == 1 || (!banks.empty() && folder == ctx.top)) return banks.front();
    return item_folder_id(folder, ctx);
}

// The files directly in `folder` whose names end with `ext` (lower-case, with its dot): their
// names as text, sorted.
std::vector<std::string> files_with_ext(const fs::path& folder, std::string_view ext) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = folder_name_text(it->path());
        // The size test leaves out a file called just ".kn5", so a caller that cuts the extension
        // off never ends up with an empty stem.
        if (name.size() > ext.size() && lower_ascii(name).ends_with(ext) && is_file(it->path()))
            out.push_back(name);
    }
    // The system lists entries in no fixed order; sorting gives the same result for the same
    // folder each time.
    std::sort(out.begin(), out.end());
    return out;
}

// A single-layout track without models.ini: the game then loads <id>.kn5 beside ui/ui_track.json.
// The id is the folder's when such a model is there, else the stem of the folder's only model (a
// repository download names the folder <id>-main); none otherwise.
std::optional<std::string> lone_model_track_id(const fs::path& folder, const DetectContext& ctx) {
    const std::vector<std::string> models = files_with_ext(folder, ".kn5");
    const std::string own = item_folder_id(folder, ctx);
    for (const auto& m : models)
        if (lower_ascii(m) == lower_ascii(own) + ".kn5") return own;
    // Four characters are ".kn5": a folder "ring-main" whose only model is "ring.kn5" gives
    // "ring". With several models and none named after the folder, there is no telling which one
    // is the track.
    if (models.size() == 1) return models.front().substr(0, models.front().size() - 4);
    return std::nullopt;
}

// One matching name directly in the folder is enough. Only names are looked at, so this is a weak
// sign, and detect_app relies on it only under apps/python or apps/lua.
bool looks_like_app_folder(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = lower_ascii(folder_name_text(it->path()));
        if ((name.size() >= 3 && name.ends_with(".py")) || (name.size() >= 4 && name.ends_with(".lua")) ||
            name == "manifest.ini")
            return true;
    }
    return false;
}

// Drops the reason for a failure, so callers treat an unreadable description like one that lacks
// the fields they want.
std::optional<ac::core::json> read_json(const fs::path& p) {
    auto j = ac::core::read_json_lenient(p);
    if (!j) return std::nullopt;
    return *j;
}

// ui/ui_car.json alone makes a folder a car. If its contents cannot be read, the car is still
// listed with a problem text, rather than being handed on to the other detectors.
bool detect_car(const fs::path& folder, const DetectContext& ctx, std::vector<ModItem>& out) {
    auto ui = dir_ci(folder, "ui");
    if (!ui || !file_ci(*ui, "ui_car.json")) return false;
    ModItem item = new_scan_item(folder, ctx, ModKind::Car, car_item_id(folder, ctx));
    auto car = ac::core::read_car(folder);
    if (car) {
        item.name = car->name;
        item.version = car->version;
        item.author = car->author;
        item.count = car->skins.size();
        // The first skin with a preview supplies the picture; the badge is only the fallback when
        // no skin has one.
        for (const auto& s : car->skins)
            if (s.preview) {
                item.preview = vyre::platform::utf8_path(*s.preview);
                break;
            }
        if (!item.preview && car->badge) item.preview = vyre::platform::utf8_path(*car->badge);
    } else {
        item.problem = "Broken ui_car.json: " + car.error().message;
    }
    // Covers both a car that could not be read and one whose description has an empty name.
    if (item.name.empty()) item.name = ac::core::title_from_id(item.id);
    out.push_back(std::move(item));
    return true;
}

// Accepts three shapes: ui/ui_track.json with models.ini, ui/<layout>/ui_track.json with a models
// file for that layout, and ui/ui_track.json beside a model that can name the track.
bool detect_track(const fs::path& folder, const DetectContext& ctx, std::vector<ModItem>& out) {
    auto ui = dir_ci(folder, "ui");
    if (!ui) return false;
    bool found = file_ci(*ui, "ui_track.json") && file_ci(folder, "models.ini");
    if (!found) {
        for (const auto& layout : list_subfolders(*ui)) {
            // One complete pair is enough: for the layout "gp" that is ui/gp/ui_track.json
            // together with models_gp.ini in the track folder.
            if (file_ci(layout, "ui_track.json") && file_ci(folder, "models_" + folder_name_text(layout) + ".ini")) {
                found = true;
                break;
            }
        }
    }
    std::string id;
    if (found) {
        id = item_folder_id(folder, ctx);
    } else if (file_ci(*ui, "ui_track.json")) {
        auto lone = lone_model_track_id(folder, ctx);
        // Without a usable model name the folder is declined before anything is added to the
        // output, so the detectors after this one still get their turn.
        if (!lone) return false;
        id = std::move(*lone);
    } else {
        return false;
    }
    ModItem item = new_scan_item(folder, ctx, ModKind::Track, std::move(id));
    auto track = ac::core::read_track(folder);
    if (track) {
        // front() needs at least one layout, so this relies on read_track never succeeding with an
        // empty list.
        const auto& first = track->layouts.front();
        // The track's name is the part before the first " - ": "Lake Ring - North" becomes "Lake
        // Ring". A name without that separator is kept whole.
        const auto cut = first.name.find(" - ");
        item.name = cut == std::string::npos ? first.name : first.name.substr(0, cut);
        item.count = track->layouts.size();
        for (const auto& l : track->layouts)
            if (l.preview) {
                item.preview = vyre::platform::utf8_path(*l.preview);
                break;
            }
        // An empty layout_id means the description sits directly in ui; otherwise it is in the
        // layout's own subfolder. Version and author are read from this first layout only.
        const fs::path desc = first.layout_id.empty() ? *ui / "ui_track.json" : *ui / first.layout_id / "ui_track.json";
        if (auto j = read_json(desc)) {
            item.version = ac::core::json_text_field(*j, "version");
            item.author = ac::core::json_text_field(*j, "author");
        }
    } else {
        item.problem = track.error().message;
    }
    if (item.name.empty()) item.name = ac::core::title_from_id(item.id);
    out.push_back(std::move(item));
    return true;
}

// A skin is known by ui_skin.json, or without it by preview.jpg and livery.png together; one of
// the two pictures alone is not enough.
bool detect_skin(const fs::path& folder, const DetectContext& ctx, std::vector<ModItem>& out) {
    const bool has_json = file_ci(folder, "ui_skin.json");
    if (!has_json && !(file_ci(folder, "preview.jpg") && file_ci(folder, "livery.png"))) return false;
    ModItem item = new_scan_item(folder, ctx, ModKind::Skin, folder_name_text(folder));
    const fs::path parent = folder.parent_path();
    // The car is known only from the folders above: cars/gt/skins/red gives the car "gt" and the
    // skin "red".
    if (lower_ascii(folder_name_text(parent)) == "skins") {
        std::string car = folder_name_text(parent.parent_path());
        if (!car.empty()) item.car_id = std::move(car);
    }
    if (has_json)
        if (auto j = read_json(*child_ci(folder, "ui_skin.json"))) item.name = ac::core::json_text_field(*j, "skinname").value_or("");
    if (item.name.empty()) item.name = ac::core::title_from_id(item.id);
    if (auto p = child_ci(folder, "preview.jpg"); p && is_file(*p)) item.preview = *p;
    // The skin is still listed, but item_destination has no path for a skin without a car, so the
    // problem text explains what was expected.
    if (!item.car_id) item.problem = "Can't tell which car this skin is for (expected …/<car>/skins/<skin>)";
    out.push_back(std::move(item));
    return true;
}

// The patch's own extension folder, not an add-on: its loader dwrite.dll beside it, or its
// manifest config/data_manifest.ini inside (a bare copy of the folder, without the loader).
bool is_patch_extension(const fs::path& folder) {
    if (file_ci(folder.parent_path(), "dwrite.dll")) return true;
    auto config = dir_ci(folder, "config");
    return config && file_ci(*config, "data_manifest.ini");
}

// Needs a folder called "extension" with a lua folder inside. An add-on is named after the first
// folder found two levels below lua: lua/tools/radar gives the category "lua/tools" and the id
// "radar".
bool detect_extension(const fs::path& folder, const DetectContext& ctx, std::vector<ModItem>& out) {
    if (lower_ascii(folder_name_text(folder)) != "extension") return false;
    auto lua = dir_ci(folder, "lua");
    if (!lua) return false;
    ModItem item = new_scan_item(folder, ctx, ModKind::Extension, "");
    std::optional<std::pair<fs::path, fs::path>> pair;
    const bool patch = is_patch_extension(folder);
    // The patch skips this search, so it takes the plain branch below for id and category and then
    // has its name, version and problem set at the end.
    if (!patch)
        for (const auto& a : list_subfolders(*lua)) {
            auto inner = list_subfolders(a);
            // A folder without subfolders is passed over, so the first in sorted order that has
            // one decides.
            if (!inner.empty()) {
                pair = {a, inner.front()};
                break;
            }
        }
    if (pair) {
        const fs::path& b = pair->second;
        item.id = folder_name_text(b);
        item.category = "lua/" + folder_name_text(pair->first);
        item.name = read_manifest_about(b, "NAME").value_or(ac::core::title_from_id(item.id));
        item.author = read_manifest_about(b, "AUTHOR");
        item.version = read_manifest_about(b, "VERSION");
    } else {
        // No nested folder to name it after: the id comes from the folder or the source, and the
        // category is just "lua".
        item.id = item_folder_id(folder, ctx);
        item.category = "lua";
        item.name = ac::core::title_from_id(item.id);
    }
    item.count = walk_files(folder).first;
    if (patch) {
        // Named for what it is, not after whichever of its hundreds of scripts sorts first.
        item.name = "Custom Shaders Patch (extension folder)";
        item.version = ac::core::read_csp_version(folder.parent_path());
        item.problem = "This is Custom Shaders Patch itself. Install or update it from Settings → General.";
    }
    out.push_back(std::move(item));
    return true;
}

// An app published as its own folder, outside apps/python or apps/lua: <name>/<name>.py is a
// Python app, <name>/<name>.lua with manifest.ini a Lua app (the main script is named after the
// folder, which the game requires). The category, or none.
std::optional<std::string> own_folder_app_category(const fs::path& folder, const std::string& id) {
    // With an empty id the tests below would look for files called ".py" and ".lua".
    if (id.empty()) return std::nullopt;
    if (file_ci(folder, id + ".py")) return "python";
    if (file_ci(folder, id + ".lua") && file_ci(folder, "manifest.ini")) return "lua";
    return std::nullopt;
}

// Under apps/python or apps/lua a script of whatever name will do. Elsewhere the main script must
// match the id, so "Radar.zip" with Radar.py at its top is the Python app "Radar".
bool detect_app(const fs::path& folder, const DetectContext& ctx, std::vector<ModItem>& out) {
    const fs::path parent = folder.parent_path();
    std::string category = lower_ascii(folder_name_text(parent));
    std::string id;
    if ((category == "python" || category == "lua") && lower_ascii(folder_name_text(parent.parent_path())) == "apps" &&
        looks_like_app_folder(folder)) {
        id = folder_name_text(folder);
    } else {
        id = item_folder_id(folder, ctx);
        auto own = own_folder_app_category(folder, id);
        if (!own) return false;
        // Until here category held the parent folder's name, which means nothing for an app
        // outside apps.
        category = std::move(*own);
    }
    ModItem item = new_scan_item(folder, ctx, ModKind::App, std::move(id));
    item.category = category;
    item.name = read_manifest_about(folder, "NAME").value_or(ac::core::title_from_id(item.id));
    item.author = read_manifest_about(folder, "AUTHOR");
    item.version = read_manifest_about(folder, "VERSION");
    if (auto p = child_ci(folder, "icon.png"); p && is_file(*p)) item.preview = *p;
    else if (auto q = child_ci(folder, "app.png"); q && is_file(*q)) item.preview = *q;
    out.push_back(std::move(item));
    return true;
}

// A folder name part that can stand in a destination path.
bool plain_part(std::string_view s) {
    // Separators, a colon, "." or ".." would make a joined path point somewhere other than a
    // direct child of its folder, and a NUL would end the path early where the system takes C
    // strings.
    return !s.empty() && s != "." && s != ".." && s.find_first_of("/\\:") == std::string_view::npos &&
           s.find('\0') == std::string_view::npos;
}

} // namespace

std::string_view mod_kind_name(ModKind kind) {
    switch (kind) {
    case ModKind::Car: return "car";
    case ModKind::Track: return "track";
    case ModKind::Skin: return "skin";
    case ModKind::Extension: return "extension";
    case ModKind::App: return "app";
    }
    return "car";
}

// Paths go through utf8_lossy before they reach the JSON, because nlohmann's dump throws on
// invalid UTF-8 by default.
std::string path_text(const fs::path& p) {
    return utf8_lossy(text_of(p));
}

// Absent values are written as null, so the set of keys is the same for each item, and
// ordered_json keeps them in the order set here. source_dir and staged are not passed on.
nlohmann::ordered_json mod_item_json(const ModItem& it) {
    auto opt = [](const std::optional<std::string>& s) { return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr); };
    nlohmann::ordered_json existing = nullptr;
    if (it.existing) existing = nlohmann::ordered_json::object({{"name", it.existing->name}, {"version", opt(it.existing->version)}});
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["index"] = it.index;
    j["kind"] = mod_kind_name(it.kind);
    j["id"] = it.id;
    j["car_id"] = opt(it.car_id);
    j["category"] = opt(it.category);
    j["name"] = it.name;
    j["version"] = opt(it.version);
    j["author"] = opt(it.author);
    j["preview"] = it.preview ? nlohmann::ordered_json(path_text(*it.preview)) : nlohmann::ordered_json(nullptr);
    j["size_bytes"] = it.size_bytes;
    j["count"] = it.count;
    j["existing"] = existing;
    j["problem"] = opt(it.problem);
    j["origin"] = it.origin;
    return j;
}

std::string folder_name_text(const fs::path& path) {
    fs::path name = path.filename();
    // A trailing separator leaves filename() empty, so "cars/gt/" gets "gt" through its parent. A
    // bare root has no relative part and gives an empty text.
    if (name.empty() && path.has_relative_path()) name = path.parent_path().filename();
    return utf8_lossy(text_of(name));
}

std::optional<fs::path> child_ci(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    const fs::path exact = folder / vyre::platform::utf8_path(name);
    // symlink_status looks at the entry itself, so a link that leads nowhere still counts as
    // present. An exact hit also saves listing the folder.
    if (fs::exists(fs::symlink_status(exact, ec))) return exact;
    const std::string want = lower_ascii(name);
    // The iterator's constructor sets ec afresh, so a failed look-up above does not stop the
    // listing. If several entries differ only in case, the first one listed wins.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (lower_ascii(text_of(it->path().filename())) == want) return it->path();
    return std::nullopt;
}

// Follows rel part by part, taking the spelling on disk where there is one: with content/cars
// present, "Content/Cars/new" becomes content/cars/new. Parts that do not exist keep their own
// spelling. rel must be relative, as joining an absolute part would replace root.
fs::path resolve_ci(const fs::path& root, const fs::path& rel) {
    fs::path out = root;
    for (const auto& part : rel) {
        const fs::path exact = out / part;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(exact, ec)))
            if (auto ci = child_ci(out, text_of(part))) {
                out = *ci;
                continue;
            }
        out = exact;
    }
    return out;
}

std::vector<fs::path> list_subfolders(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        // Linked folders are left out, so detect_items cannot be led in circles by a link that
        // points back up the tree.
        const auto st = it->symlink_status(e2);
        if (!e2 && fs::is_directory(st)) out.push_back(it->path());
    }
    ac::core::sort_paths(out);
    return out;
}

// A missing or unreadable manifest, a missing key and a blank value all give none, so callers can
// fall back with a single value_or.
std::optional<std::string> read_manifest_about(const fs::path& folder, std::string_view key) {
    auto manifest = child_ci(folder, "manifest.ini");
    if (!manifest) return std::nullopt;
    auto doc = ac::core::read_ini(*manifest);
    if (!doc) return std::nullopt;
    auto v = ac::core::ini_get(*doc, "ABOUT", key);
    if (!v) return std::nullopt;
    std::string s = *v;
    const auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return std::nullopt;
    // A character other than white space is known to exist here, so the search from the end finds
    // one too. For "  Foo " b is 2 and the last is 4, giving a length of 3.
    s = s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
    return s;
}

void detect_items(const fs::path& folder, const DetectContext& ctx, int depth, std::vector<ModItem>& out) {
    // A folder at exactly kMaxDetectDepth is still examined; its subfolders are not.
    if (depth > kMaxDetectDepth) return;
    // The order matters, as the first match stops the rest. An accepted folder is not searched
    // further, so a car's own skins are not listed as separate items.
    if (detect_car(folder, ctx, out) || detect_track(folder, ctx, out) || detect_skin(folder, ctx, out) ||
        detect_extension(folder, ctx, out) || detect_app(folder, ctx, out))
        return;
    for (const auto& sub : list_subfolders(folder)) {
        const std::string name = text_of(sub.filename());
        // Tested on subfolders only: a start folder with such a name is still examined.
        if (name.starts_with(".vizido") || name.starts_with(".marrowglintex")) continue;
        detect_items(sub, ctx, depth + 1, out);
    }
}

// Each id is checked before it is joined to the path, and none is returned when a part is absent
// or unusable. An extension gets the shared extension folder whatever its id; item_existing_path
// points at the add-on inside it.
std::optional<fs::path> item_destination(const fs::path& game, const ModItem& item) {
    switch (item.kind) {
    case ModKind::Car:
        if (!plain_part(item.id)) return std::nullopt;
        return game / "content" / "cars" / item.id;
    case ModKind::Track:
        if (!plain_part(item.id)) return std::nullopt;
        return game / "content" / "tracks" / item.id;
    case ModKind::Skin:
        if (!item.car_id || !plain_part(*item.car_id) || !plain_part(item.id)) return std::nullopt;
        return game / "content" / "cars" / *item.car_id / "skins" / item.id;
    case ModKind::Extension:
        return game / "extension";
    case ModKind::App:
        if (!item.category || !plain_part(*item.category) || !plain_part(item.id)) return std::nullopt;
        return game / "apps" / *item.category / item.id;
    }
    return std::nullopt;
}

// For the other kinds the installed copy sits at the destination itself. An extension's category
// may have several parts, so "lua/tools" with the id "radar" gives extension/lua/tools/radar.
std::optional<fs::path> item_existing_path(const fs::path& game, const ModItem& item) {
    if (item.kind != ModKind::Extension) return item_destination(game, item);
    if (!item.category || !plain_part(item.id)) return std::nullopt;
    fs::path p = game / "extension";
    std::string_view cat = *item.category;
    std::size_t start = 0;
    // The "<=" allows one more pass after a trailing slash: for "lua/" start reaches 4, the part
    // is empty and plain_part refuses it. An empty category is refused the same way.
    while (start <= cat.size()) {
        std::size_t end = cat.find('/', start);
        if (end == std::string_view::npos) end = cat.size();
        const std::string_view part = cat.substr(start, end - start);
        if (!plain_part(part)) return std::nullopt;
        p /= std::string(part);
        start = end + 1;
    }
    return p / item.id;
}

} // namespace ac::install
