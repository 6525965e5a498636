// The Linux form of putting an update in place (the Windows form is install_windows.cpp).
#ifndef _WIN32
#include "app/update/update.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <memory>

#include "vyre/platform/exec.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/platform/text.hpp"

namespace app::update {

namespace fs = std::filesystem;

namespace {

// Decides from the last path segment of the URL alone, case-sensitively. "/dl/app.tar.gz?x=1" is
// reduced to "app.tar.gz" and counts as an archive; a name with none of these suffixes means the
// download is the executable itself.
bool is_archive_name(const std::string& url) {
    std::string_view path = url;
    // The query and fragment go first because they may hold slashes of their own:
    // "app.zip?from=/a/b" would otherwise yield "b".
    path = path.substr(0, path.find_first_of("?#"));
    path = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
    static constexpr std::array<std::string_view, 7> suffixes{".tar.gz", ".tgz", ".tar.xz", ".tar.zst",
                                                              ".tar.bz2", ".tar", ".zip"};
    for (auto s : suffixes)
        if (path.ends_with(s)) return true;
    return false;
}

// The member of the archive named like the executable (at any depth).
std::expected<std::string, std::string> program_from_archive(std::string_view bytes, const std::string& name) {
    // The deleter frees the reader on every return path below.
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    // Compression and container are detected from the bytes, so the URL's suffix only decides
    // whether this function is called at all.
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected("The update archive could not be read: " +
                               std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : ""));
    archive_entry* entry = nullptr;
    int rc;
    // rc outlives the loop so that the code below can tell a normal end from a broken archive.
    // Anything but ARCHIVE_OK ends the walk, a warning included.
    while ((rc = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        const char* p = archive_entry_pathname(entry);
        std::string_view path = p ? p : "";
        auto slash = path.find_last_of('/');
        std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
        // A directory or symbolic link with the right name is passed over; the first regular file
        // that matches wins.
        if (base != name || archive_entry_filetype(entry) != AE_IFREG) continue;
        std::string out;
        std::array<char, 65536> buf;
        la_ssize_t n;
        while ((n = archive_read_data(a.get(), buf.data(), buf.size())) > 0) out.append(buf.data(), std::size_t(n));
        // A negative count is a read error, zero the end of the member. What was gathered so far
        // is dropped, so a truncated program is never returned.
        if (n < 0) return std::unexpected("The update archive could not be read: " +
                                          std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : ""));
        return out;
    }
    if (rc != ARCHIVE_EOF)
        return std::unexpected("The update archive could not be read: " +
                               std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : ""));
    return std::unexpected("The update archive holds no `" + name + "`");
}

} // namespace

InstallTarget running_program_target() {
    InstallTarget t;
    // Taken now: once the file is replaced, the running image's path reads as deleted.
    t.exe_path = vyre::platform::current_exe_path();
    // Path and arguments are both captured by value, so the restart depends neither on this object
    // nor on what the process reports after the replacement.
    auto args = vyre::platform::current_process_args();
    t.restart = [exe = t.exe_path, args]() { return vyre::platform::replace_process_image(exe, args); };
    return t;
}

// Expects bytes that have already passed the signature check; none is made here. Failures up to
// the write leave the installed program as it was, while an error from the restart comes when the
// new file is already in place.
std::expected<void, std::string> install_release(const Release& release, std::string_view bytes,
                                                 const InstallTarget& target) {
    if (target.exe_path.empty()) return std::unexpected(std::string("The program's location is not known"));
    // Declared outside the branch because `program` is only a view: it points into this string or
    // into `bytes` and must stay valid until the write.
    std::string extracted;
    std::string_view program = bytes;
    if (is_archive_name(release.url)) {
        // The member must carry the file name the running executable has now, so a program
        // installed under another name looks for that name in the archive.
        auto got = program_from_archive(bytes, vyre::platform::path_utf8(target.exe_path.filename()));
        if (!got) return std::unexpected(got.error());
        extracted = std::move(*got);
        program = extracted;
    }

    // Beside the executable, then renamed over it: the old program stays whole until the rename.
    if (auto w = vyre::platform::write_file_atomic(target.exe_path, program); !w)
        return std::unexpected("The update could not be written: " + w.error());
    std::error_code ec;
    const fs::perms mode = fs::status(target.exe_path, ec).permissions();
    // Execute bits are added only when the owner lacks one, mirroring the read bits: 0644 becomes
    // 0755, and 0640 becomes 0750, so others gain nothing.
    if (!ec && (mode & fs::perms::owner_exec) == fs::perms::none) {
        // A new file: executable wherever it is readable.
        fs::perms exec = fs::perms::none;
        if ((mode & fs::perms::owner_read) != fs::perms::none) exec |= fs::perms::owner_exec;
        if ((mode & fs::perms::group_read) != fs::perms::none) exec |= fs::perms::group_exec;
        if ((mode & fs::perms::others_read) != fs::perms::none) exec |= fs::perms::others_exec;
        fs::permissions(target.exe_path, exec, fs::perm_options::add, ec);
    }

    // Has to come before the restart, which does not return when it succeeds.
    if (target.close_assistant_switch) target.close_assistant_switch();
    // Both hooks may be empty; without a restart the call succeeds with the new file in place and
    // the old process still running.
    if (!target.restart) return {};
    return target.restart();
}

} // namespace app::update
#endif
