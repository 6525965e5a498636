// A mod scan of one archive followed by the installation of every item found, into a fresh game
// folder (the benchmark's subject; bench/mod_install.sh times it beside bsdtar).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ac/install/install.hpp"
#include "ac/install/scan.hpp"

namespace fs = std::filesystem;
using namespace ac::install;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: mod_install_bench ARCHIVE GAME-FOLDER\n", stderr);
        return 2;
    }
    const fs::path game = argv[2];
    fs::create_directories(game / "content" / "cars");
    fs::create_directories(game / "apps");
    std::ofstream(game / "acs.exe") << "MZ";
    auto scan = scan_mod_sources(game, "1", {argv[1]}, {});
    for (const auto& w : scan.warnings) std::fprintf(stderr, "%s\n", w.c_str());
    std::vector<ModChoice> choices;
    for (const auto& it : scan.items) choices.push_back({it.index, ModAction::Install});
    auto results = install_mod_items(game, scan.items, scan.staging_folder, choices, {});
    std::size_t ok = 0;
    for (const auto& r : results) ok += !r.message;
    std::fprintf(stderr, "%zu of %zu items installed\n", ok, scan.items.size());
    return ok == scan.items.size() && ok > 0 ? 0 : 1;
}
