#pragma once
// Fake game folders for tests, benchmarks and demos: the layout of an Assetto Corsa installation
// with generated cars, skins, tracks, layouts and weather presets, including the broken and odd
// description files real installations hold. The same options and seed always give the same bytes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vyre::tools {

struct FakeGameOptions {
    std::uint64_t seed = 1;
    int cars = 40;
    int skins_per_car = 4;
    int tracks = 12;
    int layouts_per_track = 2; // the base layout plus sub-layouts up to this count
    int weathers = 6;
    bool odd_cases = true;     // broken, array-form, BOM, UTF-16, DLC-only and empty folders
    bool csp = false;          // dwrite.dll and extension/ of the shaders patch
    bool images = true;        // preview, livery, badge and outline pictures
    bool benchmark = false;    // the benchmark replay content/benchmark/benchmark.acr
};

// Fills `root` (created when missing; it must be empty) with a fake game folder.
std::expected<void, std::string> make_fake_game(const std::filesystem::path& root, const FakeGameOptions& options);

// The description files the scan reads in that folder (for reference reads in benchmarks).
std::vector<std::filesystem::path> description_files(const std::filesystem::path& root);

} // namespace vyre::tools
