#include "ac/core/backups.hpp"

#include "ac/core/game_file.hpp"
#include "ac/core/ini.hpp"
#include "vyre/platform/fs.hpp"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace ac::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIni = ".ini";
constexpr std::string_view kAbsent = ".ini.absent";

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    auto type = fs::symlink_status(p, ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

fs::path marker_for(const fs::path& backups_dir, std::string_view backup_name) {
    return backups_dir / fs::path(backup_name).replace_extension("ini.absent");
}

// Copies `from` over `to` through an atomic replace, so a crash never leaves a torn file. Only what
// an INI file may be: a larger backup is refused before it is read.
std::expected<void, std::string> copy_whole(const fs::path& from, const fs::path& to) {
    auto bytes = vyre::platform::read_file(from, max_ini_bytes);
    if (!bytes)
        return std::unexpected(bytes.error());
    return vyre::platform::write_file_atomic(to, *bytes);
}

// Deletes a game file marked absent; a file already gone is fine.
std::expected<void, CoreError> delete_game_file(const fs::path& file) {
    std::error_code ec;
    auto st = fs::symlink_status(file, ec);
    if (st.type() == fs::file_type::not_found)
        return {};
    if (ec)
        return std::unexpected(CoreError::io(file, ec));
    // Only files are deleted: a folder in its place is not ours to remove.
    if (st.type() == fs::file_type::directory)
        return std::unexpected(CoreError::io_errno(file, EISDIR));
    if (!fs::remove(file, ec) && ec && ec != std::errc::no_such_file_or_directory &&
        ec != std::errc::not_a_directory)
        return std::unexpected(CoreError::io(file, ec));
    return {};
}

} // namespace

std::expected<void, CoreError> backup_file_once(const fs::path& backups_dir, const fs::path& game_file,
                                                std::string_view backup_name) {
    const fs::path copy = backups_dir / backup_name;
    // Names are matched without regard to letter case, as the game's own folders match them: two
    // spellings of one game file share one backup, taken before the first change.
    if (entry_exists(find_game_file(copy)) || entry_exists(find_game_file(marker_for(backups_dir, backup_name))))
        return {};

    std::error_code ec;
    fs::create_directories(backups_dir, ec);
    if (ec)
        return std::unexpected(CoreError::io(backups_dir, ec));

    // The marker only for a file that is truly not there: anything unclear (no permission, an I/O
    // error, a link to nowhere, a pipe or folder in the file's place) refuses the change, since a
    // marker would have restore delete whatever the player has there.
    auto st = fs::symlink_status(game_file, ec);
    if (st.type() == fs::file_type::not_found && (!ec || ec == std::errc::no_such_file_or_directory)) {
        if (auto r = vyre::platform::write_file_atomic(marker_for(backups_dir, backup_name), ""); !r)
            return std::unexpected(CoreError::io(copy, r.error()));
        return {};
    }
    if (ec)
        return std::unexpected(CoreError::io(game_file, ec));
    if (st.type() == fs::file_type::symlink) {
        st = fs::status(game_file, ec);
        if (st.type() == fs::file_type::not_found)
            return std::unexpected(CoreError::io(game_file, "the link points to a file that does not exist"));
        if (ec)
            return std::unexpected(CoreError::io(game_file, ec));
    }
    if (st.type() == fs::file_type::directory)
        return std::unexpected(CoreError::io_errno(game_file, EISDIR));
    if (st.type() != fs::file_type::regular)
        return std::unexpected(CoreError::io(game_file, "not a regular file"));

    // The cap of the INI reader, checked before anything is copied: a file the reader refuses is
    // never changed, so it needs no backup, and a huge one is never read whole.
    auto bytes = vyre::platform::read_file(game_file, max_ini_bytes);
    if (!bytes)
        return std::unexpected(CoreError::io(game_file, bytes.error()));
    if (auto r = vyre::platform::write_file_atomic(copy, *bytes); !r)
        return std::unexpected(CoreError::io(copy, r.error()));
    auto perms = st.permissions();
    fs::permissions(copy, perms, ec);
    return {};
}

std::expected<std::size_t, CoreError> restore_backups(const EditPaths& paths) {
    // The names first, in the order the folder lists them, so that deleting does not disturb the
    // listing.
    std::vector<fs::path> entries;
    std::error_code ec;
    fs::directory_iterator it(paths.backups, ec);
    if (ec)
        return 0;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());

    std::size_t count = 0;
    for (const fs::path& backup : entries) {
        const std::string name = backup.filename().string();
        if (name.size() >= kAbsent.size() && name.ends_with(kAbsent)) {
            std::string copy_name = name.substr(0, name.size() - kAbsent.size()) + std::string(kIni);
            auto target = backup_target_path(paths, copy_name);
            if (!target)
                continue;
            *target = find_game_file(*target);
            if (auto r = delete_game_file(*target); !r)
                return std::unexpected(r.error());
            std::error_code ignored;
            fs::remove(backup, ignored);
            ++count;
        } else if (name.size() >= kIni.size() && name.ends_with(kIni)) {
            auto target = backup_target_path(paths, name);
            if (!target)
                continue;
            *target = find_game_file(*target);
            if (auto r = copy_whole(backup, *target); !r)
                return std::unexpected(CoreError::io(*target, r.error()));
            std::error_code ignored;
            fs::remove(backup, ignored);
            ++count;
        }
    }
    return count;
}

std::optional<fs::path> backup_target_path(const EditPaths& paths, std::string_view name) {
    if (name.size() < 8 || !name.ends_with(kIni))
        return std::nullopt;
    const std::string_view prefix = name.substr(0, 4);
    const std::string middle(name.substr(4, name.size() - 4 - kIni.size()));
    if (prefix == "doc_")
        return paths.docs / "cfg" / (middle + std::string(kIni));
    if (prefix == "sys_")
        return paths.root / "system" / "cfg" / (middle + std::string(kIni));
    if (prefix == "csp_")
        return csp_user_ini_path(paths.docs / "cfg", middle);
    return std::nullopt;
}

fs::path csp_user_ini_path(const fs::path& cfg_dir, std::string_view module) {
    return cfg_dir / "extension" / (std::string(module) + std::string(kIni));
}

} // namespace ac::core
