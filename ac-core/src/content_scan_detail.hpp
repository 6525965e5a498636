#pragma once
// Pieces of the car and track readers that the scans share but callers do not need.
#include <expected>
#include <filesystem>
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

} // namespace ac::core::detail
