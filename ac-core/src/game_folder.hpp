#pragma once
// A folder of the game's content, asked about through an open folder descriptor.
//
// Every answer is the one the path-based helpers give (find_game_file, is_file, list_subdirs,
// dir_is_empty, read_json_lenient) for path() / name, but it is asked relative to an open
// ancestor (one lookup of one or a few components) instead of by a walk of the whole path, and
// the folder is listed only when a name is not there as spelled or its sub-folders are wanted.
// Names are matched as find_game_file matches a last component: the exact spelling when it
// exists, else the first entry of the listing whose name matches without regard to ASCII case,
// else the spelling as given (missing). Where the descriptor cannot answer (a folder that cannot
// be opened or listed, a file where a folder should be) the path-based helpers answer.
//
// Once a folder has been listed, later questions about the names in it are answered from that
// listing (nothing is cached beyond the one folder object).
//
// A folder made by sub() or child() asks through its parent's descriptor: the parent stays in
// place (not moved, not destroyed) while it is used. One thread at a time uses a GameFolder; the
// children of one that has been listed may be made and used on several threads at once.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ac/core/content_readers.hpp"
#include "ac/core/error.hpp"
#include "ac/core/json.hpp"
#include "description.hpp"
#include "vyre/platform/folder.hpp"

namespace ac::core::detail {

class GameFolder {
public:
    using Name = vyre::platform::Folder::Name;

    // The folder at `path`, which must be spelled as it exists (find_game_file's answer or a
    // listing's name) for the answers to match the path-based ones.
    explicit GameFolder(const std::filesystem::path& path);
    GameFolder(GameFolder&&) noexcept = default;
    GameFolder& operator=(GameFolder&&) noexcept = default;

    std::filesystem::path path() const { return std::filesystem::path(full_path()); }
    // The last component of path().
    const Name& name() const { return name_; }

    // find_game_file(path() / name).
    std::filesystem::path find(const Name& name) const;
    // find(name) when is_file(find(name)): there and not a folder, links followed.
    std::optional<std::filesystem::path> file(const Name& name) const;
    // file(name) as text (UTF-8 on Windows; the name's bytes on Linux).
    std::optional<std::string> file_text(const Name& name) const;
    bool has_file(const Name& name) const;
    // Whether find(name) is a folder, links followed.
    bool has_folder(const Name& name) const;
    // The folder find(name).
    GameFolder sub(const Name& name) const;
    // The folder `name`, a name of subdir_names() or one known to be spelled as it exists
    // (nothing is asked).
    GameFolder child(const Name& name) const;
    // Whether the folder can be listed (it exists, links followed, and is a folder one may read).
    bool listable() const;
    // The names of list_subdirs(path()), in its order.
    std::vector<Name> subdir_names() const;
    // dir_is_empty(path()).
    bool empty() const;
    // read_json_lenient(find(name)).
    std::expected<json, CoreError> read_json(const Name& name) const;
    // The same, kept to the schema's members (description.hpp) and read into `out`; false on
    // failure, with read_json's error in `error` when one is wanted. `waited`, when given, tells
    // whether the file was not in memory and had to be read from the disk.
    bool read_description(const Name& name, const DescriptionSchema& schema, Description& out,
                          CoreError* error = nullptr, bool* waited = nullptr) const;
    // Asks for the file `name` (or a relative path below the folder, spelled as it exists) to be
    // read into memory in the background, for a read_description soon after; a hint only.
    void prefetch(const Name& name) const;

    // The same for a name the code spells in ASCII ("ui_car.json").
    std::filesystem::path find(const char* name) const { return find(spelled(name)); }
    std::optional<std::filesystem::path> file(const char* name) const { return file(spelled(name)); }
    std::optional<std::string> file_text(const char* name) const { return file_text(spelled(name)); }
    bool has_file(const char* name) const { return has_file(spelled(name)); }
    bool has_folder(const char* name) const { return has_folder(spelled(name)); }
    GameFolder sub(const char* name) const { return sub(spelled(name)); }
    GameFolder child(const char* name) const { return child(spelled(name)); }
    bool read_description(const char* name, const DescriptionSchema& schema, Description& out,
                          CoreError* error = nullptr, bool* waited = nullptr) const {
        return read_description(spelled(name), schema, out, error, waited);
    }
    std::expected<json, CoreError> read_json(const char* name) const { return read_json(spelled(name)); }

private:
    using Folder = vyre::platform::Folder;
    using Entry = Folder::Entry;

    // What find_game_file finds for a name: its spelling, and what the entry is when it exists.
    struct Found {
        Name name;
        bool exists = false;
        Folder::Kind kind = Folder::Kind::unknown; // of the entry itself (a link is `link`)
    };

    // A folder below `parent`, whose path is the parent's and its name (made when asked for).
    GameFolder(const GameFolder* parent, Name name, const Folder* base, Name rel);
    // The descriptor to ask through and the name of `name` below it; none: ask by path.
    const Folder* through(const Name& name, Name& rel) const;
    // The listing, read on first use; none when it cannot be read.
    const std::vector<Entry>* entries() const;
    // find_game_file's pick for `name`; none when only the path-based helpers can tell.
    std::optional<Found> resolve(const Name& name) const;
    // The same for a name known not to be there as spelled: only the listing can find it.
    std::optional<Found> resolve_missing(const Name& name) const;
    // The pick from the listing made already.
    Found from_listing(const Name& name) const;
    // Where read_text read from: a name in this folder as spelled there, or a path.
    struct ReadFrom {
        Name spelled;
        bool by_path = false;
        std::filesystem::path path;
    };
    // The decoded text of find(name), valid until the next description is read on this thread;
    // none on failure, described in `error` when one is wanted.
    std::optional<std::string_view> read_text(const Name& name, ReadFrom& from, CoreError* error, bool* waited) const;
    std::filesystem::path read_path(const ReadFrom& from) const;
    // Whether what was found is there and not a folder / is a folder, links followed.
    bool found_is_file(const Found& f) const;
    bool found_is_folder(const Found& f) const;
    Name joined(const Name& name) const; // the folder's path + '/' + name
    Name full_path() const;
    std::size_t path_size() const;
    void append_path(Name& out) const;
    static Name spelled(const char* ascii);

    Name path_;                      // the folder's path, as text; empty below a parent
    Name name_;
    const GameFolder* parent_ = nullptr; // the folder this one is below, when made by sub() or child()
    const Folder* base_ = nullptr;   // an open ancestor the folder is asked through
    Name rel_;                       // the folder below base_
    mutable Folder own_;             // the folder itself, opened to be listed
    mutable std::optional<std::vector<Entry>> entries_;
    mutable bool listed_ = false;
};

// A name as text: UTF-8, whatever is not valid replaced by U+FFFD.
std::string name_text(const GameFolder::Name& name);
// Whether the name is valid text as it stands (a Linux name is bytes, not always UTF-8).
bool name_is_text(const GameFolder::Name& name);

} // namespace ac::core::detail
