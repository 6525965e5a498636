// Unpacks one archive with extract_archive (the benchmark's subject; bench/extract.sh times it
// beside bsdtar and 7zz).
#include <cstdio>

#include "ac/install/extract.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: extract_bench SOURCE DEST\n", stderr);
        return 2;
    }
    std::uint64_t reports = 0;
    auto done = ac::install::extract_archive(argv[1], argv[2], [&](const ac::install::ModProgress&) { ++reports; });
    if (!done) {
        std::fprintf(stderr, "%s\n", ac::install::fmt_install_error(done.error()).c_str());
        return 1;
    }
    return reports > 0 ? 0 : 1;
}
