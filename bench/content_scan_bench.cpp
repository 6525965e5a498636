// Content scan against reads of the same description files.
//
// Generates a fake game folder (2,000 cars x 8 skins, 400 tracks x 3 layouts by default), then
// times, in the same run:
//   (a) the whole content scan with its JSON answer;
//   (b) the sequential reference: open and read every description file the scan reads, one after
//       the other on one thread, from a list made beforehand;
//   (c) the parallel reference: list the same folders and read the same files with the same
//       workers and the same split (cars on a thread of their own, tracks on the calling one, one
//       oneTBB parallel_for with its default grain over the folders of each, both in one task
//       arena, as the scan's are);
//   (d) the parallel reference with the checks the catalogue requires, the real floor of the scan:
//       one fstatat for each picture and each layout's models file, and the listing of a folder
//       in which a name is not there as spelled (names are found in any letter case).
// Each is timed warm (files in the page cache) and cold: before every cold run each file and
// folder of the game's content is dropped from the page cache with posix_fadvise(DONTNEED), for
// the scan and the references alike (no privileges needed; folder entries and inodes the kernel
// keeps elsewhere stay cached). Prints the medians and the ratios against both references.
// With --only <scan|index|parallel|checked|sequential> it runs just that one --runs times (warm, after one
// warming pass of it alone), for a profiler or strace to look at; `index` is the scan without its
// JSON answer. With --keep the generated folder stays (its path is printed) for later runs with
// --root; --dump <file> writes the scan's JSON answer to a file and ends.
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "ac/core/content_scan.hpp"
#include "vyre/tools/fake_game.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t read_fd(int fd) {
    std::size_t total = 0;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
    return total;
}

std::size_t read_all(const std::vector<fs::path>& files) {
    std::size_t total = 0;
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        total += read_fd(fd);
        ::close(fd);
    }
    return total;
}

// Reads `name` below the folder `dir` (0 when it is missing).
std::size_t read_at(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const std::size_t n = read_fd(fd);
    ::close(fd);
    return n;
}

// The names of the sub-folders of `dir` (opened below `at`), from one listing.
std::vector<std::string> subdirs_at(int at, const char* dir) {
    std::vector<std::string> out;
    const int fd = ::openat(at, dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) out.emplace_back(e->d_name);
    }
    ::closedir(d);
    return out;
}

// The references' workers: like the scan's, one task arena that the car thread and the calling
// thread both run their folders in (two threads each with an implicit arena of its own could hold
// one thread more than the scan between them).
tbb::task_arena& reference_arena() {
    static tbb::task_arena arena;
    return arena;
}

// The parallel reference: the folders the scan lists, the files it reads, split the same way.
std::size_t parallel_reference(const fs::path& root) {
    const int content = ::open((root / "content").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (content < 0) return 0;
    std::atomic<std::size_t> total{0};
    auto over = [&](const char* kind, const std::function<std::size_t(int)>& each) {
        const int base = ::openat(content, kind, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (base < 0) return;
        const std::vector<std::string> folders = subdirs_at(content, kind);
        reference_arena().execute([&] {
            tbb::parallel_for(std::size_t{0}, folders.size(), [&](std::size_t i) {
                const int dir = ::openat(base, folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir < 0) return;
                total += each(dir);
                ::close(dir);
            });
        });
        ::close(base);
    };
    std::thread cars([&] {
        over("cars", [](int dir) {
            std::size_t n = read_at(dir, "ui/ui_car.json");
            for (const std::string& skin : subdirs_at(dir, "skins"))
                n += read_at(dir, ("skins/" + skin + "/ui_skin.json").c_str());
            return n;
        });
        total += read_at(content, "sfx/GUIDs.txt");
    });
    over("tracks", [](int dir) {
        std::size_t n = read_at(dir, "ui/ui_track.json");
        for (const std::string& layout : subdirs_at(dir, "ui"))
            n += read_at(dir, ("ui/" + layout + "/ui_track.json").c_str());
        return n;
    });
    cars.join();
    ::close(content);
    return total;
}

// A folder below an open one, listed at most once, for the case-insensitive look-up of a name
// that is not there as spelled (the scan finds content files in any letter case, as Windows does).
class Listed {
public:
    Listed(int at, std::string rel) : at_(at), rel_(std::move(rel)) {}
    Listed(const Listed&) = delete;
    Listed& operator=(const Listed&) = delete;

    // Whether `name` (one component) is there in some letter case and is no folder.
    bool has_file(const char* name) {
        if (!listed_) {
            struct stat st {};
            if (::fstatat(at_, path(name).c_str(), &st, 0) == 0) return !S_ISDIR(st.st_mode);
            if (errno != ENOENT) return false;
            list();
        }
        const Entry* e = find(name);
        return e && !e->second;
    }
    // The file `name` (in some letter case) read; 0 when it is missing.
    std::size_t read(const char* name) {
        if (!listed_) {
            const int fd = ::openat(at_, path(name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                const std::size_t n = read_fd(fd);
                ::close(fd);
                return n;
            }
            if (errno != ENOENT) return 0;
            list();
        }
        const Entry* e = find(name);
        return e && !e->second ? read_at(at_, path(e->first.c_str()).c_str()) : 0;
    }
    // The sub-folders, from the listing (made now when it was not).
    std::vector<std::string> subdirs() {
        if (!listed_) list();
        std::vector<std::string> out;
        for (const Entry& e : entries_)
            if (e.second) out.push_back(e.first);
        return out;
    }

private:
    using Entry = std::pair<std::string, bool>; // name, is a folder

    std::string path(const char* name) const { return rel_.empty() ? std::string(name) : rel_ + "/" + name; }
    const Entry* find(const char* name) const {
        for (const Entry& e : entries_)
            if (e.first == name) return &e;
        for (const Entry& e : entries_)
            if (::strcasecmp(e.first.c_str(), name) == 0) return &e;
        return nullptr;
    }
    void list() {
        listed_ = true;
        const int dir = ::openat(at_, rel_.empty() ? "." : rel_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return;
        alignas(dirent64) char buf[32768];
        for (ssize_t n; (n = ::getdents64(dir, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const dirent64*>(buf + at);
                at += e->d_reclen;
                if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
                entries_.emplace_back(e->d_name, e->d_type == DT_DIR);
            }
        ::close(dir);
    }

    int at_;
    std::string rel_;
    bool listed_ = false;
    std::vector<Entry> entries_;
};

// The parallel reference with the checks the catalogue requires beside the reads: each picture
// (badge, preview, livery, layout preview and outline) and each layout's models file is asked
// about with one fstatat, a name that is not there as spelled is looked for in its folder's
// listing (made once per folder), and layouts without their models file are not read. Same
// folders, workers and split as the parallel reference.
std::size_t checked_reference(const fs::path& root) {
    const int content = ::open((root / "content").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (content < 0) return 0;
    std::atomic<std::size_t> total{0};
    auto over = [&](const char* kind, const std::function<std::size_t(int)>& each) {
        const int base = ::openat(content, kind, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (base < 0) return;
        const std::vector<std::string> folders = subdirs_at(content, kind);
        reference_arena().execute([&] {
            tbb::parallel_for(std::size_t{0}, folders.size(), [&](std::size_t i) {
                const int dir = ::openat(base, folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir < 0) return;
                total += each(dir);
                ::close(dir);
            });
        });
        ::close(base);
    };
    std::thread cars([&] {
        over("cars", [](int dir) {
            Listed ui(dir, "ui");
            std::size_t n = ui.read("ui_car.json");
            n += ui.has_file("badge.png");
            for (const std::string& skin : subdirs_at(dir, "skins")) {
                Listed s(dir, "skins/" + skin);
                n += s.read("ui_skin.json");
                n += s.has_file("preview.jpg");
                n += s.has_file("livery.png");
            }
            return n;
        });
        total += read_at(content, "sfx/GUIDs.txt");
    });
    over("tracks", [](int dir) {
        Listed track(dir, "");
        Listed ui(dir, "ui");
        const std::vector<std::string> layouts = ui.subdirs(); // one listing answers the rest in ui
        std::size_t n = ui.read("ui_track.json");
        if (n) n += ui.has_file("preview.png") + ui.has_file("outline.png");
        for (const std::string& layout : layouts) {
            if (!track.has_file(("models_" + layout + ".ini").c_str())) continue;
            Listed l(dir, "ui/" + layout);
            const std::size_t got = l.read("ui_track.json");
            if (got) n += got + l.has_file("preview.png") + l.has_file("outline.png");
        }
        return n;
    });
    cars.join();
    ::close(content);
    return total;
}

// Drops every file and folder below `dir` from the page cache.
void drop_cache(const fs::path& dir) {
    std::error_code ec;
    auto drop = [](const fs::path& p) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    };
    drop(dir);
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) drop(it->path());
}

double time_ms(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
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
    const int cold_runs = arg_int(argc, argv, "--cold-runs", 5);
    const int threads = arg_int(argc, argv, "--threads", 0); // 0: the pool's default
    std::optional<tbb::global_control> limit;
    if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));

    // --root <folder>: scan an existing game folder instead of generating one.
    fs::path root;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--root") root = argv[i + 1];
    bool keep = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--keep") keep = true;
    const bool generated = root.empty();
    if (generated) {
        // Next to the build rather than in /tmp: the cold case needs a file system with a page
        // cache to drop (a tmpfs keeps everything in memory).
        const char* base = std::getenv("VYRE_BENCH_DIR");
        root = fs::path(base && *base ? base : fs::temp_directory_path().c_str()) /
               ("vyre-scan-bench-" + std::to_string(::getpid()));
        std::printf("generating %d cars x %d skins, %d tracks x %d layouts in %s\n", o.cars, o.skins_per_car, o.tracks,
                    o.layouts_per_track, root.c_str());
        if (auto r = vyre::tools::make_fake_game(root, o); !r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            return 1;
        }
        ::sync(); // written pages must be clean before they can be dropped
    }
    // --dump <file>: the scan's JSON answer written to a file (to compare two builds byte for byte).
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--dump") {
            const std::string text = ac::core::content_index_json(ac::core::scan_content(root));
            std::FILE* f = std::fopen(argv[i + 1], "wb");
            if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) return 1;
            std::printf("%zu bytes written to %s\n", text.size(), argv[i + 1]);
            std::error_code ec;
            if (generated && !keep) fs::remove_all(root, ec);
            return 0;
        }
    std::string only;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--only") only = argv[i + 1];
    if (!only.empty()) {
        std::size_t sink = 0;
        std::function<void()> one;
        if (only == "scan") one = [&] { sink += ac::core::content_index_json(ac::core::scan_content(root)).size(); };
        else if (only == "index") one = [&] { sink += ac::core::scan_content(root).cars.size(); }; // without the JSON answer
        else if (only == "parallel") one = [&] { sink += parallel_reference(root); };
        else if (only == "checked") one = [&] { sink += checked_reference(root); };
        else if (only == "sequential") one = [&, files = vyre::tools::description_files(root)] { sink += read_all(files); };
        else {
            std::fprintf(stderr, "--only takes scan, index, parallel, checked or sequential\n");
            return 2;
        }
        one();
        std::vector<double> t;
        for (int i = 0; i < runs; ++i) t.push_back(time_ms(one));
        std::sort(t.begin(), t.end());
        std::printf("%s: median of %d warm runs %.1f ms\n", only.c_str(), runs, t[t.size() / 2]);
        std::error_code ec;
        if (generated && !keep) fs::remove_all(root, ec);
        return sink == 0 ? 1 : 0;
    }

    const std::vector<fs::path> files = vyre::tools::description_files(root);

    // Warm the page cache and the pool once.
    const std::size_t bytes = read_all(files);
    const std::size_t parallel_bytes = parallel_reference(root);
    checked_reference(root);
    const ac::core::ContentIndex warm = ac::core::scan_content(root);
    std::printf("%zu description files, %zu bytes (parallel reference reads %zu); scan finds %zu cars, %zu tracks, "
                "%zu problems; %d workers\n",
                files.size(), bytes, parallel_bytes, warm.cars.size(), warm.tracks.size(), warm.problems.size(),
                tbb::this_task_arena::max_concurrency());

    std::size_t sink = 0;
    const auto seq = [&] { sink += read_all(files); };
    const auto par = [&] { sink += parallel_reference(root); };
    const auto checked = [&] { sink += checked_reference(root); };
    // The scan's time is the whole of it; the time of its JSON answer is kept beside it from the
    // same run, for the breakdown.
    std::vector<double> answer_ms[2]; // warm, cold
    int cold = 0;
    const auto scan = [&] {
        const ac::core::ContentIndex index = ac::core::scan_content(root);
        const auto t0 = Clock::now();
        sink += ac::core::content_index_json(index).size();
        answer_ms[cold].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    };

    struct Row {
        const char* what;
        double warm, cold;
    };
    // The four are timed in turn, each run by run, so a change in the machine's load meets all.
    // Each run starts with the next one in the list, so none always comes right after the same
    // other (whose workers, caches and memory it would meet as that one left them).
    constexpr int kWork = 4;
    std::vector<double> t[kWork][2];
    const std::function<void()> work[kWork] = {seq, par, checked, scan};
    for (int i = 0; i < std::max(runs, cold_runs); ++i)
        for (int step = 0; step < kWork; ++step) {
            const int k = (i + step) % kWork;
            if (i < runs) {
                cold = 0;
                t[k][0].push_back(time_ms(work[k]));
            }
            if (i < cold_runs) {
                cold = 1;
                drop_cache(root / "content");
                t[k][1].push_back(time_ms(work[k]));
            }
        }
    auto med = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const Row rows[4] = {{"sequential reference (one thread)", med(t[0][0]), med(t[0][1])},
                         {"parallel reference (same workers)", med(t[1][0]), med(t[1][1])},
                         {"parallel reference + required checks", med(t[2][0]), med(t[2][1])},
                         {"content scan with its JSON answer", med(t[3][0]), med(t[3][1])}};
    std::printf("medians of %d warm and %d cold runs          warm ms     cold ms\n", runs, cold_runs);
    for (const Row& r : rows) std::printf("  %-38s %10.1f  %10.1f\n", r.what, r.warm, r.cold);
    const Row& s = rows[3];
    std::printf("  ratio scan / sequential reference    %10.2f  %10.2f\n", s.warm / rows[0].warm, s.cold / rows[0].cold);
    std::printf("  ratio scan / parallel reference      %10.2f  %10.2f\n", s.warm / rows[1].warm, s.cold / rows[1].cold);
    std::printf("  ratio scan / reference with checks   %10.2f  %10.2f   (aims: warm 1.15, cold 1.10)\n",
                s.warm / rows[2].warm, s.cold / rows[2].cold);
    // The ratio of each run's scan to the reference run beside it, whose load it shared: steadier
    // on a busy machine than the ratio of the medians, whose runs met different loads.
    auto paired = [&](int ref, int c) {
        std::vector<double> r;
        for (std::size_t i = 0; i < t[3][c].size(); ++i) r.push_back(t[3][c][i] / t[ref][c][i]);
        return med(r);
    };
    std::printf("  median of the runs' own ratios       %10.2f  %10.2f   (scan / reference with checks)\n",
                paired(2, 0), paired(2, 1));
    std::printf("  breakdown: the JSON answer (medians) %.1f ms warm, %.1f ms cold\n", med(answer_ms[0]),
                med(answer_ms[1]));

    std::error_code ec;
    if (generated && !keep) fs::remove_all(root, ec);
    return sink == 0 ? 1 : 0;
}
