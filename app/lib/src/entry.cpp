/*
 * Moves an old data folder to its current name, then either serves MCP over standard input and
 * output or opens the window. The move comes first, before either mode runs. The crash hook is
 * installed for the window mode only.
 */
#include "app/entry.hpp"

#include <cstring>
#include <filesystem>

#include "app/crash_log.hpp"
#include "app/mcp_stdio.hpp"
#include "app/version.hpp"
#include "vyre/platform/paths.hpp"

namespace app {
namespace fs = std::filesystem;

namespace {
constexpr const char* kOldIdentifier = "dev.marrowglintex.app";
} // namespace

// Starts after the program name and accepts only the exact text.
bool has_mcp_switch(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--mcp") == 0) return true;
    return false;
}

void migrate_data_folders() {
    for (auto base : {vyre::platform::roaming_app_data_dir(), vyre::platform::local_app_data_dir()}) {
        if (!base) continue;
        const fs::path now = *base / std::string(kIdentifier);
        const fs::path old = *base / kOldIdentifier;
        std::error_code ec;
        auto st = fs::symlink_status(now, ec);
        if (!ec && fs::exists(st)) continue; // the current folder (or anything by its name) is there: never overwritten
        // The status is taken without following links, so a symbolic link by the old name is left
        // alone.
        if (!fs::is_directory(fs::symlink_status(old, ec))) continue;
        fs::rename(old, now, ec); // a failure is ignored
    }
}

int app_main(int argc, char** argv, const WindowMode& window_mode) {
    migrate_data_folders();
    if (has_mcp_switch(argc, argv)) {
        serve_mcp_stdio();
        return 0;
    }
    install_crash_hook();
    return window_mode(argc, argv);
}

} // namespace app
