/*
 * Loads history and recording files through simdjson's On-Demand API and copies them into the
 * telemetry records, so the results stand on their own after the text and parser are gone. Both
 * readers follow one path: load the file into padded memory, index its structure, then convert
 * values as they are looked up. Failing to load or index gives an empty result, but a missing key
 * or wrong type surfaces only at its conversion, which throws simdjson_error to the caller.
 */
#include "simdjson_reference.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace fs = std::filesystem;
namespace tel = ac::telemetry;
namespace od = simdjson::ondemand;

// The history file read with simdjson On-Demand: each line a document of the stream, every member
// of an Entry taken into the same record, then the same stable sort, newest first. (The file holds
// valid lines only, so no line is left out.)
std::vector<tel::Entry> simdjson_history(const fs::path& file) {
    std::vector<tel::Entry> out;
    simdjson::padded_string text;
    if (simdjson::padded_string::load(file.string()).get(text)) return out;
    od::parser parser;
    od::document_stream lines;
    // The batch size is 1 MiB (1048576 bytes), and a single line has to fit within it to be read.
    if (parser.iterate_many(text, 1 << 20).get(lines)) return out;
    // get_double also takes whole numbers, so 60 reads as 60.0; the integer conversions below
    // refuse 60.0.
    auto f64 = [](od::value v) { return double(v.get_double()); };
    auto f32 = [](od::value v) { return static_cast<float>(double(v.get_double())); };
    for (auto line : lines) {
        // This catches only errors found in reaching the document; bad values inside it throw
        // later.
        if (line.error()) continue;
        od::document_reference doc = line.value_unsafe();
        tel::Entry e;
        e.at = int64_t(doc["at"]);
        e.car_id = std::string_view(doc["car_id"]);
        e.car_name = std::string_view(doc["car_name"]);
        e.track_id = std::string_view(doc["track_id"]);
        // The key must be present even without a value, as null, because a missing one throws. The
        // view points into the parser's buffer, so the text is copied out.
        if (auto v = doc["layout_id"]; !v.is_null()) e.layout_id = std::string(std::string_view(v));
        e.track_name = std::string_view(doc["track_name"]);
        e.mode = std::string_view(doc["mode"]);
        e.duration_secs = uint64_t(doc["duration_secs"]);
        if (auto v = doc["drift"]; !v.is_null()) {
            od::object o = v;
            // Braces evaluate left to right, so the lookups move forward through the object.
            e.drift = tel::DriftScore{int64_t(o["points"]), int64_t(o["combos"]), int64_t(o["levels"])};
        }
        if (auto v = doc["fps"]; !v.is_null()) {
            od::object o = v;
            tel::FpsStats f;
            f.avg = f64(o["avg"]);
            f.min = f64(o["min"]);
            f.low_1pct = f64(o["low_1pct"]);
            f.windows = static_cast<std::uint32_t>(uint64_t(o["windows"]));
            f.seconds = f64(o["seconds"]);
            e.fps = f;
        }
        if (auto v = doc["summary"]; !v.is_null()) {
            od::object o = v;
            tel::Summary m;
            m.seconds = f32(o["seconds"]);
            m.distance_km = f32(o["distance_km"]);
            m.top_speed = f32(o["top_speed"]);
            m.max_angle = f32(o["max_angle"]);
            m.avg_drift_angle = f32(o["avg_drift_angle"]);
            m.drift_seconds = f32(o["drift_seconds"]);
            m.drift_share = f32(o["drift_share"]);
            m.longest_drift = f32(o["longest_drift"]);
            m.drifts = static_cast<std::uint32_t>(uint64_t(o["drifts"]));
            m.angle_ok = bool(o["angle_ok"]);
            e.summary = m;
        }
        e.has_telemetry = bool(doc["has_telemetry"]);
        out.push_back(std::move(e));
    }
    // Entries with equal times keep file order: times 5, 9a, 9b become 9a, 9b, 5.
    std::stable_sort(out.begin(), out.end(), [](const tel::Entry& a, const tel::Entry& b) { return a.at > b.at; });
    return out;
}

// A recording file read with simdjson On-Demand into a Recording.
std::optional<tel::Recording> simdjson_recording(const fs::path& file) {
    simdjson::padded_string text;
    if (simdjson::padded_string::load(file.string()).get(text)) return std::nullopt;
    od::parser parser;
    od::document doc;
    if (parser.iterate(text).get(doc)) return std::nullopt;
    tel::Recording r;
    auto floats = [](od::array a, std::vector<float>& out) {
        // Each array is walked once, front to back, narrowing each number to float.
        for (double d : a) out.push_back(static_cast<float>(d));
    };
    r.hz = static_cast<float>(double(doc["hz"]));
    floats(doc["speed"], r.speed);
    floats(doc["angle"], r.angle);
    floats(doc["steer"], r.steer);
    floats(doc["gas"], r.gas);
    floats(doc["brake"], r.brake);
    for (int64_t g : od::array(doc["gear"])) r.gear.push_back(static_cast<std::int32_t>(g));
    floats(doc["x"], r.x);
    floats(doc["z"], r.z);
    r.angle_ok = bool(doc["angle_ok"]);
    r.position_ok = bool(doc["position_ok"]);
    return r;
}

// The kernel this file's On-Demand code was built with (the library's own answer would be the
// kernel it was built with itself).
#define VYRE_NAME_OF(x) VYRE_NAME_OF_TEXT(x)
// The extra macro level expands the argument before # quotes it; used directly, # would yield the
// text SIMDJSON_BUILTIN_IMPLEMENTATION instead of a name such as haswell.
#define VYRE_NAME_OF_TEXT(x) #x
const char* simdjson_kernel() { return VYRE_NAME_OF(SIMDJSON_BUILTIN_IMPLEMENTATION); }
