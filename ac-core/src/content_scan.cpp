#include "ac/core/content_scan.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include <tbb/parallel_for.h>

#include "scan_pool.hpp"
#include "vyre/platform/thread.hpp"
#include "vyre/platform/text.hpp"

namespace ac::core {

namespace fs = std::filesystem;

ContentIndex scan_content(const fs::path& root) {
    std::optional<CarScan> cars;
    std::thread car_thread([&] {
        vyre::platform::run_thread_start_hook();
        try {
            cars = scan_cars(root);
        } catch (...) {
            cars.reset(); // the answer goes on without cars
        }
    });
    TrackScan tracks;
    try {
        tracks = scan_tracks(root);
    } catch (...) {
        car_thread.join();
        throw;
    }
    car_thread.join();

    ContentIndex index;
    index.tracks = std::move(tracks.tracks);
    if (cars) {
        index.cars = std::move(cars->cars);
        index.problems = std::move(cars->problems);
    }
    for (auto& p : tracks.problems) index.problems.push_back(std::move(p));
    return index;
}

namespace {

void put_text(std::string& out, std::string_view s) { append_json_string(out, s); }

void put_opt(std::string& out, const std::optional<std::string>& s) {
    if (s) append_json_string(out, *s);
    else out += "null";
}

void put_path(std::string& out, const fs::path& p) { append_json_string(out, vyre::platform::path_utf8(p)); }

void put_opt_path(std::string& out, const std::optional<std::string>& p) { put_opt(out, p); }

void put_opt_int(std::string& out, const std::optional<std::int64_t>& v) {
    if (v) out += std::to_string(*v);
    else out += "null";
}

void put_tags(std::string& out, const std::vector<std::string>& tags) {
    out += '[';
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i) out += ',';
        put_text(out, tags[i]);
    }
    out += ']';
}

void put_skin(std::string& out, const Skin& s) {
    out += "{\"id\":";
    put_text(out, s.id);
    out += ",\"name\":";
    put_text(out, s.name);
    out += ",\"preview\":";
    put_opt_path(out, s.preview);
    out += ",\"livery\":";
    put_opt_path(out, s.livery);
    out += '}';
}

void put_car(std::string& out, const Car& c) {
    out += "{\"id\":";
    put_text(out, c.id);
    out += ",\"name\":";
    put_text(out, c.name);
    out += ",\"brand\":";
    put_opt(out, c.brand);
    out += ",\"class\":";
    put_opt(out, c.class_);
    out += ",\"parent\":";
    put_opt(out, c.parent);
    out += ",\"tags\":";
    put_tags(out, c.tags);
    out += ",\"bhp\":";
    put_opt(out, c.bhp);
    out += ",\"torque\":";
    put_opt(out, c.torque);
    out += ",\"weight\":";
    put_opt(out, c.weight);
    out += ",\"topspeed\":";
    put_opt(out, c.topspeed);
    out += ",\"pwratio\":";
    put_opt(out, c.pwratio);
    out += ",\"year\":";
    put_opt_int(out, c.year);
    out += ",\"country\":";
    put_opt(out, c.country);
    out += ",\"description\":";
    put_opt(out, c.description);
    out += ",\"author\":";
    put_opt(out, c.author);
    out += ",\"version\":";
    put_opt(out, c.version);
    out += ",\"badge\":";
    put_opt_path(out, c.badge);
    out += ",\"skins\":[";
    for (std::size_t i = 0; i < c.skins.size(); ++i) {
        if (i) out += ',';
        put_skin(out, c.skins[i]);
    }
    out += "],\"drift\":";
    out += c.drift ? "true" : "false";
    out += ",\"modded\":";
    out += c.modded ? "true" : "false";
    out += '}';
}

void put_layout(std::string& out, const TrackLayout& l) {
    out += "{\"layout_id\":";
    put_text(out, l.layout_id);
    out += ",\"name\":";
    put_text(out, l.name);
    out += ",\"description\":";
    put_opt(out, l.description);
    out += ",\"tags\":";
    put_tags(out, l.tags);
    out += ",\"country\":";
    put_opt(out, l.country);
    out += ",\"city\":";
    put_opt(out, l.city);
    out += ",\"length\":";
    put_opt(out, l.length);
    out += ",\"pitboxes\":";
    put_opt_int(out, l.pitboxes);
    out += ",\"preview\":";
    put_opt_path(out, l.preview);
    out += ",\"outline\":";
    put_opt_path(out, l.outline);
    out += '}';
}

void put_track(std::string& out, const Track& t) {
    out += "{\"id\":";
    put_text(out, t.id);
    out += ",\"layouts\":[";
    for (std::size_t i = 0; i < t.layouts.size(); ++i) {
        if (i) out += ',';
        put_layout(out, t.layouts[i]);
    }
    out += "]}";
}

} // namespace

namespace {

// The items' JSON texts joined with commas, written in blocks on the pool: the answer for a
// large catalogue is a few megabytes, too much for one thread to write while the others wait.
template <typename T, typename Put>
void put_items(std::string& out, const std::vector<T>& items, Put put) {
    constexpr std::size_t kBlock = 64;
    const std::size_t blocks = (items.size() + kBlock - 1) / kBlock;
    std::vector<std::string> texts(blocks);
    detail::in_scan_pool([&] {
        tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
            std::string& text = texts[b];
            const std::size_t end = std::min(items.size(), (b + 1) * kBlock);
            // Room for a block of ordinary records at once, rather than growing into it step by step
            // (each step fresh memory and a copy).
            text.reserve((end - b * kBlock) * 2048);
            for (std::size_t i = b * kBlock; i < end; ++i) {
                if (i) text += ',';
                put(text, items[i]);
            }
        });
    });
    std::size_t size = out.size();
    for (const std::string& t : texts) size += t.size();
    out.reserve(size + 64);
    for (const std::string& t : texts) out += t;
}

} // namespace

std::string content_index_json(const ContentIndex& index) {
    std::string out = "{\"cars\":[";
    put_items(out, index.cars, put_car);
    out += "],\"tracks\":[";
    put_items(out, index.tracks, put_track);
    out += "],\"problems\":[";
    for (std::size_t i = 0; i < index.problems.size(); ++i) {
        if (i) out += ',';
        out += "{\"path\":";
        put_path(out, index.problems[i].path);
        out += ",\"message\":";
        put_text(out, index.problems[i].message);
        out += '}';
    }
    out += "]}";
    return out;
}

} // namespace ac::core
