// The car-profile tools: the profiles of car_profiles.json, the same store the window uses. They
// only store profiles; applying one for a drive of its car is the drive's work.
#include <chrono>

#include "ac/core/controls/car_profiles.hpp"
#include "ac/core/json.hpp"
#include "ac/core/root.hpp"
#include "ac/mcp/tools.hpp"
#include "vyre/platform/fs.hpp"

namespace ac::mcp {

namespace ctl = core::controls;
namespace fs = std::filesystem;

namespace {

// Goes through text: the value is dumped and read again as the json type the tools answer with, so
// a reply carries the field names and values of the store's own format.
json profile_json(const ctl::CarProfile& p) { return json::parse(ctl::to_json(p).dump()); }

// One folder name: not empty, no separator, not "." or "..", no control character.
bool is_folder_name(const std::string& id) {
    // "." and ".." would pass the folder check in tool_save_car_profile, as they name the cars
    // folder itself and its parent.
    if (id.empty() || id == "." || id == "..") return false;
    // The bytes are taken as unsigned: where char is signed, the bytes of a non-ASCII name would
    // be negative, count as below 0x20 and be refused.
    for (unsigned char c : id)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// The store for a writer: a file that exists but is not a store is kept aside first.
std::expected<ctl::CarProfiles, std::string> load_for_write(const fs::path& folder) {
    ctl::LoadedCarProfiles loaded = ctl::load_car_profiles(folder);
    // Moving the file must succeed before a writer goes on. If it fails, the error ends the call
    // and the damaged file is not overwritten by the write that would follow.
    if (loaded.damaged)
        if (auto moved = vyre::platform::set_aside_damaged(folder / ctl::car_profiles_file_name); !moved)
            return std::unexpected(moved.error());
    return loaded.profiles;
}

std::vector<ctl::DeviceRef> attached_refs() {
    std::vector<ctl::DeviceRef> refs;
    // The braces fill a DeviceRef by position, so the order name, instance, product has to match
    // its fields.
    for (const auto& c : list_connected_controllers()) refs.push_back({c.name, c.instance_guid, c.product_guid});
    return refs;
}

} // namespace

ToolOutcome tool_get_car_profiles(const ToolContext& ctx, const json&) {
    if (ctx.app_dir.empty()) return std::unexpected(std::string("App folder not found."));
    json profiles = json::object();
    for (const auto& [car, p] : ctl::read_car_profiles(ctx.app_dir)) profiles[car] = profile_json(p);
    return json{{"profiles", profiles}};
}

ToolOutcome tool_save_car_profile(const ToolContext& ctx, const json& args) {
    auto car = text_arg(args, "car_id");
    if (!car) return std::unexpected(std::string("car_id is required"));
    if (ctx.app_dir.empty()) return std::unexpected(std::string("App folder not found."));
    if (!ctx.root) return std::unexpected(std::string("Assetto Corsa folder not found."));
    std::error_code ec;
    // The name is checked before it is joined to the cars folder, so the id can only mean a direct
    // child of it. With `ec`, a failed lookup counts as "not a folder" and gives the same answer
    // instead of throwing.
    if (!is_folder_name(*car) || !fs::is_directory(core::cars_dir(*ctx.root) / *car, ec))
        return std::unexpected("No car with id `" + *car + "`. Use list_cars.");
    // Resolved before load_for_write, so a call that fails here has not yet moved a damaged store
    // aside.
    auto paths = context_edit_paths(ctx);
    if (!paths) return std::unexpected(paths.error());
    auto profiles = load_for_write(ctx.app_dir);
    if (!profiles) return std::unexpected(profiles.error());
    ctl::CarProfile profile = ctl::capture_car_profile(*paths, attached_refs());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which is stored as 0.
    profile.saved_at = now > 0 ? now : 0;
    (*profiles)[*car] = profile;
    // The whole store is written back, with an older profile of this car replaced and the other
    // cars as they were loaded.
    if (auto w = ctl::write_car_profiles(ctx.app_dir, *profiles); !w) return std::unexpected(w.error());
    return json{{"saved", *car}, {"profile", profile_json(profile)}};
}

ToolOutcome tool_delete_car_profile(const ToolContext& ctx, const json& args) {
    auto car = text_arg(args, "car_id");
    if (!car) return std::unexpected(std::string("car_id is required"));
    if (ctx.app_dir.empty()) return std::unexpected(std::string("App folder not found."));
    auto profiles = load_for_write(ctx.app_dir);
    if (!profiles) return std::unexpected(profiles.error());
    // The id is not checked against the installed cars, so the profile of a car that was removed
    // from the game can still be deleted. An id without a profile is no error: it answers
    // `deleted: false`.
    const bool deleted = profiles->erase(*car) > 0;
    if (auto w = ctl::write_car_profiles(ctx.app_dir, *profiles); !w) return std::unexpected(w.error());
    return json{{"deleted", deleted}};
}

} // namespace ac::mcp
