#include "ac/install/csp/archive_install.hpp"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <unordered_map>

#include <zlib.h>

#include "ac/core/json.hpp"
#include "ac/install/extract.hpp"
#include "fs_helpers.hpp"
#include "text_codec.hpp"
#include "vyre/platform/file.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/trash.hpp"

namespace fs = std::filesystem;
namespace platform = vyre::platform;
using platform::os_error_text;

namespace ac::install::csp {

namespace {

std::atomic<int> g_fail_writes{0};
std::function<void(std::uint64_t)> g_after_entry;

// The manifest names the installed build: it is written after every other file.
constexpr std::string_view kManifestRel = "config\\data_manifest.ini";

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
    std::string rel = slash_text(target.lexically_relative(extension));
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return rel;
}

platform::PathKind kind_of(const fs::path& p) {
    auto info = platform::path_info(p, true);
    return info ? info->kind : platform::PathKind::other;
}

std::expected<void, CspError> make_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(CspError::io(text_of(dir), os_error_text(ec)));
    return {};
}

// What one archive entry is for this package.
struct Planned {
    bool installed = false; // inside the package's extension folder, at a safe path
    bool folder = false;
    fs::path target;
    std::string rel, rel_lower;
};

std::vector<Planned> plan_entries(const fs::path& extension, const CspZip& zip, std::string_view package) {
    const auto& entries = zip.directory().entries;
    std::vector<Planned> plan(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntryRecord& e = entries[i];
        auto stripped = strip_csp_package_prefix(csp_entry_name(e), package);
        if (!stripped || !stripped->starts_with("extension/") || stripped->size() <= 10) continue;
        auto target = entry_destination(extension, std::string_view(*stripped).substr(10));
        if (!target) continue;
        Planned& p = plan[i];
        p.installed = true;
        p.folder = e.raw_name.ends_with('/') || e.raw_name.ends_with('\\');
        p.rel = rel_of(extension, *target);
        p.rel_lower = lower(p.rel);
        p.target = std::move(*target);
    }
    return plan;
}

// A file on disk whose size and CRC-32 are those of the entry: it already is the archive's.
bool holds_entry(const fs::path& file, const ZipEntryRecord& e) {
    auto f = platform::File::open_read(file);
    if (!f) return false;
    auto size = f->size();
    if (!size || *size != e.uncompressed_size) return false;
    std::vector<char> buf(256 * 1024);
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t at = 0; at < *size;) {
        auto n = f->read_at(at, buf.data(), buf.size());
        if (!n || *n == 0) return false;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(*n));
        at += *n;
    }
    return static_cast<std::uint32_t>(crc) == e.crc32;
}

// Writes entry `index` beside `target` and renames it over the target (a read-only target is
// replaced too). Damaged when the entry cannot be read; otherwise the error of a failed write.
std::expected<std::error_code, CspError> write_entry_to(const CspZip& zip, std::size_t index,
                                                        const fs::path& target) {
    if (const int injected = g_fail_writes.load()) return std::error_code(injected, std::system_category());
    auto out = platform::ReplacingFile::begin(target);
    if (!out) return out.error();
    std::error_code write_err;
    std::uint64_t at = 0;
    auto read = zip.read_entry(index, [&](std::string_view piece) {
        write_err = out->file().write_at(at, piece.data(), piece.size());
        at += piece.size();
        return !write_err;
    });
    if (write_err) return write_err;
    if (!read) return std::unexpected(read.error());
    return out->commit();
}

// Up to 4 attempts, 30 ms apart: a file the game or a scanner holds for a moment.
std::expected<void, CspError> write_with_retries(const CspZip& zip, std::size_t index,
                                                 const fs::path& target) {
    std::error_code err;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto wrote = write_entry_to(zip, index, target);
        if (!wrote) return std::unexpected(wrote.error());
        err = *wrote;
        if (!err) return {};
        if (attempt < 3) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return std::unexpected(CspError::io(text_of(target), os_error_text(err)));
}

} // namespace

namespace testing {
void fail_file_writes_with(int err) { g_fail_writes.store(err); }
void after_each_csp_entry(std::function<void(std::uint64_t)> hook) { g_after_entry = std::move(hook); }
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
    if (progress.counter % 64 == 0 && progress.report)
        progress.report({"install", progress.counter, progress.total, {}});
}

std::string csp_entry_name(const ZipEntryRecord& entry) {
    if (ac::core::is_valid_utf8(entry.raw_name)) return entry.raw_name;
    return cp437_to_utf8(entry.raw_name);
}

std::expected<void, CspError> install_csp_archive(const fs::path& extension, const CspZip& zip,
                                                  std::string_view package, InstalledLogSection& old,
                                                  std::string& log_text, InstallProgress& progress,
                                                  ArchiveInstallNotes* notes) {
    const auto& entries = zip.directory().entries;
    const std::vector<Planned> plan = plan_entries(extension, zip, package);
    // The archive's files by their lower-cased path, the first of each.
    std::unordered_map<std::string, std::size_t> in_archive;
    in_archive.reserve(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i)
        if (plan[i].installed && !plan[i].folder) in_archive.emplace(plan[i].rel_lower, i);

    // Files the player changed since the last install are kept safe in the Trash first. One that
    // already holds what the archive brings (written by an install that was cut short) has nothing
    // to keep; one the Trash cannot take stays as it is, and the archive's version is not written.
    std::vector<fs::path> changed;
    std::vector<std::string> changed_rel, changed_name;
    std::set<std::string> already_new;
    for (const auto& entry : old.files) {
        auto target = logged_target(extension, entry.path);
        if (!target) continue;
        auto info = platform::path_info(*target, true);
        if (!info || info->kind == platform::PathKind::missing || info->kind == platform::PathKind::folder)
            continue;
        if (info->modified.seconds < 0 ||
            static_cast<std::uint64_t>(info->modified.seconds) <= entry.modified + 60)
            continue;
        const std::string rel_lower = lower(rel_of(extension, *target));
        if (auto hit = in_archive.find(rel_lower);
            hit != in_archive.end() && holds_entry(*target, entries[hit->second])) {
            already_new.insert(rel_lower);
            continue;
        }
        changed.push_back(*target);
        changed_rel.push_back(rel_lower);
        changed_name.push_back(rel_of(extension, *target));
    }
    std::set<std::string> recycled;
    std::unordered_map<std::string, InstalledLogEntry> kept;
    if (!changed.empty()) {
        const auto results = platform::move_to_trash(std::span<const fs::path>(changed));
        for (std::size_t i = 0; i < changed.size(); ++i) {
            if (results[i]) {
                recycled.insert(changed_rel[i]);
            } else {
                kept.emplace(changed_rel[i], InstalledLogEntry{});
                if (notes) notes->kept.push_back(changed_name[i]);
            }
        }
    }
    // Neither compared nor deleted later: the recycled are gone, the kept are the player's.
    for (auto& e : old.files) {
        auto target = logged_target(extension, e.path);
        if (!target) continue;
        const std::string key = lower(rel_of(extension, *target));
        if (auto k = kept.find(key); k != kept.end() && k->second.path.empty()) k->second = e;
    }
    std::erase_if(old.files, [&](const InstalledLogEntry& e) {
        auto target = logged_target(extension, e.path);
        if (!target) return false;
        const std::string key = lower(rel_of(extension, *target));
        return recycled.contains(key) || kept.contains(key);
    });
    // The previous install's files by their lower-cased path, the first of each.
    std::unordered_map<std::string, std::size_t> logged;
    logged.reserve(old.files.size());
    for (std::size_t i = 0; i < old.files.size(); ++i) logged.emplace(lower(old.files[i].path), i);

    std::set<std::string> new_folders;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        report_install_progress(progress);
        const Planned& p = plan[i];
        if (!p.installed) continue;
        if (p.folder) {
            if (auto made = make_dirs(p.target); !made) return std::unexpected(made.error());
            log_text += log_directory_line(p.rel) + "\n";
            new_folders.insert(p.rel_lower);
            continue;
        }
        if (kind_of(p.target) == platform::PathKind::folder) continue;
        if (auto k = kept.find(p.rel_lower); k != kept.end()) {
            // The player's version stays, logged as before, so the next install tries the Trash again.
            auto info = platform::path_info(p.target, true);
            log_text +=
                log_file_line(k->second.path, k->second.hash, info ? info->size : 0, k->second.modified) +
                "\n";
            continue;
        }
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
        bool current = already_new.contains(p.rel_lower) && kind_of(p.target) == platform::PathKind::file;
        if (auto hit = logged.find(p.rel_lower); hit != logged.end()) {
            InstalledLogEntry& entry = old.files[hit->second];
            entry.seen = true;
            current = current || (entry.hash == hash && kind_of(p.target) == platform::PathKind::file);
        }
        if (!current && notes && notes->defer_manifest && p.rel_lower == kManifestRel) {
            if (auto made = make_dirs(p.target.parent_path()); !made) return std::unexpected(made.error());
            notes->deferred.push_back({&zip, i, p.target, p.rel, hash, size, log_text.size()});
            if (g_after_entry) g_after_entry(i + 1);
            continue;
        }
        if (!current) {
            if (auto made = make_dirs(p.target.parent_path()); !made) return std::unexpected(made.error());
            if (auto wrote = write_with_retries(zip, i, p.target); !wrote) return wrote;
        }
        log_text += log_file_line(p.rel, hash, size, log_modified_time(p.target)) + "\n";
        if (g_after_entry) g_after_entry(i + 1);
    }

    // What the previous install had and this archive no longer has.
    for (const auto& entry : old.files) {
        if (entry.seen) continue;
        if (auto target = logged_target(extension, entry.path))
            if (kind_of(*target) != platform::PathKind::folder) (void)platform::remove_file(*target);
    }
    std::vector<std::string> stale;
    for (const auto& d : old.directories)
        if (!new_folders.contains(lower(d))) stale.push_back(d);
    std::ranges::stable_sort(stale,
                             [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& d : stale)
        if (auto target = logged_target(extension, d)) {
            std::error_code ec;
            fs::remove(*target, ec); // only when empty
        }
    return {};
}

std::expected<void, CspError> write_deferred(std::vector<DeferredFile>& deferred, std::string& log_text) {
    // Lines go in from the last, so the places of the earlier ones stay where they were found.
    std::ranges::sort(
        deferred, [](const DeferredFile& a, const DeferredFile& b) { return a.log_offset > b.log_offset; });
    for (const DeferredFile& d : deferred) {
        if (auto wrote = write_with_retries(*d.zip, d.index, d.target); !wrote) return wrote;
        log_text.insert(d.log_offset,
                        log_file_line(d.rel, d.hash, d.size, log_modified_time(d.target)) + "\n");
    }
    deferred.clear();
    return {};
}

} // namespace ac::install::csp
