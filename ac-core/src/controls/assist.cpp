/*
 * Installs the keyboard-assist app under the game root and gives its keys entries in the player's
 * controls file. The two jobs are independent: install_assist_app touches only the app's own
 * folder, while ensure_assist_key_bindings touches only controls.ini and its backup. Both look at
 * what is there first and write what differs or is missing, except for settings.json, which is
 * rewritten whenever the install gets that far.
 */
#include "ac/core/controls/assist.hpp"

#include <cstdio>
#include <set>

#include "ac/core/backups.hpp"
#include "ac/core/controls/conflicts.hpp"
#include "ac/core/controls/reader.hpp"
#include "ac/core/csp/modules.hpp"
#include "ac/core/ini.hpp"
#include "vyre/platform/fs.hpp"

namespace ac::core::controls {

namespace fs = std::filesystem;

fs::path assist_app_dir(const fs::path& root) {
    return root / "apps" / "lua" / "vyre_assist";
}

std::expected<void, std::string> install_assist_app(const fs::path& root, bool enabled) {
    // When csp_installed says no, the result is success and no folder is made.
    if (!csp_installed(root))
        return {};
    const fs::path dir = assist_app_dir(root);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(vyre::platform::os_error_text(ec));
    const std::pair<const char*, std::string_view> files[] = {{"manifest.ini", assist_manifest()},
                                                              {"vyre_assist.lua", assist_script()},
                                                              {"icon.png", assist_icon_png()}};
    for (const auto& [name, bytes] : files) {
        auto there = vyre::platform::read_file(dir / name);
        if (there && *there == bytes)
            continue;
        if (auto w = vyre::platform::write_file_atomic(dir / name, bytes); !w)
            return std::unexpected(w.error());
    }
    return vyre::platform::write_file_atomic(dir / "settings.json",
                                             enabled ? R"({"helpers":true})" : R"({"helpers":false})");
}

std::expected<bool, CoreError> ensure_assist_key_bindings(const EditPaths& paths) {
    const fs::path ini = controls_ini_path(paths.docs);
    auto doc = read_ini(ini);
    if (!doc)
        return std::unexpected(doc.error());
    // A default key the player already drives with (GEARUP on Space, as many wheel presets have
    // it) would do two things at once: that assist is added unbound instead, for the player to
    // bind, and the game keeps it unbound rather than falling back to the app's default.
    const std::set<std::uint32_t> taken = plain_driving_keys(*doc);
    bool added = false;
    for (const auto& b : kAssistBindings) {
        // A section that exists stays as it is, even one the player left unbound, so a second run
        // adds nothing and returns false.
        if (ini_section(*doc, b.section))
            continue;
        IniSection s;
        ini_set_string(s, "JOY", "-1");
        // Eight bytes hold 0x, up to five hex digits and the terminator; Space, 32, becomes 0x20.
        char key[8];
        if (taken.contains(b.key))
            std::snprintf(key, sizeof key, "-1");
        else
            std::snprintf(key, sizeof key, "0x%X", static_cast<unsigned>(b.key));
        ini_set_string(s, "KEY", key);
        ini_set_string(s, "KEY_MODIFICATOR", "");
        ini_set_string(s, "BUTTON", "-1");
        ini_set_string(s, "BUTTON_MODIFICATOR", "-1");
        ini_insert_section(*doc, b.section, std::move(s));
        added = true;
    }
    if (!added)
        return false;
    // The backup comes before the write, so a failed backup leaves controls.ini as it was.
    if (auto backed = backup_file_once(paths.backups, ini, "doc_controls.ini"); !backed)
        return std::unexpected(backed.error());
    if (auto w = write_ini(*doc, ini); !w)
        return std::unexpected(w.error());
    return true;
}

} // namespace ac::core::controls
