/*
 * Feeds libarchive from files opened through the platform layer and reads names and errors back
 * from it. ArchiveVolumes::open registers the callbacks and hands over one Volume pointer per
 * file; libarchive then passes the current Volume to each callback. The callbacks share its file,
 * size and position, and those that need the file go through ensure_open first, so a volume is
 * opened only when it is reached. Failures are stored in the archive handle, where
 * ArchiveHandle::error finds them.
 */
#include "output.hpp"

#include <cstdio>

#include "text_codec.hpp"
#include "vyre/platform/file.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/text.hpp"

namespace fs = std::filesystem;
namespace platform = vyre::platform;

namespace ac::install::detail {

std::string entry_pathname(archive_entry* entry) {
#ifdef _WIN32
    if (const wchar_t* wide = archive_entry_pathname_w(entry)) return platform::name_utf8(wide);
#endif
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
    const char* bytes = archive_entry_pathname(entry);
    return bytes ? utf8_lossy(bytes) : std::string();
}

std::string entry_symlink(archive_entry* entry) {
#ifdef _WIN32
    if (const wchar_t* wide = archive_entry_symlink_w(entry)) return platform::name_utf8(wide);
#endif
    if (const char* utf8 = archive_entry_symlink_utf8(entry)) return utf8;
    const char* bytes = archive_entry_symlink(entry);
    return bytes ? utf8_lossy(bytes) : std::string();
}

std::error_code make_dirs(const fs::path& dir) {
    // Tested first so that the caller gets a clear error before any parent is created. A folder
    // that already exists is no error.
    if (platform::path_too_long(dir)) return std::make_error_code(std::errc::filename_too_long);
    std::error_code ec;
    fs::create_directories(dir, ec);
    return ec;
}

std::string ArchiveHandle::error() const {
    const char* s = archive_error_string(a);
    // libarchive gives null when no error was set, and a std::string must not be built from null.
    return s ? s : "unknown error";
}

namespace {

using Volume = ArchiveVolumes::Volume;

void set_error(archive* a, const std::error_code& ec) {
    // The text goes through "%s" because a percent sign in it would otherwise be read as a format.
    archive_set_error(a, ec.value(), "%s", platform::os_error_text(ec).c_str());
}

// Does nothing for a volume already open, so its position is kept. The fields are set only after
// both the open and the size query worked; a failure leaves the volume closed and the error in the
// handle.
bool ensure_open(archive* a, Volume& v) {
    if (v.file.is_open()) return true;
    auto f = platform::File::open_read(v.path);
    if (!f) {
        set_error(a, f.error());
        return false;
    }
    auto size = f->size();
    if (!size) {
        set_error(a, size.error());
        return false;
    }
    v.file = std::move(*f);
    v.size = *size;
    v.pos = 0;
    return true;
}

int on_open(archive* a, void* data) {
    return ensure_open(a, *static_cast<Volume*>(data)) ? ARCHIVE_OK : ARCHIVE_FATAL;
}

la_ssize_t on_read(archive* a, void* data, const void** out) {
    auto& v = *static_cast<Volume*>(data);
    if (!ensure_open(a, v)) return -1;
    // libarchive reads the block after this function has returned, so the bytes live in the
    // volume. They stay valid until the next read of the same volume.
    v.buffer.resize(128 * 1024);
    auto got = v.file.read_at(v.pos, v.buffer.data(), v.buffer.size());
    if (!got) {
        set_error(a, got.error());
        return -1;
    }
    v.pos += *got;
    *out = v.buffer.data();
    // Zero means the end of this volume; libarchive then goes on to the next one, if there is one.
    return static_cast<la_ssize_t>(*got);
}

// Moves only the stored position, since reads name their own offset. With a size of 1000, SEEK_END
// and -22 give 978. A result before the start is refused and leaves the position as it was.
la_int64_t on_seek(archive* a, void* data, la_int64_t offset, int whence) {
    auto& v = *static_cast<Volume*>(data);
    if (!ensure_open(a, v)) return ARCHIVE_FATAL;
    la_int64_t base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? static_cast<la_int64_t>(v.pos)
                                           : static_cast<la_int64_t>(v.size);
    const la_int64_t to = base + offset;
    if (to < 0) return ARCHIVE_FATAL;
    v.pos = static_cast<std::uint64_t>(to);
    return to;
}

la_int64_t on_skip(archive* a, void* data, la_int64_t request) {
    auto& v = *static_cast<Volume*>(data);
    if (!ensure_open(a, v) || request < 0) return 0;
    // A skip stops at the end of the volume: at 900 of 1000 a request for 300 moves 100, and
    // libarchive learns from the result how much is left to pass. Returning 0 makes it read
    // instead.
    const std::uint64_t left = v.pos < v.size ? v.size - v.pos : 0;
    const std::uint64_t step = std::min<std::uint64_t>(left, static_cast<std::uint64_t>(request));
    v.pos += step;
    return static_cast<la_int64_t>(step);
}

int on_close(archive*, void* data) {
    auto& v = *static_cast<Volume*>(data);
    (void)v.file.close();
    return ARCHIVE_OK;
}

int on_switch(archive* a, void* from, void* to) {
    // The volume left behind is closed, so a long set does not hold all its files open;
    // ensure_open opens it again by path if libarchive comes back.
    if (from) (void)static_cast<Volume*>(from)->file.close();
    if (to && !ensure_open(a, *static_cast<Volume*>(to))) return ARCHIVE_FATAL;
    // ensure_open resets the position only when it opens the file; a volume that was still open
    // must be set back to its start here.
    if (to) static_cast<Volume*>(to)->pos = 0;
    return ARCHIVE_OK;
}

} // namespace

ArchiveVolumes::ArchiveVolumes(std::vector<fs::path> paths, platform::File first) {
    // Sized once and not changed afterwards: open gives libarchive pointers to the elements, which
    // a growing vector would move.
    volumes_.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) volumes_[i].path = std::move(paths[i]);
    if (!volumes_.empty() && first.is_open()) {
        auto size = first.size();
        // If the size cannot be read, the given file is not taken over, and the first volume is
        // opened by its path like the others.
        if (size) {
            volumes_[0].size = *size;
            volumes_[0].file = std::move(first);
        }
    }
}

int ArchiveVolumes::open(archive* a) {
    if (volumes_.empty()) return ARCHIVE_FATAL;
    archive_read_set_open_callback(a, on_open);
    archive_read_set_read_callback(a, on_read);
    archive_read_set_seek_callback(a, on_seek);
    archive_read_set_skip_callback(a, on_skip);
    archive_read_set_close_callback(a, on_close);
    archive_read_set_switch_callback(a, on_switch);
    // The first volume takes slot 0 and the others are appended behind it, so libarchive reads
    // them in the order of the paths.
    archive_read_set_callback_data(a, &volumes_[0]);
    for (std::size_t i = 1; i < volumes_.size(); ++i) archive_read_append_callback_data(a, &volumes_[i]);
    return archive_read_open1(a);
}

} // namespace ac::install::detail
