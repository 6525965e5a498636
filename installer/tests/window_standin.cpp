// The window process in the installer's tests, built under the program's file name in a folder of
// its own: assistant processes serve only while mcp.json names a live process of that name.
//   hold                   writes mcp.json (`enabled`, this process), prints "ready" and waits for
//                          the end of its input, then writes mcp.json closed and ends
//   update MANIFEST-URL PUBLIC-KEY-FILE VERSION
//                          the window process that installs an update: like hold, but at the end of
//                          its input it runs the program's self-update as running VERSION and
//                          trusting that key: the manifest fetched, the package downloaded (its
//                          progress printed as "progress <fraction>") and checked, then started in
//                          passive mode by the self-update's Windows form, which ends this process
//                          with exit code 0. A refused update is printed and ends it with 1.
#include <cstdio>
#include <iostream>
#include <string>

#include "app/update/update.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/process.hpp"

namespace fs = std::filesystem;

namespace {

bool write_gate(bool enabled) {
    auto base = vyre::platform::roaming_app_data_dir();
    if (!base) return false;
    const fs::path dir = *base / "com.vyre.ridiradaduvode";
    fs::create_directories(dir);
    const std::string text = std::string("{\"enabled\":") + (enabled ? "true" : "false") +
                             ",\"gui_pid\":" + std::to_string(vyre::platform::current_pid()) + "}";
    return vyre::platform::write_file_atomic(dir / "mcp.json", text).has_value();
}

// Opens the switch, says so, and waits for the end of the input.
bool hold() {
    if (!write_gate(true)) return false;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string rest;
    while (std::getline(std::cin, rest)) {
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 2) return hold() && write_gate(false) ? 0 : 1;
    if (mode == "update" && argc == 5) {
        if (!hold()) return 1;
        auto pubkey = vyre::platform::read_file(fs::u8path(argv[3]));
        if (!pubkey) {
            std::fprintf(stderr, "%s\n", pubkey.error().c_str());
            return 1;
        }
        app::update::UpdaterConfig config{.endpoint = argv[2],
                                          .pubkey = *pubkey,
                                          .current_version = argv[4],
                                          .platform_key = "windows-x86_64"};
        app::update::InstallTarget target = app::update::running_program_target();
        target.close_assistant_switch = [] { write_gate(false); };
        const app::EventFn progress = [](std::string_view event, const app::Json& payload) {
            if (event == app::update::kProgressEvent && payload.is_number())
                std::printf("progress %g\n", payload.get<double>());
        };
        auto done = app::update::update_install(config, progress, target);
        // The install ends this process; an answer means it did not happen.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", done ? "the program did not end" : done.error().c_str());
        // The switch stays as a refused update leaves it: closed once the window ends.
        write_gate(false);
        return 1;
    }
    std::fprintf(stderr, "usage: hold | update MANIFEST-URL PUBLIC-KEY-FILE VERSION\n");
    return 2;
}
