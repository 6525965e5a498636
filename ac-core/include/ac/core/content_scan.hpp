#pragma once
// The whole content catalogue of a game folder in one value: cars with skins, tracks with layouts,
// and every content folder that could not be read.
#include <filesystem>
#include <string>
#include <vector>

#include "ac/core/cars.hpp"
#include "ac/core/content_readers.hpp"
#include "ac/core/tracks.hpp"

namespace ac::core {

struct ContentIndex {
    std::vector<Car> cars;                 // sorted by display name
    std::vector<Track> tracks;             // sorted by their first layout's name
    std::vector<ContentProblem> problems;  // the car problems, then the track problems

    bool operator==(const ContentIndex&) const = default;
};

// Scans the cars on a second thread while the tracks are scanned on this one; both spread their
// folders over the shared parallel pool. Nothing on disk makes it fail; a failure inside the car
// scan costs the cars and their problems, not the tracks.
ContentIndex scan_content(const std::filesystem::path& root);

// The compact JSON form: {"cars":[...],"tracks":[...],"problems":[...]}, every member present in
// its fixed order, absent values as null, paths as their full text.
std::string content_index_json(const ContentIndex& index);

} // namespace ac::core
