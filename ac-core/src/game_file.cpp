/*
 * Finds the entry a path means when its spelling may differ in ASCII case. A path that exists as
 * given comes back after one check; otherwise its last components are resolved from the outermost
 * inward, each inside the folder found before it. A path is returned even when nothing matches, so
 * callers test it themselves.
 */
#include "ac/core/game_file.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "vyre/platform/text.hpp"

namespace ac::core {

namespace fs = std::filesystem;

namespace {

// Bytes outside A to Z are compared unchanged, so accented letters in UTF-8 must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool exists_no_throw(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

} // namespace

fs::path find_game_file(const fs::path& path) {
    if (exists_no_throw(path)) return path;
    // Walk the last components, keeping an exact match and otherwise taking the first entry of
    // the folder whose name matches without regard to ASCII case.
    std::vector<fs::path> tail;
    fs::path base = path;
    // Three components at most: for /g/cars/Abc/UI/x.json the tail holds x.json, UI, Abc, and the
    // base /g/cars is taken as spelled.
    for (int i = 0; i < 3 && base.has_relative_path() && base.has_filename(); ++i) {
        tail.push_back(base.filename());
        base = base.parent_path();
    }
    fs::path current = base;
    bool found_all = true;
    for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
        fs::path exact = current / *it;
        // Below a missing component the rest is appended as given, without asking the disk.
        if (!found_all || exists_no_throw(exact)) {
            current = std::move(exact);
            continue;
        }
        std::error_code ec;
        fs::directory_iterator dir(current, ec);
        std::optional<fs::path> match;
        const std::string wanted = vyre::platform::path_utf8(*it);
        // A folder that cannot be opened sets ec, which skips the loop and leaves the component
        // missing.
        for (; !ec && dir != fs::directory_iterator(); dir.increment(ec)) {
            const std::string name = vyre::platform::path_utf8(dir->path().filename());
            if (ascii_iequal(name, wanted)) {
                match = dir->path();
                break;
            }
        }
        if (match) {
            current = std::move(*match);
        } else {
            current = std::move(exact);
            found_all = false;
        }
    }
    return current;
}

} // namespace ac::core
