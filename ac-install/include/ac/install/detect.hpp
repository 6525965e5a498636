#pragma once
// Content detection: the cars, tracks, car skins, Custom Shaders Patch add-ons and apps inside an
// unpacked archive or a dropped folder, and where each goes in the game folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ac::install {

enum class ModKind { Car, Track, Skin, Extension, App };
std::string_view mod_kind_name(ModKind kind); // "car", "track", "skin", "extension", "app"

struct ModExisting {
    std::string name;
    std::optional<std::string> version;
    bool operator==(const ModExisting&) const = default;
};

struct ModItem {
    std::uint64_t index = 0;
    ModKind kind = ModKind::Car;
    std::string id;
    std::optional<std::string> car_id;
    std::optional<std::string> category;
    std::string name;
    std::optional<std::string> version;
    std::optional<std::string> author;
    std::optional<std::filesystem::path> preview;
    std::uint64_t size_bytes = 0;
    std::uint64_t count = 0;
    std::optional<ModExisting> existing;
    std::optional<std::string> problem;
    std::string origin;
    // Never sent to the front end.
    std::filesystem::path source_dir;
    bool staged = false;
};

// The JSON form the front end gets (without source_dir and staged).
nlohmann::ordered_json mod_item_json(const ModItem& item);

// What stays the same for a whole source.
struct DetectContext {
    std::filesystem::path top;         // the dropped folder, or the folder the archive was unpacked into
    std::filesystem::path source_path; // as the player gave it
    std::string display_name;
    bool staged = false;
};

inline constexpr int kMaxDetectDepth = 12;

// Appends the items in and below `folder` (depth 0 is the top; deeper than 12 is not looked at).
void detect_items(const std::filesystem::path& folder, const DetectContext& ctx, int depth, std::vector<ModItem>& out);

// Where the item goes, or none. An id, car id or category part that is empty, ".", ".." or holds
// '/', '\' or ':' never becomes a destination.
std::optional<std::filesystem::path> item_destination(const std::filesystem::path& game, const ModItem& item);
// The installed copy's folder: <game>/extension/<category>/<id> for an add-on, else the destination.
std::optional<std::filesystem::path> item_existing_path(const std::filesystem::path& game, const ModItem& item);

// The trimmed value of `key` in section ABOUT of <folder>/manifest.ini; none when empty or unreadable.
std::optional<std::string> read_manifest_about(const std::filesystem::path& folder, std::string_view key);
// The sub-folders (not links), sorted by path bytes; empty when the folder cannot be listed.
std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& folder);
// The last component as UTF-8 text (invalid bytes become U+FFFD); empty when there is none.
std::string folder_name_text(const std::filesystem::path& path);
// The child of `folder` whose name equals `name` ignoring ASCII case (the exact spelling first).
std::optional<std::filesystem::path> child_ci(const std::filesystem::path& folder, std::string_view name);
// `root` joined with `rel`, each part spelled as an existing entry that differs only in ASCII case
// when the exact spelling does not exist (the game sees such names as one).
std::filesystem::path resolve_ci(const std::filesystem::path& root, const std::filesystem::path& rel);
// A path as UTF-8 text for the front end.
std::string path_text(const std::filesystem::path& path);

} // namespace ac::install
