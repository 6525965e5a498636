// The Windows form keeps the folder's path and asks by path: the file system's own name cache
// serves the repeated lookups there.
#include "vyre/platform/folder.hpp"

#include <system_error>
#include <utility>

#include "vyre/platform/fs.hpp"

namespace vyre::platform {

namespace fs = std::filesystem;

namespace {

// Types without a case of their own, including the one left by a failed status query, come out as
// `other`.
Folder::Kind kind_of_status(const fs::file_status& st) {
    switch (st.type()) {
    case fs::file_type::regular: return Folder::Kind::file;
    case fs::file_type::directory: return Folder::Kind::folder;
    case fs::file_type::symlink: return Folder::Kind::link;
    case fs::file_type::unknown: return Folder::Kind::unknown;
    default: return Folder::Kind::other;
    }
}

} // namespace

// The source is left closed, so its methods report that instead of working on a moved-out path.
Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)), open_(std::exchange(other.open_, false)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    path_ = std::move(other.path_);
    open_ = std::exchange(other.open_, false);
    return *this;
}

Folder::~Folder() = default;

// Anything but an existing folder, including a failed query, yields a closed Folder; callers find
// out through is_open(). No system handle is held, so a folder deleted later still counts as open
// and its lookups fail one by one.
Folder Folder::open(const fs::path& path) {
    Folder f;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        f.path_ = path;
        f.open_ = true;
    }
    return f;
}

Folder Folder::open_sub(const Name& name) const {
    if (!open_) return Folder();
    return open(path_ / name);
}

bool Folder::is_open() const noexcept { return open_; }

// Gives the complete listing or nothing: an error partway discards the entries gathered so far.
std::optional<std::vector<Folder::Entry>> Folder::list() const {
    if (!open_) return std::nullopt;
    std::vector<Entry> out;
    std::error_code ec;
    fs::directory_iterator it(path_, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        // Separate from `ec`, so one entry whose status cannot be read does not end the listing.
        std::error_code sec;
        out.push_back(Entry{it->path().filename().native(), kind_of_status(it->symlink_status(sec))});
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished; this test tells the two apart.
    if (ec) return std::nullopt;
    return out;
}

std::expected<Folder::Kind, std::error_code> Folder::kind_of(const Name& name, bool follow) const {
    if (!open_) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    std::error_code ec;
    const fs::file_status st = follow ? fs::status(path_ / name, ec) : fs::symlink_status(path_ / name, ec);
    // A missing entry may be reported through the status alone, so it is turned into an error
    // here.
    if (!ec && !fs::exists(st)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return std::unexpected(ec);
    return kind_of_status(st);
}

std::expected<std::string, std::string> Folder::read_file(const Name& name, std::size_t max_bytes,
                                                          bool* missing, bool* waited) const {
    if (missing) *missing = false;
    if (waited) *waited = false; // the system does not tell
    if (!open_) return std::unexpected(os_error_text(std::make_error_code(std::errc::bad_file_descriptor)));
    // Qualified in full, since the plain name would find this class's own method.
    auto bytes = vyre::platform::read_file(path_ / name, max_bytes);
    // Looked up only after a failure, so a successful read costs no extra query. The link itself
    // is examined, so a link with a lost target is not missing.
    if (!bytes && missing) {
        std::error_code ec;
        *missing = !fs::exists(fs::symlink_status(path_ / name, ec));
    }
    return bytes;
}

// `out` is replaced only on success and keeps its old contents otherwise.
std::expected<void, std::string> Folder::read_file_into(const Name& name, std::size_t max_bytes, std::string& out,
                                                        bool* missing, bool* waited) const {
    auto bytes = read_file(name, max_bytes, missing, waited);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    out = std::move(*bytes);
    return {};
}

bool Folder::prefetch(const Name&) const { return false; }

} // namespace vyre::platform
