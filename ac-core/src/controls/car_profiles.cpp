/*
 * Keeps per-car sets of force-feedback, camera, steering-lock and pedal values in one JSON file,
 * and moves such a set between that file and the game's settings. load_car_profiles runs the file
 * through parse_car_profiles, which accepts it whole or refuses it whole; write_car_profiles turns
 * the map back into text and replaces the file. capture_car_profile fills a profile from the
 * current settings and apply_car_profile writes one back, both limited to the ids in
 * car_profile_setting_ids. No profile is held between calls, so changing one car means loading the
 * map, editing it and writing all of it.
 */
#include "ac/core/controls/car_profiles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <vyre/platform/fs.hpp>

#include "ac/core/controls/reader.hpp"
#include "ac/core/controls/writer.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/settings/setting_id.hpp"

namespace ac::core::controls {

namespace fs = std::filesystem;

namespace {

// Larger than any store of every car a player could have.
constexpr std::size_t kMaxStoreBytes = 64u << 20;

// The parser marks -5 as signed and 3.0 as floating point, so both are refused; 4294967295 passes
// and 4294967296 does not. Checking before get matters because get would silently cut a larger
// number to 32 bits.
bool whole_u32(const json& v) {
    return v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

std::optional<PedalCal> read_pedal(const json& v) {
    if (!v.is_object())
        return std::nullopt;
    auto id = v.find("id");
    auto from = v.find("from");
    auto to = v.find("to");
    auto gamma = v.find("gamma");
    if (id == v.end() || from == v.end() || to == v.end() || gamma == v.end())
        return std::nullopt;
    if (!id->is_string() || !whole_u32(*from) || !whole_u32(*to) || !gamma->is_number())
        return std::nullopt;
    return PedalCal{id->get<std::string>(), from->get<std::uint32_t>(), to->get<std::uint32_t>(),
                    gamma->get<double>()};
}

// A missing member keeps the default of CarProfile and an unknown one is ignored, but a member of
// the wrong type refuses the profile, and with it the whole store in parse_car_profiles.
std::optional<CarProfile> read_profile(const json& v) {
    if (!v.is_object())
        return std::nullopt;
    CarProfile p;
    if (auto it = v.find("settings"); it != v.end()) {
        if (!it->is_array())
            return std::nullopt;
        for (const json& pair : *it) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return std::nullopt;
            p.settings.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    if (auto it = v.find("lock"); it != v.end() && !it->is_null()) {
        if (!whole_u32(*it))
            return std::nullopt;
        p.lock = it->get<std::uint32_t>();
    }
    if (auto it = v.find("pedals"); it != v.end()) {
        if (!it->is_array())
            return std::nullopt;
        for (const json& pv : *it) {
            auto pedal = read_pedal(pv);
            if (!pedal)
                return std::nullopt;
            p.pedals.push_back(std::move(*pedal));
        }
    }
    if (auto it = v.find("saved_at"); it != v.end()) {
        // The unsigned test comes first because is_number_integer is also true for unsigned
        // values. Numbers above the signed 64-bit maximum are refused here, as the cast below
        // would turn them negative.
        if (it->is_number_unsigned()) {
            if (it->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            p.saved_at = static_cast<std::int64_t>(it->get<std::uint64_t>());
        } else if (it->is_number_integer()) {
            p.saved_at = it->get<std::int64_t>();
        } else {
            return std::nullopt;
        }
    }
    return p;
}

fs::path store_path(const fs::path& folder) {
    return folder / car_profiles_file_name;
}

} // namespace

std::optional<CarProfiles> parse_car_profiles(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(text) || json_too_deep(text))
        return std::nullopt;
    // A member given twice inside a profile or a pedal refuses the store; a car id given twice at
    // the top level is a later profile replacing the earlier one.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    json doc;
    try {
        // The callback keeps one set of names for each open object, so "id" in two different
        // pedals is fine while "id" twice in one pedal sets `repeated`. Names at the top level
        // arrive with depth 1 and are not checked.
        doc = json::parse(
            text,
            [&](int depth, json::parse_event_t event, json& parsed) {
                if (event == json::parse_event_t::object_start)
                    keys.emplace_back();
                else if (event == json::parse_event_t::object_end && !keys.empty())
                    keys.pop_back();
                else if (event == json::parse_event_t::key && depth > 1 && !keys.empty() &&
                         !keys.back().insert(parsed.get<std::string>()).second)
                    repeated = true;
                // True keeps the parsed value; false would drop it from the document.
                return true;
            },
            true, false);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (repeated || !doc.is_object())
        return std::nullopt;
    CarProfiles out;
    for (auto& [car, value] : doc.items()) {
        auto profile = read_profile(value);
        if (!profile)
            return std::nullopt;
        out[car] = std::move(*profile);
    }
    return out;
}

LoadedCarProfiles load_car_profiles(const fs::path& folder) {
    const fs::path file = store_path(folder);
    std::error_code ec;
    // symlink_status does not follow links, so a link to a missing target counts as present: the
    // read then fails and is reported, instead of passing for a store that does not exist yet.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return {};
    auto text = vyre::platform::read_file(file, kMaxStoreBytes);
    if (!text)
        return {{}, true};
    auto parsed = parse_car_profiles(*text);
    if (!parsed)
        return {{}, true};
    return {std::move(*parsed), false};
}

// Drops the flag that load_car_profiles sets when the file is there but cannot be used, so that
// case looks the same as no file: an empty map. Code that will write the map back needs
// load_car_profiles to tell them apart.
CarProfiles read_car_profiles(const fs::path& folder) {
    return load_car_profiles(folder).profiles;
}

ordered_json to_json(const CarProfile& p) {
    ordered_json o = ordered_json::object();
    ordered_json settings = ordered_json::array();
    for (const auto& [id, value] : p.settings)
        settings.push_back(ordered_json::array({id, value}));
    o["settings"] = std::move(settings);
    // A profile without a lock is stored as null, which read_profile takes as no lock.
    o["lock"] = p.lock ? ordered_json(*p.lock) : ordered_json(nullptr);
    ordered_json pedals = ordered_json::array();
    for (const PedalCal& c : p.pedals) {
        ordered_json pc = ordered_json::object();
        pc["id"] = c.id;
        pc["from"] = c.from;
        pc["to"] = c.to;
        // JSON cannot express infinity or NaN, and read_pedal needs a number: one bad gamma would
        // make the whole store unreadable.
        pc["gamma"] = std::isfinite(c.gamma) ? c.gamma : 1.0;
        pedals.push_back(std::move(pc));
    }
    o["pedals"] = std::move(pedals);
    o["saved_at"] = p.saved_at;
    return o;
}

ordered_json to_json(const CarProfiles& profiles) {
    ordered_json o = ordered_json::object();
    for (const auto& [car, p] : profiles)
        o[car] = to_json(p);
    return o;
}

std::string car_profiles_text(const CarProfiles& profiles) {
    return dump_json(to_json(profiles), JsonStyle::Pretty);
}

std::expected<void, std::string> write_car_profiles(const fs::path& folder, const CarProfiles& profiles) {
    return vyre::platform::write_file_atomic(store_path(folder), car_profiles_text(profiles));
}

const std::vector<std::string>& car_profile_setting_ids() {
    static const std::vector<std::string> ids = {
        "ac:doc:controls:STEER:FF_GAIN",       "ac:doc:controls:STEER:FILTER_FF",
        "ac:doc:controls:FF_TWEAKS:MIN_FF",    "ac:doc:controls:FF_ENHANCEMENT:SLIPS",
        "ac:doc:controls:FF_ENHANCEMENT:ROAD", "ac:doc:controls:FF_ENHANCEMENT:CURBS",
        "ac:doc:controls:FF_ENHANCEMENT:ABS",  "ac:doc:controls:FF_ENHANCEMENT_2:UNDERSTEER",
        "ac:doc:camera_onboard:MODE:FOV",
    };
    return ids;
}

CarProfile capture_car_profile(const EditPaths& paths, const std::vector<DeviceRef>& connected) {
    CarProfile p;
    const CspDefaults none;
    // A setting with no value is left out, so applying the profile later leaves that setting
    // alone.
    for (const std::string& id : car_profile_setting_ids())
        if (auto v = read_setting_value(paths, id, none))
            p.settings.emplace_back(id, *v);
    const Controls c = read_controls(paths.docs, connected);
    p.lock = c.steer.lock;
    for (const Pedal& pedal : c.pedals)
        p.pedals.push_back({pedal.id, pedal.from, pedal.to, pedal.gamma});
    return p;
}

std::expected<void, std::string> apply_car_profile(const EditPaths& paths, const CarProfile& profile,
                                                   const std::vector<DeviceRef>& connected) {
    const auto& table = car_profile_setting_ids();
    SettingPairs pairs;
    // Ids outside the table are skipped, so a store edited by hand cannot change other settings
    // through this path.
    for (const auto& pair : profile.settings)
        if (std::find(table.begin(), table.end(), pair.first) != table.end())
            pairs.push_back(pair);
    if (!pairs.empty())
        if (auto r = apply_setting_values(paths, pairs); !r)
            return r;
    if (!profile.lock && profile.pedals.empty())
        return {};
    // Read only after the settings above are written, so that `c` starts from the new values and
    // write_controls does not put older ones back. If write_controls fails, the settings already
    // applied stay applied.
    Controls c = read_controls(paths.docs, connected);
    if (profile.lock)
        c.steer.lock = std::clamp<std::uint32_t>(*profile.lock, 40, 9000);
    for (const PedalCal& cal : profile.pedals) {
        auto it =
            std::find_if(c.pedals.begin(), c.pedals.end(), [&](const Pedal& p) { return p.id == cal.id; });
        if (it == c.pedals.end())
            continue;
        it->from = std::min<std::uint32_t>(cal.from, 100);
        // `to` is kept between `from` and 100: from 30 with to 20 gives 30 and 30, and from 120
        // with to 50 gives 100 and 100.
        it->to = std::min<std::uint32_t>(std::max(cal.to, it->from), 100);
        // A gamma that is not a number keeps the neutral response.
        it->gamma = std::isnan(cal.gamma) ? 1.0 : std::clamp(cal.gamma, 0.2, 20.0);
    }
    if (auto w = write_controls(paths, c, connected); !w)
        return std::unexpected(w.error().text());
    return {};
}

// Groups the ids by file first, so a file with several keys is read once and written at most once.
// This is best effort: ids that do not parse or are not game-file settings, files that cannot be
// read and failed writes are passed over without a report.
void remove_setting_keys(const EditPaths& paths, const std::vector<std::string>& ids) {
    std::map<fs::path, std::vector<GameFileSetting>> by_file;
    for (const std::string& id : ids) {
        auto target = parse_setting_id(paths, id);
        if (!target)
            continue;
        if (const auto* g = std::get_if<GameFileSetting>(&*target))
            by_file[g->path].push_back(*g);
    }
    for (const auto& [file, settings] : by_file) {
        auto doc = read_ini(file);
        if (!doc)
            continue;
        bool changed = false;
        for (const GameFileSetting& s : settings) {
            IniSection* section = doc->find(s.section);
            if (section && ini_remove_key(*section, s.key))
                changed = true;
        }
        if (changed)
            (void)write_ini(*doc, file);
    }
}

} // namespace ac::core::controls
