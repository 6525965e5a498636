/*
 * Answers the Progress screen's requests from the history file and the recording files in the app
 * data folder. A drive is addressed by its `at` value, which picks both its history line and its
 * recording. Without a data folder the list is empty and the telemetry null, while a delete
 * reports an error because it could not do its work.
 */
#include "app/telemetry/history_commands.hpp"

#include <ac/core/json.hpp>
#include <ac/telemetry/history.hpp>
#include <ac/telemetry/recording_file.hpp>
#include <vyre/platform/fs.hpp>

#include "app/settings.hpp"

namespace app::telemetry {
namespace fs = std::filesystem;
namespace tel = ac::telemetry;

namespace {
constexpr const char* kUnknownPath = "unknown path";
} // namespace

// ordered_json keeps the order of insertion, so the assignments below fix the order of the
// members.
nlohmann::ordered_json recording_json(const tel::Recording& r) {
    using ac::core::f32;
    auto floats = [](const std::vector<float>& list) {
        nlohmann::ordered_json a = nlohmann::ordered_json::array();
        // Fills the underlying vector directly, with its room reserved once, because a recording
        // holds long lists.
        auto& v = a.get_ref<nlohmann::ordered_json::array_t&>();
        v.reserve(list.size());
        for (float f : list) v.emplace_back(f32(f));
        return a;
    };
    nlohmann::ordered_json o;
    o["hz"] = f32(r.hz);
    o["speed"] = floats(r.speed);
    o["angle"] = floats(r.angle);
    o["steer"] = floats(r.steer);
    o["gas"] = floats(r.gas);
    o["brake"] = floats(r.brake);
    o["gear"] = r.gear;
    o["x"] = floats(r.x);
    o["z"] = floats(r.z);
    o["angle_ok"] = r.angle_ok;
    o["position_ok"] = r.position_ok;
    return o;
}

Answer handle_history_list(Call&) {
    auto dir = app_data_dir();
    if (!dir) return Json::array();
    // Written straight from the entries: a long history is megabytes of text.
    return ac::core::raw_json(tel::history_list_json(tel::read_history(*dir)));
}

Answer handle_history_delete(Call& call) {
    const std::int64_t at = call.integer("at");
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(std::string(kUnknownPath));
    // A history that exists but cannot be read is never rewritten: the rewrite would keep nothing.
    auto entries = tel::read_history_checked(*dir);
    if (!entries) return std::unexpected(entries.error());
    // Removes each entry with this time: from 100, 200, 200, deleting 200 leaves 100. A time that
    // is not found still rewrites the file and succeeds.
    std::erase_if(*entries, [&](const tel::Entry& e) { return e.at == at; });
    if (auto w = vyre::platform::write_file_atomic(*dir / tel::kHistoryFile, tel::history_text_oldest_first(*entries)); !w)
        return std::unexpected(w.error());
    std::error_code ec;
    // Done after the rewrite succeeded; the other order could leave a listed drive without its
    // recording. A failed removal is ignored, since the drive is already off the list.
    fs::remove(tel::session_recording_path(*dir, at), ec);
    return Json(nullptr);
}

Answer handle_history_telemetry(Call& call) {
    try {
        const std::int64_t at = call.integer("at");
        auto dir = app_data_dir();
        if (!dir) return Json(nullptr);
        auto rec = tel::read_recording(*dir, at);
        if (!rec) return Json(nullptr);
        return recording_json(*rec);
    } catch (...) {
        // An exception gives the same null as a missing recording, so the caller has one case to
        // handle.
        return Json(nullptr);
    }
}

} // namespace app::telemetry
