// The window process in the installer's tests, built under the program's file name in a folder of
// its own: assistant processes serve only while mcp.json names a live process of that name.
//   hold                   writes mcp.json (`enabled`, this process), prints "ready" and waits for
//                          the end of its input, then writes mcp.json closed and ends
//   update PACKAGE URL     as the window process that installs an update: like hold, but at the
//                          end of its input it hands the verified package (as if downloaded from
//                          URL) to the self-update's Windows form, which starts it in passive mode
//                          and ends this process with exit code 0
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
    if (mode == "update" && argc == 4) {
        if (!hold()) return 1;
        auto bytes = vyre::platform::read_file(fs::u8path(argv[2]));
        if (!bytes) {
            std::fprintf(stderr, "%s\n", bytes.error().c_str());
            return 1;
        }
        app::update::Release release;
        release.url = argv[3];
        app::update::InstallTarget target = app::update::running_program_target();
        target.close_assistant_switch = [] { write_gate(false); };
        auto done = app::update::install_release(release, *bytes, target);
        std::fprintf(stderr, "%s\n", done ? "the program did not end" : done.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "usage: hold | update PACKAGE URL\n");
    return 2;
}
