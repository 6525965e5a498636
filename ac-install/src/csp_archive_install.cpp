#include "ac/install/csp/archive_install.hpp"

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ac/core/json.hpp"
#include "ac/install/extract.hpp"
#include "fs_helpers.hpp"
#include "text_codec.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/trash.hpp"

namespace fs = std::filesystem;
using vyre::platform::os_error_text;

namespace ac::install::csp {

namespace {

std::atomic<int> g_fail_writes{0};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Where a path of the log lies below `extension`; none for a path that would lead elsewhere
// (a leading separator, "..", a drive or any ':'), which an install then never touches.
std::optional<fs::path> logged_target(const fs::path& extension, std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return std::nullopt;
    return entry_destination(extension, path);
}

// The path below `extension` as the log writes it: parts joined with '\'.
std::string rel_of(const fs::path& extension, const fs::path& target) {
    std::string rel = target.lexically_relative(extension).generic_string();
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return rel;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::expected<void, CspError> make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(CspError::io(dir.string(), os_error_text(ec)));
    return {};
}

// Streams entry `index` into `target` (created or truncated). Damaged when the entry cannot be
// read; otherwise the errno of a failed write, 0 on success.
std::expected<int, CspError> write_entry_to(const CspZip& zip, std::size_t index, const fs::path& target) {
    if (const int injected = g_fail_writes.load()) return injected;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int write_err = 0;
    auto read = zip.read_entry(index, [&](std::string_view piece) {
        while (!piece.empty()) {
            const ssize_t n = ::write(fd, piece.data(), piece.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                write_err = errno;
                return false;
            }
            piece.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    });
    if (::close(fd) != 0 && write_err == 0 && read) write_err = errno;
    if (write_err != 0) return write_err;
    if (!read) return std::unexpected(read.error());
    return 0;
}

} // namespace

namespace testing {
void fail_file_writes_with(int err) { g_fail_writes.store(err); }
} // namespace testing

std::optional<std::string> strip_csp_package_prefix(std::string_view name, std::string_view package) {
    std::string n(name);
    std::replace(n.begin(), n.end(), '\\', '/');
    const std::string prefix = "MODS/" + std::string(package) + "/";
    if (n.starts_with(prefix)) return n.substr(prefix.size());
    if (package == kMainPackage && !n.starts_with("MODS/")) return n;
    return std::nullopt;
}

void report_install_progress(InstallProgress& progress) {
    ++progress.counter;
    if (progress.counter % 64 == 0 && progress.report) progress.report({"install", progress.counter, progress.total});
}

std::string csp_entry_name(const ZipEntryRecord& entry) {
    if (ac::core::is_valid_utf8(entry.raw_name)) return entry.raw_name;
    return cp437_to_utf8(entry.raw_name);
}

std::expected<void, CspError> install_csp_archive(const fs::path& extension, const CspZip& zip, std::string_view package,
                                                  InstalledLogSection& old, std::string& log_text, InstallProgress& progress) {
    // Files the player changed since the last install are kept safe in the Trash first.
    std::set<std::string> recycled;
    for (const auto& entry : old.files) {
        auto target = logged_target(extension, entry.path);
        if (!target) continue;
        struct stat st {};
        if (::stat(target->c_str(), &st) != 0 || S_ISDIR(st.st_mode) || st.st_mtim.tv_sec < 0) continue;
        if (static_cast<std::uint64_t>(st.st_mtim.tv_sec) <= entry.modified + 60) continue;
        (void)vyre::platform::move_to_trash(*target); // a failure leaves the file where it is
        recycled.insert(lower(rel_of(extension, *target)));
    }
    std::erase_if(old.files, [&](const InstalledLogEntry& e) {
        auto target = logged_target(extension, e.path);
        return target && recycled.contains(lower(rel_of(extension, *target)));
    });

    std::set<std::string> new_folders;
    const auto& entries = zip.directory().entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        report_install_progress(progress);
        const ZipEntryRecord& e = entries[i];
        const std::string name = csp_entry_name(e);
        auto stripped = strip_csp_package_prefix(name, package);
        if (!stripped || !stripped->starts_with("extension/") || stripped->size() <= 10) continue;
        auto target = entry_destination(extension, std::string_view(*stripped).substr(10));
        if (!target) continue;
        const std::string rel = rel_of(extension, *target);
        if (e.raw_name.ends_with('/') || e.raw_name.ends_with('\\')) {
            if (auto made = make_dirs(*target); !made) return std::unexpected(made.error());
            log_text += log_directory_line(rel) + "\n";
            new_folders.insert(lower(rel));
            continue;
        }
        if (is_dir(*target)) continue;
        // The content is hashed in pieces: a declared size never decides an allocation.
        Xxh32 hasher;
        std::uint64_t size = 0;
        auto read = zip.read_entry(i, [&](std::string_view piece) {
            hasher.update(piece);
            size += piece.size();
            return true;
        });
        if (!read) return std::unexpected(read.error());
        const std::string hash = std::to_string(hasher.digest());
        bool current = false;
        const std::string rel_lower = lower(rel);
        for (auto& logged : old.files) {
            if (lower(logged.path) != rel_lower) continue;
            logged.seen = true;
            current = logged.hash == hash && is_file(*target);
            break;
        }
        if (!current) {
            if (auto made = make_dirs(target->parent_path()); !made) return std::unexpected(made.error());
            int err = 0;
            for (int attempt = 0; attempt < 4; ++attempt) {
                struct stat st {};
                if (::stat(target->c_str(), &st) == 0) (void)::chmod(target->c_str(), (st.st_mode & 07777) | S_IWUSR);
                auto wrote = write_entry_to(zip, i, *target);
                if (!wrote) return std::unexpected(wrote.error());
                err = *wrote;
                if (err == 0) break;
                if (attempt < 3) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
            if (err != 0) return std::unexpected(CspError::io(target->string(), os_error_text(err)));
        }
        log_text += log_file_line(rel, hash, size, log_modified_time(*target)) + "\n";
    }

    // What the previous install had and this archive no longer has.
    for (const auto& logged : old.files) {
        if (logged.seen) continue;
        if (auto target = logged_target(extension, logged.path)) {
            std::error_code ec;
            if (!is_dir(*target)) fs::remove(*target, ec);
        }
    }
    std::vector<std::string> stale;
    for (const auto& d : old.directories)
        if (!new_folders.contains(lower(d))) stale.push_back(d);
    std::ranges::stable_sort(stale, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& d : stale)
        if (auto target = logged_target(extension, d)) (void)::rmdir(target->c_str()); // only when empty
    return {};
}

} // namespace ac::install::csp
