// extract SOURCE DEST: unpacks one archive the way a mod scan does, printing its progress.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "ac/install/extract.hpp"
#include "modes.hpp"
#include "vyre/platform/text.hpp"

namespace vyre::devhost {

int extract_main(int argc, char** argv) {
    // The caller has already dropped the program and mode names, so argv[0] is SOURCE and argv[1]
    // is DEST.
    if (argc != 2) {
        std::fputs("usage: vyre-devhost extract SOURCE DEST\n", stderr);
        return 2;
    }
    const std::filesystem::path source = argv[0];
    const std::filesystem::path dest = argv[1];
    auto print = [](const ac::install::ModProgress& p) {
        nlohmann::json payload = {{"stage", p.stage}, {"source", p.source}, {"done", p.done}, {"total", p.total}};
        // By default dump throws on a string that is not valid UTF-8. The replace handler writes
        // U+FFFD instead, so an oddly named source cannot end the run, and the indent of -1 keeps
        // each report on one line.
        std::cout << nlohmann::json{{"event", "mod-progress"}, {"payload", payload}}.dump(-1, ' ', false,
                                                                                        nlohmann::json::error_handler_t::replace)
                  << '\n';
    };
    auto done = ac::install::extract_archive(source, dest,
                                             ac::install::report_progress(vyre::platform::path_utf8(source.filename()), print));
    if (done) {
        std::cout << R"({"ok":null})" << '\n';
        return 0;
    }
    // The error text gets the same handling, since a message may also carry bytes that are not
    // UTF-8.
    std::cout << nlohmann::json{{"error", ac::install::fmt_install_error(done.error())}}.dump(
                     -1, ' ', false, nlohmann::json::error_handler_t::replace)
              << '\n';
    return 1;
}

} // namespace vyre::devhost
