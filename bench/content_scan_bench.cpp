// Content scan against a plain read of the same description files.
//
// Generates a fake game folder (2,000 cars x 8 skins, 400 tracks x 3 layouts by default), then
// times, in the same run, (a) the whole content scan with its JSON answer and (b) a reference
// that only opens and reads every description file the scan reads, one after the other. Prints
// the median of each and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <tbb/global_control.h>

#include "ac/core/content_scan.hpp"
#include "vyre/tools/fake_game.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t read_all(const std::vector<fs::path>& files) {
    std::size_t total = 0;
    char buf[65536];
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
        ::close(fd);
    }
    return total;
}

template <typename F>
double median_ms(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

int arg_int(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    vyre::tools::FakeGameOptions o;
    o.cars = arg_int(argc, argv, "--cars", 2000);
    o.skins_per_car = arg_int(argc, argv, "--skins", 8);
    o.tracks = arg_int(argc, argv, "--tracks", 400);
    o.layouts_per_track = arg_int(argc, argv, "--layouts", 3);
    const int runs = arg_int(argc, argv, "--runs", 7);
    const int threads = arg_int(argc, argv, "--threads", 0); // 0: the pool's default
    std::optional<tbb::global_control> limit;
    if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));

    // --root <folder>: scan an existing game folder instead of generating one.
    fs::path root;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--root") root = argv[i + 1];
    const bool generated = root.empty();
    if (generated) {
        root = fs::temp_directory_path() / ("vyre-scan-bench-" + std::to_string(::getpid()));
        std::printf("generating %d cars x %d skins, %d tracks x %d layouts in %s\n", o.cars, o.skins_per_car, o.tracks,
                    o.layouts_per_track, root.c_str());
        if (auto r = vyre::tools::make_fake_game(root, o); !r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
    }
    const std::vector<fs::path> files = vyre::tools::description_files(root);

    // Warm the page cache and the pool once.
    const std::size_t bytes = read_all(files);
    const ac::core::ContentIndex warm = ac::core::scan_content(root);
    std::printf("%zu description files, %zu bytes; scan finds %zu cars, %zu tracks, %zu problems\n", files.size(),
                bytes, warm.cars.size(), warm.tracks.size(), warm.problems.size());

    std::size_t sink = 0;
    const double reference = median_ms(runs, [&] { sink += read_all(files); });
    const double scan = median_ms(runs, [&] { sink += ac::core::content_index_json(ac::core::scan_content(root)).size(); });
    std::printf("plain read of the description files: %8.1f ms (median of %d)\n", reference, runs);
    std::printf("content scan with its JSON answer:   %8.1f ms (median of %d)\n", scan, runs);
    std::printf("ratio scan / plain read:             %8.2f\n", scan / reference);

    std::error_code ec;
    if (generated) fs::remove_all(root, ec);
    return sink == 0 ? 1 : 0;
}
