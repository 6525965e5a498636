/*
 * Writes, reads, probes and renames files through the Win32 API and turns Windows error codes into
 * text. The central path is the atomic write: the bytes go to a temporary file in the target's own
 * folder, are flushed, and are then moved over the target, so a reader sees the old content or the
 * new, not a half-written file. Failures come back as text in the std::expected results. The test
 * hook at the end shares one atomic with the write path and forces its last step to fail.
 */
#include "vyre/platform/fs.hpp"

#include "win_internal.hpp"

#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>

namespace vyre::platform {
namespace fs = std::filesystem;

namespace {
std::atomic<int> g_fail_rename{0};

// The process id separates processes, the counter separates calls within one process, and the
// random part covers a process id used again after a crash. The prefix and suffix must stay in
// step with the filter in remove_stale_temp_files, or leftovers are no longer found.
std::string temp_name() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return ".vyre-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
           std::to_string(rng() & 0xffffff) + ".tmp";
}

std::string last_error_text() { return os_error_text(static_cast<int>(::GetLastError())); }

// The replace must hit the file behind a symbolic link, otherwise the link itself would be swapped
// for a plain file. If the link cannot be resolved, such as one whose target is gone, the path is
// returned as given.
fs::path resolve_link_target(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path real = fs::canonical(path, ec);
    return ec ? path : real;
}

// Clears temporary files left by writers that ended before their rename. Errors are swallowed,
// since the caller's write has already succeeded by then.
void remove_stale_temp_files(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A younger file may belong to another thread or process still between its create and its
    // move, so only files last written over a minute ago are removed.
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = win::from_wide(it->path().filename().wstring());
        if (!name.starts_with(".vyre-") || !name.ends_with(".tmp")) continue;
        std::error_code e;
        if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
        auto written = fs::last_write_time(it->path(), e);
        if (e || written > cutoff) continue;
        fs::remove(it->path(), e);
    }
}
} // namespace

std::string os_error_text(int err) {
    wchar_t* buf = nullptr;
    // The system allocates the buffer, hence the pointer to a pointer cast to LPWSTR and the
    // LocalFree below. IGNORE_INSERTS is needed because no arguments are passed for messages with
    // placeholders such as %1. MAX_WIDTH_MASK drops the message's own soft line breaks, and the
    // space it may leave at the end is trimmed below.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                     nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf != nullptr) text = win::from_wide(std::wstring_view(buf, n));
    ::LocalFree(buf);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.empty()) text = "Unknown error";
    return text + " (os error " + std::to_string(err) + ")";
}

// Picks the text source by category, because the same number means different things: a system
// value is a Windows error code, a generic value is an errno. Other categories supply their own
// message without a number.
std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category()) return os_error_text(ec.value());
    if (ec.category() == std::generic_category())
        return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
    return ec.message();
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                   std::optional<unsigned> mode) {
    const fs::path path = resolve_link_target(target);
    fs::path dir = path.parent_path();
    // A bare file name such as "a.json" has an empty parent, which create_directories would not
    // accept; "." stands for the current folder.
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(os_error_text(ec));

    // The temporary file sits in the target's folder so that the final move stays on one volume.
    // MoveFileExW is not given MOVEFILE_COPY_ALLOWED, so a move to another volume would fail.
    const fs::path tmp = dir / temp_name();
    // A mode that lets only the owner in: the new file gets a security descriptor for the current
    // user alone from the start (and keeps it through the replace). Otherwise the folder's
    // inherited permissions apply, as for any new file.
    PSECURITY_DESCRIPTOR sd = nullptr;
    // 077 masks the group and other bits: 0600 gives 0 and takes this branch, 0644 leaves 044 and
    // does not. The remaining mode bits have no effect here.
    if (mode && (*mode & 077) == 0) {
        const std::wstring sddl = win::user_only_sddl();
        if (sddl.empty() ||
            !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
            return std::unexpected(last_error_text());
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // CREATE_NEW refuses a name that already exists, so another writer's file is not overwritten,
    // and share mode 0 keeps others out while the bytes are incomplete.
    win::Handle file(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, sd ? &sa : nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (sd != nullptr) ::LocalFree(sd);
    if (!file.valid()) return std::unexpected(last_error_text());
    // The error code is passed in because closing and deleting can change the thread's last error.
    // The handle has to be closed first: it shares nothing, so the delete would be refused while
    // it is open.
    auto fail = [&](DWORD err) -> std::expected<void, std::string> {
        file.reset();
        ::DeleteFileW(tmp.c_str());
        return std::unexpected(os_error_text(static_cast<int>(err)));
    };
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB becomes 1, 1 and 0.5 GiB. Empty input skips the loop and produces an empty file.
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file.get(), p, chunk, &written, nullptr)) return fail(::GetLastError());
        p += written;
        left -= written;
    }
    // The data must be on the disk before the rename, or a power loss could leave the target's
    // name on a file with missing content.
    if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
    // Closed before the move, which the unshared handle would otherwise block.
    file.reset();
    if (int forced = g_fail_rename.load(); forced != 0) return fail(static_cast<DWORD>(forced));
    // Replaces the target in one step; returns once the move is on the disk. A target that a virus
    // scanner, an indexer or the game holds open for a moment refuses the replace: tried again for
    // up to a second before giving up.
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
        const DWORD err = ::GetLastError();
        // Attempts 0 to 20 make 21 tries with 20 pauses of 50 ms between them, one second in all.
        // Any other error ends the loop at once.
        if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt >= 20) return fail(err);
        ::Sleep(50);
    }
    remove_stale_temp_files(dir);
    return {};
}

// Answers true only on evidence that writing is refused. A missing path, a folder, or an open that
// fails for another reason, such as a sharing violation, gives false.
bool is_read_only_file(const fs::path& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;
    if (attrs & FILE_ATTRIBUTE_READONLY) return true;
    // A file this user may not write (its permissions, or a read-only share) refuses write access.
    win::Handle h(::CreateFileW(path.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.valid()) return false;
    const DWORD err = ::GetLastError();
    return err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
    return read_file(path, std::numeric_limits<std::size_t>::max());
}

// Whole MiB are rounded down: a limit of 1,572,864 bytes reads "1 MiB", while 1000 reads "1000
// bytes".
std::string too_large_text(std::size_t max_bytes) {
    const std::size_t mib = 1024 * 1024;
    std::string size = max_bytes >= mib ? std::to_string(max_bytes / mib) + " MiB" : std::to_string(max_bytes) + " bytes";
    return "the file is larger than " + size + ", more than a file of this kind ever holds";
}

std::expected<std::string, std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    // Sharing read, write and delete lets other programs keep writing, renaming or removing the
    // file while it is read here.
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_error_text());
    // Only files on a disk: a pipe or a device in a file's place is refused rather than read.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return std::unexpected(last_error_text());
    // Refuses an oversized file before any of it is read. A file of exactly max_bytes is accepted.
    if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) return std::unexpected(too_large_text(max_bytes));
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return std::unexpected(last_error_text());
        if (n == 0) break;
        out.append(buf, n);
        // Checked again on the bytes really read, since the file can grow after its size was
        // taken.
        if (out.size() > max_bytes) return std::unexpected(too_large_text(max_bytes));
    }
    return out;
}

std::expected<void, std::string> set_aside_damaged(const fs::path& file) {
    // Never over an earlier damaged copy: a second one within the same second gets "-2", "-3", ...
    fs::path stem = file;
    stem += ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    for (int n = 1; n <= 100; ++n) {
        fs::path aside = stem;
        if (n > 1) aside += "-" + std::to_string(n);
        // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken. That failure is
        // the existence test, so no other process can slip in between a check and the rename.
        if (::MoveFileExW(file.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD e = ::GetLastError();
        if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return std::unexpected(last_error_text());
    }
    return std::unexpected(last_error_text());
}

namespace testing {
// The code stays in force for later writes until 0 is stored, which turns the forced failure off.
void fail_atomic_rename_with(int err) { g_fail_rename.store(err); }
} // namespace testing

namespace win {
std::wstring without_verbatim_prefix(std::wstring_view path) {
    // The longer prefix must be tested first, as the shorter one matches it too. For example
    // \\?\UNC\server\share becomes \\server\share, and \\?\C:\x becomes C:\x.
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
    if (path.starts_with(L"\\\\?\\")) return std::wstring(path.substr(4));
    return std::wstring(path);
}
} // namespace win

// Asks the system for the final path of an opened file or folder, with links followed. When the
// path cannot be opened or named, the input comes back unchanged, so a caller cannot tell failure
// from a path already in final form.
fs::path canonical_path(const fs::path& path) {
    // Opened for its name only: no access asked, shared with everyone, folders too.
    win::Handle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return path;
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return path;
        // On success the count leaves out the NUL, so it is below the buffer size; otherwise the
        // buffer was too small and the loop asks again.
        if (n < buf.size()) {
            buf.resize(n);
            break;
        }
        buf.resize(n); // n is the size needed, its NUL included
    }
    return fs::path(win::to_wide_nul(win::from_wide(win::without_verbatim_prefix(buf))));
}

} // namespace vyre::platform
