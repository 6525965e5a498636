#pragma once
// A folder of the game's content held open while the scan asks about the names in it.
//
// Every answer is the one the path-based helpers give (find_game_file, is_file, list_subdirs,
// dir_is_empty, read_json_lenient) for path() / name, but comes from one listing of the folder and
// lookups relative to it instead of a walk of the whole path per question. Names are matched as
// find_game_file matches a last component: the exact spelling when the folder holds it, else the
// first entry of the listing whose name matches without regard to ASCII case, else the spelling
// as given (missing). A folder that cannot be opened or listed (missing, a file, unreadable)
// answers through the path-based helpers themselves.
//
// One thread at a time uses a GameFolder.
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "ac/core/content_readers.hpp"
#include "ac/core/error.hpp"
#include "ac/core/json.hpp"
#include "vyre/platform/folder.hpp"

namespace ac::core::detail {

class GameFolder {
public:
    using Name = vyre::platform::Folder::Name;

    // The folder at `path`, which must be spelled as it exists (find_game_file's answer or a
    // listing's name) for the answers to match the path-based ones.
    explicit GameFolder(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // find_game_file(path() / name).
    std::filesystem::path find(const Name& name) const;
    // find(name) when is_file(find(name)): there and not a folder, links followed.
    std::optional<std::filesystem::path> file(const Name& name) const;
    bool has_file(const Name& name) const;
    // Whether find(name) is a folder, links followed.
    bool has_folder(const Name& name) const;
    // The folder find(name).
    GameFolder sub(const Name& name) const;
    // The folder `name`, a name of subdir_names() (spelled as listed: no lookup). Safe to call
    // from several threads at once once subdir_names() has been called.
    GameFolder child(const Name& name) const;
    // The names of list_subdirs(path()), in its order.
    std::vector<Name> subdir_names() const;
    // dir_is_empty(path()).
    bool empty() const;
    // read_json_lenient(find(name)).
    std::expected<json, CoreError> read_json(const Name& name) const;

private:
    using Entry = vyre::platform::Folder::Entry;
    GameFolder(std::filesystem::path path, vyre::platform::Folder folder);
    // The listing, read on first use; none when the folder is not open or cannot be listed (the
    // path-based answers then).
    const std::vector<Entry>* entries() const;
    // The entry find_game_file picks for `name`; none when it finds nothing.
    const Entry* lookup(const Name& name) const;
    // Whether the entry is there and not a folder / is a folder, links followed.
    bool entry_is_file(const Entry& e) const;
    bool entry_is_folder(const Entry& e) const;

    std::filesystem::path path_;
    vyre::platform::Folder folder_;
    mutable std::optional<std::vector<Entry>> entries_;
    mutable bool listed_ = false;
};

} // namespace ac::core::detail
