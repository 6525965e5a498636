/*
 * Scans the cars and tracks under a game folder side by side and turns the result into one JSON
 * text. scan_content gives the cars a thread of their own, scans tracks on the caller's, and
 * merges both once the thread has ended. content_index_json cuts the lists into blocks, measures
 * them in parallel, adds the sizes up into offsets and lets the workers fill a single string. The
 * index must not change during that call, because the second pass writes into room sized by the
 * first.
 */
#include "ac/core/content_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <exception>
#include <optional>
#include <thread>

#include <tbb/parallel_for.h>

#include "scan_pool.hpp"
#include "vyre/platform/thread.hpp"
#include "vyre/platform/text.hpp"

namespace ac::core {

namespace fs = std::filesystem;

// The two halves fail differently: an exception from the car scan costs the cars and their
// problems, while one from the track scan reaches the caller.
ContentIndex scan_content(const fs::path& root) {
    // Written only by the car thread and read only after the join, so it needs no lock.
    std::optional<CarScan> cars;
    std::thread car_thread([&] {
        vyre::platform::run_thread_start_hook();
        try {
            cars = scan_cars(root);
        } catch (...) {
            // An exception that left the thread's function would end the process through
            // std::terminate.
            cars.reset(); // the answer goes on without cars
        }
    });
    TrackScan tracks;
    try {
        tracks = scan_tracks(root);
    } catch (...) {
        // The thread must be joined before the exception goes on: destroying a joinable
        // std::thread terminates the process, and the thread still uses root and cars from this
        // frame.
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
    // Car problems come first in the list, track problems after them.
    for (auto& p : tracks.problems) index.problems.push_back(std::move(p));
    return index;
}

namespace {

// The answer is written in two passes over the same writers: one with a sink that only counts the
// bytes, one with a sink that writes them where they go in the finished text. So the text is made
// once, in place, by all workers at once, without pieces that are joined afterwards.
struct CountSink {
    std::size_t size = 0;
    void raw(char) { ++size; }
    void raw(std::string_view s) { size += s.size(); }
    // Must count exactly what write_json_string produces, quotes and escapes included, or the
    // blocks after this one would start at the wrong place.
    void text(std::string_view s) { size += json_string_size(s); }
};

struct WriteSink {
    // The next byte to write, moved on by each call. It carries no end pointer: the room is what
    // CountSink counted for the same items.
    char* at;
    void raw(char c) { *at++ = c; }
    void raw(std::string_view s) {
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    }
    void text(std::string_view s) { at = write_json_string(at, s); }
};

// An absent value is written as null, while a present but empty string is written as an empty JSON
// string.
template <class Sink>
void put_opt(Sink& out, const std::optional<std::string>& s) {
    if (s) out.text(*s);
    else out.raw("null");
}

template <class Sink>
void put_opt_int(Sink& out, const std::optional<std::int64_t>& v) {
    if (!v) {
        out.raw("null");
        return;
    }
    // The longest 64-bit value, the minimum with its sign, takes 20 characters, so the conversion
    // always fits and its error code is not looked at.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, *v).ptr;
    out.raw(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

template <class Sink>
void put_tags(Sink& out, const std::vector<std::string>& tags) {
    out.raw('[');
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i) out.raw(',');
        out.text(tags[i]);
    }
    out.raw(']');
}

template <class Sink>
void put_skin(Sink& out, const Skin& s) {
    out.raw("{\"id\":");
    out.text(s.id);
    out.raw(",\"name\":");
    out.text(s.name);
    out.raw(",\"preview\":");
    put_opt(out, s.preview);
    out.raw(",\"livery\":");
    put_opt(out, s.livery);
    out.raw('}');
}

// Values go through text, which quotes and escapes them; raw is for fixed JSON and numbers. As
// both passes use this one template, a member added here is measured and written alike.
template <class Sink>
void put_car(Sink& out, const Car& c) {
    out.raw("{\"id\":");
    out.text(c.id);
    out.raw(",\"name\":");
    out.text(c.name);
    out.raw(",\"brand\":");
    put_opt(out, c.brand);
    out.raw(",\"class\":");
    put_opt(out, c.class_);
    out.raw(",\"parent\":");
    put_opt(out, c.parent);
    out.raw(",\"tags\":");
    put_tags(out, c.tags);
    out.raw(",\"bhp\":");
    put_opt(out, c.bhp);
    out.raw(",\"torque\":");
    put_opt(out, c.torque);
    out.raw(",\"weight\":");
    put_opt(out, c.weight);
    out.raw(",\"topspeed\":");
    put_opt(out, c.topspeed);
    out.raw(",\"pwratio\":");
    put_opt(out, c.pwratio);
    out.raw(",\"year\":");
    put_opt_int(out, c.year);
    out.raw(",\"country\":");
    put_opt(out, c.country);
    out.raw(",\"description\":");
    put_opt(out, c.description);
    out.raw(",\"author\":");
    put_opt(out, c.author);
    out.raw(",\"version\":");
    put_opt(out, c.version);
    out.raw(",\"badge\":");
    put_opt(out, c.badge);
    out.raw(",\"skins\":[");
    for (std::size_t i = 0; i < c.skins.size(); ++i) {
        if (i) out.raw(',');
        put_skin(out, c.skins[i]);
    }
    out.raw("],\"drift\":");
    out.raw(c.drift ? "true" : "false");
    out.raw(",\"modded\":");
    out.raw(c.modded ? "true" : "false");
    out.raw('}');
}

template <class Sink>
void put_layout(Sink& out, const TrackLayout& l) {
    out.raw("{\"layout_id\":");
    out.text(l.layout_id);
    out.raw(",\"name\":");
    out.text(l.name);
    out.raw(",\"description\":");
    put_opt(out, l.description);
    out.raw(",\"tags\":");
    put_tags(out, l.tags);
    out.raw(",\"country\":");
    put_opt(out, l.country);
    out.raw(",\"city\":");
    put_opt(out, l.city);
    // The length is written as a string or null, unlike the pitboxes below, which are a number or
    // null.
    out.raw(",\"length\":");
    put_opt(out, l.length);
    out.raw(",\"pitboxes\":");
    put_opt_int(out, l.pitboxes);
    out.raw(",\"preview\":");
    put_opt(out, l.preview);
    out.raw(",\"outline\":");
    put_opt(out, l.outline);
    out.raw('}');
}

template <class Sink>
void put_track(Sink& out, const Track& t) {
    out.raw("{\"id\":");
    out.text(t.id);
    out.raw(",\"layouts\":[");
    for (std::size_t i = 0; i < t.layouts.size(); ++i) {
        if (i) out.raw(',');
        put_layout(out, t.layouts[i]);
    }
    out.raw("]}");
}

// A problem with its path as text (made once, for both passes).
struct ProblemText {
    std::string path;
    // Points at the message inside the index instead of copying it, so the index has to outlive
    // this.
    const std::string* message;
};

template <class Sink>
void put_problem(Sink& out, const ProblemText& p) {
    out.raw("{\"path\":");
    out.text(p.path);
    out.raw(",\"message\":");
    out.text(*p.message);
    out.raw('}');
}

// One list of the answer: its items joined with commas, written in blocks on the pool.
struct Section {
    std::size_t count;
    // std::function hides the item type, so lists of cars, tracks and problems can stand in one
    // array and share the block code.
    std::function<void(CountSink&, std::size_t)> measure;
    std::function<void(WriteSink&, std::size_t)> write;
};

// Both functions hold a reference to the list, which must outlive the section and keep its size.
// That is why the problem texts are complete before their section is made.
template <class T>
Section section(const std::vector<T>& items, void (*measure)(CountSink&, const T&), void (*write)(WriteSink&, const T&)) {
    return Section{items.size(), [&items, measure](CountSink& s, std::size_t i) { measure(s, items[i]); },
                   [&items, write](WriteSink& s, std::size_t i) { write(s, items[i]); }};
}

} // namespace

std::string content_index_json(const ContentIndex& index) {
    std::vector<ProblemText> problems;
    problems.reserve(index.problems.size());
    for (const ContentProblem& p : index.problems)
        problems.push_back(ProblemText{vyre::platform::path_utf8(p.path), &p.message});

    // The fixed text before each list, and after the last.
    constexpr std::string_view kOpen[] = {"{\"cars\":[", "],\"tracks\":[", "],\"problems\":["};
    constexpr std::string_view kClose = "]}";
    const Section sections[] = {section<Car>(index.cars, put_car<CountSink>, put_car<WriteSink>),
                                section<Track>(index.tracks, put_track<CountSink>, put_track<WriteSink>),
                                section<ProblemText>(problems, put_problem<CountSink>, put_problem<WriteSink>)};

    // Blocks of a few dozen items, each a task: first measured, then written at its place.
    constexpr std::size_t kBlock = 32;
    struct Block {
        // The section is an index into the sections array; first and end are a half-open range of
        // items in it. A list of 70 items gives 0 to 32, 32 to 64 and 64 to 70.
        std::size_t section, first, end;
        std::size_t at = 0; // where its text starts in the answer
        std::size_t size = 0;
    };
    std::vector<Block> blocks;
    // An empty list makes no block, so its opening text is followed directly by the next fixed
    // text. Blocks are added in section order, which the placing loop below relies on.
    for (std::size_t k = 0; k < std::size(sections); ++k)
        for (std::size_t first = 0; first < sections[k].count; first += kBlock)
            blocks.push_back(Block{k, first, std::min(sections[k].count, first + kBlock)});

    detail::in_scan_pool([&] {
        tbb::parallel_for(std::size_t{0}, blocks.size(), [&](std::size_t b) {
            Block& block = blocks[b];
            CountSink sink;
            for (std::size_t i = block.first; i < block.end; ++i) {
                // Tests the index in the whole list, not in the block: the block that starts at
                // item 32 begins with a comma, so finished blocks fit together with nothing
                // between them.
                if (i) sink.raw(',');
                sections[block.section].measure(sink, i);
            }
            // Each task stores only into its own block, so the workers share nothing they write.
            block.size = sink.size;
        });
    });

    // Each block's place, after the fixed texts before it.
    std::size_t total = 0;
    std::size_t section_start[std::size(sections)] = {};
    // b is not reset between sections, so this goes through the blocks once. With three empty
    // lists the sections start at 9, 21 and 35, and the closing text brings the total to 37.
    for (std::size_t k = 0, b = 0; k < std::size(sections); ++k) {
        total += kOpen[k].size();
        section_start[k] = total;
        for (; b < blocks.size() && blocks[b].section == k; ++b) {
            blocks[b].at = total;
            total += blocks[b].size;
        }
    }
    total += kClose.size();

    std::string out;
    // Hands over the buffer without filling it first, so the callback has to write all of its
    // bytes. The opening texts, the blocks and the closing text cover it without gaps.
    out.resize_and_overwrite(total, [&](char* text, std::size_t) {
        // section_start points just behind the opening text, so the text itself starts its own
        // length earlier.
        for (std::size_t k = 0; k < std::size(sections); ++k)
            std::memcpy(text + section_start[k] - kOpen[k].size(), kOpen[k].data(), kOpen[k].size());
        std::memcpy(text + total - kClose.size(), kClose.data(), kClose.size());
        detail::in_scan_pool([&] {
            tbb::parallel_for(std::size_t{0}, blocks.size(), [&](std::size_t b) {
                const Block& block = blocks[b];
                // Each task has its own sink at its block's offset. The ranges do not overlap, so
                // the workers can write into the one string without locks.
                WriteSink sink{text + block.at};
                for (std::size_t i = block.first; i < block.end; ++i) {
                    // The same comma test as in the measuring pass; the two loops must stay alike.
                    if (i) sink.raw(',');
                    sections[block.section].write(sink, i);
                }
            });
        });
        // The returned number becomes the length of the string.
        return total;
    });
    return out;
}

} // namespace ac::core
