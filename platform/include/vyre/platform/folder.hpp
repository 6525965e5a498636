#pragma once
// A folder held open, so that the names in it are listed, asked about and read relative to it
// rather than by walking the whole path from the root for every question (a content scan asks a
// handful of them in each of tens of thousands of folders). A name may also be a relative path
// ("skins/red/ui_skin.json") below the folder. Several threads may ask and read through one Folder
// at once; list() is for one thread at a time.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vyre::platform {

class Folder {
public:
    using Name = std::filesystem::path::string_type;

    // What an entry is. A listing does not always know (`unknown`): ask kind_of then.
    enum class Kind : unsigned char { unknown, file, folder, link, other };

    struct Entry {
        Name name;
        Kind kind; // as the listing tells it; a link is `link`, whatever it points to
    };

    Folder() noexcept = default; // not open
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    // Opens the folder at `path` (links followed). Not open when it is missing, not a folder or
    // cannot be read.
    static Folder open(const std::filesystem::path& path);
    // Opens the folder `name` below this one, the same way; not open when this one is not.
    Folder open_sub(const Name& name) const;

    bool is_open() const noexcept;

    // The entries in the order the system lists them, without "." and "..". None when the folder
    // is not open or cannot be listed.
    std::optional<std::vector<Entry>> list() const;

    // What `name` is: the entry itself (`follow` false: a link is `link`) or what it points to.
    // The system's error when it is missing (no_such_file_or_directory) or cannot be asked about;
    // bad_file_descriptor when this folder is not open.
    std::expected<Kind, std::error_code> kind_of(const Name& name, bool follow) const;

    // read_file (fs.hpp) of the file `name` below this folder, with its refusals and error texts.
    // `missing`, when given, is set to whether the failure was that no such file exists. `waited`,
    // when given, is set to whether the file's content was not in memory, so that reading it had
    // to wait for the disk (where the system cannot tell: false).
    std::expected<std::string, std::string> read_file(const Name& name, std::size_t max_bytes,
                                                      bool* missing = nullptr, bool* waited = nullptr) const;
    // The same into `out`, whose content is replaced and whose storage is reused (a reader of many
    // small files keeps one buffer); on failure `out` holds nothing of use.
    std::expected<void, std::string> read_file_into(const Name& name, std::size_t max_bytes, std::string& out,
                                                    bool* missing = nullptr, bool* waited = nullptr) const;

    // Asks the system to start reading the file `name` into memory and returns at once, so that
    // a later read_file need not wait for the disk: a hint, for reads that would otherwise wait
    // one after the other. False when it was not given: the file cannot be opened, or the system
    // has no such hint (Windows, whose cache reads ahead within a file as it is read).
    bool prefetch(const Name& name) const;

private:
#ifdef _WIN32
    std::filesystem::path path_;
    bool open_ = false;
#else
    int fd_ = -1;
    mutable bool listed_ = false; // the descriptor's position is past the start
#endif
};

} // namespace vyre::platform
