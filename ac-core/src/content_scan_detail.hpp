#pragma once
// Pieces of the car and track readers that the scans share but callers do not need.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <utility>
#include <vector>

#include "ac/core/cars.hpp"
#include "ac/core/tracks.hpp"
#include "game_folder.hpp"

namespace ac::core::detail {

// The problem reported for a content folder whose name is not UTF-8 (it cannot be shown or
// launched by name); the rest of the scan goes on.
ContentProblem odd_name_problem(const std::filesystem::path& dir);

// read_car / read_track of the open folder that also report skin or layout folders with such
// names. `ui` is the track's "ui" folder, listed already when it can be.
std::expected<Car, ContentProblem> read_car_collecting(const GameFolder& folder,
                                                       std::vector<ContentProblem>* odd_names);
std::expected<Track, ContentProblem> read_track_collecting(const GameFolder& folder, const GameFolder& ui,
                                                           std::vector<ContentProblem>* odd_names);

// Keeps items[order[k]] at place k, for every k, and drops the items `order` does not name: in
// place, each item moved along its cycle, so a list of thousands of records needs no second list
// of their size (whose fresh memory costs more than the moves).
template <class T>
void arrange(std::vector<T>& items, const std::vector<std::size_t>& order) {
    const std::size_t n = items.size();
    std::vector<std::size_t> from(order);
    from.reserve(n);
    std::vector<char> named(n, 0);
    for (std::size_t i : order) named[i] = 1;
    for (std::size_t i = 0; i < n; ++i)
        if (!named[i]) from.push_back(i);
    std::vector<char> done(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        if (done[k]) continue;
        done[k] = 1;
        if (from[k] == k) continue;
        T held = std::move(items[k]);
        std::size_t j = k;
        for (;;) {
            const std::size_t s = from[j];
            if (s == k) {
                items[j] = std::move(held);
                break;
            }
            items[j] = std::move(items[s]);
            done[s] = 1;
            j = s;
        }
    }
    items.resize(order.size());
}

} // namespace ac::core::detail
