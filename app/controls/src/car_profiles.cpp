#include "app/controls/car_profiles.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include <ac/core/controls/car_profiles.hpp>
#include <ac/input/controllers.hpp>
#include <vyre/platform/fs.hpp>

#include "app/controls/commands.hpp"
#include "app/settings.hpp"

namespace app::controls {

namespace cc = ac::core::controls;

namespace {

// Saves and deletes of this process one at a time: each reads the whole store and writes it back.
std::mutex store_mutex;

std::vector<cc::DeviceRef> connected_refs() {
    return device_refs(ac::input::connected_device_list());
}

// Reads the store for a change; a file that is there but is not a store is first set aside, so
// that writing the changed store loses no other car's profile.
std::expected<cc::CarProfiles, std::string> store_for_change(const std::filesystem::path& dir) {
    auto loaded = cc::load_car_profiles(dir);
    if (loaded.damaged)
        if (auto aside = vyre::platform::set_aside_damaged(dir / cc::car_profiles_file_name); !aside)
            return std::unexpected(aside.error());
    return std::move(loaded.profiles);
}

std::optional<std::string> setting_of(const cc::CarProfile& p, const std::string& id) {
    for (const auto& [key, value] : p.settings)
        if (key == id) return value;
    return std::nullopt;
}

std::optional<cc::PedalCal> pedal_of(const cc::CarProfile& p, const std::string& id) {
    for (const cc::PedalCal& cal : p.pedals)
        if (cal.id == id) return cal;
    return std::nullopt;
}

// What goes back after the drive: the player's own values of the keys that still hold what the
// profile wrote. A key changed during the drive (by an assistant, say) keeps its new value.
cc::CarProfile still_as_applied(const cc::CarProfile& captured, const cc::CarProfile& applied, const cc::CarProfile& now) {
    cc::CarProfile back;
    for (const auto& [id, value] : captured.settings)
        if (setting_of(now, id) == setting_of(applied, id)) back.settings.emplace_back(id, value);
    if (captured.lock && now.lock == applied.lock) back.lock = captured.lock;
    for (const cc::PedalCal& cal : captured.pedals)
        if (pedal_of(now, cal.id) == pedal_of(applied, cal.id)) back.pedals.push_back(cal);
    return back;
}

} // namespace

Answer handle_car_profiles(Call&) {
    auto dir = app_data_dir();
    if (!dir)
        return std::unexpected(dir.error());
    return cc::to_json(cc::read_car_profiles(*dir));
}

Answer handle_car_profile_save(Call& call) {
    const std::string car = call.text("carId");
    auto paths = edit_paths(call.state());
    if (!paths)
        return std::unexpected(paths.error());
    auto dir = app_data_dir();
    if (!dir)
        return std::unexpected(dir.error());
    cc::CarProfile profile = cc::capture_car_profile(*paths, connected_refs());
    profile.saved_at = static_cast<std::int64_t>(unix_seconds_now());
    std::lock_guard lock(store_mutex);
    auto store = store_for_change(*dir);
    if (!store)
        return std::unexpected(store.error());
    (*store)[car] = profile;
    if (auto w = cc::write_car_profiles(*dir, *store); !w)
        return std::unexpected(w.error());
    return cc::to_json(profile);
}

Answer handle_car_profile_delete(Call& call) {
    const std::string car = call.text("carId");
    auto dir = app_data_dir();
    if (!dir)
        return std::unexpected(dir.error());
    std::lock_guard lock(store_mutex);
    auto store = store_for_change(*dir);
    if (!store)
        return std::unexpected(store.error());
    store->erase(car);
    if (auto w = cc::write_car_profiles(*dir, *store); !w)
        return std::unexpected(w.error());
    return Json(nullptr);
}

std::function<void()> apply_car_profile_for_drive(const EditPaths& paths,
                                                  const std::filesystem::path& app_data,
                                                  const std::string& car_id) {
    const cc::CarProfiles store = cc::read_car_profiles(app_data);
    const auto found = store.find(car_id);
    if (found == store.end())
        return {};
    const cc::CarProfile& profile = found->second;
    const auto refs = connected_refs();
    const cc::CarProfile captured = cc::capture_car_profile(paths, refs);
    // The profile's settings that the player's files lack: putting the capture back cannot restore
    // their absence, so they are removed afterwards.
    std::vector<std::string> absent;
    const auto& table = cc::car_profile_setting_ids();
    for (const auto& [id, value] : profile.settings) {
        const bool in_table = std::find(table.begin(), table.end(), id) != table.end();
        const bool captured_it = std::any_of(captured.settings.begin(), captured.settings.end(),
                                             [&](const auto& pair) { return pair.first == id; });
        if (in_table && !captured_it && std::find(absent.begin(), absent.end(), id) == absent.end())
            absent.push_back(id);
    }
    if (!cc::apply_car_profile(paths, profile, refs)) {
        // Part of the profile may be written: the player's values go back at once.
        (void)cc::apply_car_profile(paths, captured, connected_refs());
        cc::remove_setting_keys(paths, absent);
        return {};
    }
    // The values as the profile left them, to tell later which keys were changed during the drive.
    const cc::CarProfile applied = cc::capture_car_profile(paths, refs);
    std::function<void()> put_back = [paths, captured, applied, absent] {
        const auto refs_now = connected_refs();
        const cc::CarProfile now = cc::capture_car_profile(paths, refs_now);
        (void)cc::apply_car_profile(paths, still_as_applied(captured, applied, now), refs_now);
        std::vector<std::string> unchanged;
        for (const std::string& id : absent)
            if (setting_of(now, id) == setting_of(applied, id)) unchanged.push_back(id);
        cc::remove_setting_keys(paths, unchanged);
    };
    return put_back;
}

} // namespace app::controls
