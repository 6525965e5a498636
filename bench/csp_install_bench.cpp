// The install of one Custom Shaders Patch archive into an extension folder (the benchmark's
// subject; bench/csp_install.sh times it). "fresh" installs without a previous log, writing every
// file, and saves the log it made; "trusted" installs the same archive again over that install
// with its log, so every entry is looked up among the logged files and none is rewritten.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ac/install/csp/archive_install.hpp"

namespace fs = std::filesystem;
using namespace ac::install::csp;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: csp_install_bench fresh|trusted ARCHIVE EXTENSION-FOLDER LOG\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    auto zip = open_csp_zip(argv[2]);
    if (!zip) {
        std::fprintf(stderr, "%s\n", fmt_csp_error(zip.error()).c_str());
        return 1;
    }
    InstalledLogSection old;
    if (mode == "trusted") {
        std::ifstream in(argv[4], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = parse_installed_log_text(text.str());
        if (!parsed) return 1;
        old = std::move(parsed->main);
    }
    std::string log = format_installed_log("bench", 1, {}, std::nullopt, {});
    InstallProgress progress{0, zip->directory().entries.size(), {}};
    auto done = install_csp_archive(argv[3], *zip, kMainPackage, old, log, progress);
    if (!done) {
        std::fprintf(stderr, "%s\n", fmt_csp_error(done.error()).c_str());
        return 1;
    }
    if (mode == "fresh") std::ofstream(argv[4], std::ios::binary) << log;
    std::fprintf(stderr, "%zu entries, %zu logged before\n", zip->directory().entries.size(), old.files.size());
    return 0;
}
