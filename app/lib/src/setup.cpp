#include "app/setup.hpp"

#include <filesystem>

#include "ac/core/root.hpp"
#include "app/settings.hpp"
#include "vyre/platform/text.hpp"

namespace app {
namespace fs = std::filesystem;

namespace {
template <class Fn>
void absorb(Fn&& fn) {
    try {
        fn();
    } catch (...) {
        // A feature's start-up step never stops the program from starting.
    }
}
} // namespace

void setup_app(Context& ctx, std::span<const FeatureSetup> features) {
    Settings settings = load_settings();

    std::optional<fs::path> root;
    if (settings.ac_root && ac::core::validate_game_root(*settings.ac_root)) {
        root = settings.ac_root;
    } else if (auto found = ac::core::detect_game_root()) {
        settings.ac_root = *found;
        (void)save_settings(settings); // a failure is not reported
        root = found;
    } else {
        root = settings.ac_root; // kept as configured, even though it did not validate
    }

    if (root) {
        const fs::path canonical = ac::core::normalize_root(*root);
        ctx.window.allow_asset_dir(vyre::platform::path_utf8(canonical));
        // Staging folders of installations that were interrupted.
        for (const char* staging : {".vizido-staging", ".marrowglintex-staging"}) {
            std::error_code ec;
            fs::remove_all(canonical / "content" / staging, ec);
        }
        for (const FeatureSetup& f : features)
            if (f.with_game_folder) absorb([&] { f.with_game_folder(ctx, canonical); });
        settings.ac_root = canonical; // in memory only
    }

    ctx.state.settings.set(settings);
    for (const FeatureSetup& f : features)
        if (f.start) absorb([&] { f.start(ctx); });
    write_mcp_gate(false);
    ctx.window.recreate_main_window();
}

void on_app_exit() { write_mcp_gate(false); }

} // namespace app
