#include <thread>

#include "ac/install/csp/archive_install.hpp"
#include "fs_helpers.hpp"
#include "vyre/platform/file.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/trash.hpp"

namespace fs = std::filesystem;
namespace platform = vyre::platform;
using platform::os_error_text;

namespace ac::install::csp {

namespace {

// An archive left in the download folder by an interrupted run is used only when it has the size
// the release names; a release without a size cannot vouch for one, so it is downloaded again.
bool reusable(const fs::path& archive, std::uint64_t expected) {
    auto info = platform::path_info(archive, true);
    return info && info->kind == platform::PathKind::file && expected != 0 && info->size == expected;
}

// The file name a download is kept under: the release list names the version and the chunk, so
// whatever would make the name a path (a separator, a drive's ':') or that Windows refuses in a
// name becomes '_', and the file stays in the download folder whatever the list says.
fs::path download_name(std::string_view prefix, std::string_view id) {
    std::string name(prefix);
    for (char c : id) {
        const bool refused = static_cast<unsigned char>(c) < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        name += refused ? '_' : c;
    }
    return platform::utf8_path(name + ".zip");
}

bool ini_name(const fs::path& p) {
    const std::string name = text_of(p.filename());
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "ini";
}

// The player's own settings of an install this program did not make go to the Trash, all in one
// operation; what the Trash does not take stays.
void trash_config_inis(const fs::path& config) {
    std::error_code ec;
    if (!fs::is_directory(config, ec)) return;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(config, ec), end; !ec && it != end; it.increment(ec))
        if (ini_name(it->path())) found.push_back(it->path());
    if (!found.empty()) (void)platform::move_to_trash(std::span<const fs::path>(found));
}

// Swaps the patch's loader for the content of entry `index`. The new loader is written whole
// beside the old one first; the old one (which a running game holds and which can be renamed but
// not replaced) then moves aside, and the new one takes its name.
std::expected<void, CspError> replace_loader(const fs::path& game, const CspZip& zip, std::size_t index) {
    const fs::path dll = game / "dwrite.dll";
    const fs::path old = game / "dwrite.dll.vizido-old";
    const fs::path fresh = game / "dwrite.dll.vizido-new";
    (void)platform::remove_file(old);
    (void)platform::remove_file(fresh);
    {
        auto out = platform::File::create_new(fresh);
        if (!out) return std::unexpected(CspError::io(text_of(dll), os_error_text(out.error())));
        std::error_code write_err;
        std::uint64_t at = 0;
        auto read = zip.read_entry(index, [&](std::string_view piece) {
            write_err = out->write_at(at, piece.data(), piece.size());
            at += piece.size();
            return !write_err;
        });
        if (!write_err) write_err = out->close();
        if (write_err || !read) {
            (void)out->close();
            (void)platform::remove_file(fresh);
            if (write_err) return std::unexpected(CspError::io(text_of(dll), os_error_text(write_err)));
            return std::unexpected(read.error());
        }
    }
    auto info = platform::path_info(dll, false);
    const bool had_loader = info && info->kind != platform::PathKind::missing;
    if (had_loader) {
        bool moved = false;
        for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
            moved = !platform::rename_replacing(dll, old);
            if (!moved && attempt < 9) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (!moved) {
            (void)platform::remove_file(fresh);
            return std::unexpected(CspError::dwrite_in_use());
        }
    }
    if (auto e = platform::rename_replacing(fresh, dll)) {
        if (had_loader) (void)platform::rename_replacing(old, dll);
        (void)platform::remove_file(fresh);
        return std::unexpected(CspError::io(text_of(dll), os_error_text(e)));
    }
    (void)platform::remove_file(old);
    return {};
}

std::expected<void, CspError> install_opened(const CspInstallJob& job, bool need_main, bool need_data,
                                             bool trusted, InstalledLog& log, const fs::path& main_zip,
                                             const fs::path& data_zip, const std::atomic<bool>& cancel,
                                             const CspProgressFn& progress) {
    const Release& r = job.release;
    const fs::path extension = job.game / "extension";
    if (cancel.load()) return std::unexpected(CspError::cancelled());
    std::optional<CspZip> main, data;
    if (need_main) {
        auto z = open_csp_zip(main_zip);
        if (!z) return std::unexpected(z.error());
        main.emplace(std::move(*z));
    }
    if (need_data) {
        auto z = open_csp_zip(data_zip);
        if (!z) return std::unexpected(z.error());
        data.emplace(std::move(*z));
    }
    // The loader must be in the main archive before anything in the game changes.
    std::optional<std::size_t> loader;
    if (main) {
        const auto& entries = main->directory().entries;
        for (std::size_t i = 0; i < entries.size() && !loader; ++i)
            if (strip_csp_package_prefix(csp_entry_name(entries[i]), kMainPackage) == "dwrite.dll")
                loader = i;
        if (!loader) return std::unexpected(CspError::damaged());
        auto readable = main->read_entry(*loader, [](std::string_view) { return true; });
        if (!readable) return std::unexpected(readable.error());
    }
    // From here on the game changes: until the log is written, the folder says so.
    const fs::path marker = installing_marker_path(job.game);
    if (main || data) {
        const std::string text = "# An installation of Custom Shaders Patch by Vyre Ridirad Aduvode started "
                                 "and has not finished.\n"
                                 "version: " +
                                 r.version + "\nbuild: " + std::to_string(r.build) + "\n";
        if (auto written = platform::write_file_atomic(marker, text); !written)
            return std::unexpected(CspError::io(text_of(marker), written.error()));
    }
    if (!trusted) trash_config_inis(extension / "config");

    std::string text = format_installed_log(r.version, r.build, {}, std::nullopt, {});
    InstallProgress counter{0, 0, progress};
    if (main) counter.total += main->directory().entries.size();
    if (data) counter.total += data->directory().entries.size();
    ArchiveInstallNotes notes;
    notes.defer_manifest = true;
    if (main) {
        if (auto swapped = replace_loader(job.game, *main, *loader); !swapped) return swapped;
        if (auto done = install_csp_archive(extension, *main, kMainPackage, log.main, text, counter, &notes);
            !done)
            return done;
    } else {
        for (const auto& l : log.main.lines) text += l + "\n";
    }
    if (r.chunk) {
        text += "chunk: " + *r.chunk + "\n";
        if (data) {
            if (auto done =
                    install_csp_archive(extension, *data, kDataPackage, log.data, text, counter, &notes);
                !done)
                return done;
        } else {
            for (const auto& l : log.data.lines) text += l + "\n";
        }
    }
    if (auto done = write_deferred(notes.deferred, text); !done) return done;
    const fs::path log_path = extension / "installed.log";
    if (auto written = write_installed_log(log_path, text); !written)
        return std::unexpected(CspError::io(text_of(log_path), written.error()));
    (void)platform::remove_file(marker);
    if (progress) progress({"done", 1, 1, std::move(notes.kept)});
    return {};
}

} // namespace

fs::path installing_marker_path(const fs::path& game) { return game / "extension" / "installing.log"; }

std::expected<void, CspError> run_csp_install(const CspInstallJob& job, const std::atomic<bool>& cancel,
                                              const CspProgressFn& progress) {
    const Release& r = job.release;
    const fs::path extension = job.game / "extension";
    InstalledLog log = parse_installed_log(extension / "installed.log").value_or(InstalledLog{});
    std::optional<std::uint32_t> installed_build;
    bool unfinished = false;
    if (auto installed = installed_csp_version(job.game)) {
        installed_build = installed->build;
        unfinished = installed->unfinished;
    }
    // An install that did not finish is done again whatever the log calls current; its log still
    // tells the player's changes apart (files that already hold the new content are recognised).
    const bool trusted = log.build && installed_build && *log.build == *installed_build;
    if (!trusted) log = InstalledLog{};
    const bool need_main = unfinished || !(trusted && *installed_build == r.build);
    const bool need_data = r.chunk && (need_main || log.chunk != r.chunk);

    std::error_code ec;
    fs::create_directories(job.download_dir, ec);
    if (ec) return std::unexpected(CspError::io(text_of(job.download_dir), os_error_text(ec)));
    const fs::path main_zip = job.download_dir / download_name("csp-", r.version);
    const fs::path data_zip = r.chunk ? job.download_dir / download_name("csp-data-", *r.chunk) : fs::path();
    const std::uint64_t total = (need_main ? r.size : 0) + (need_data ? r.chunk_size : 0);

    auto result = [&]() -> std::expected<void, CspError> {
        if (need_main && !reusable(main_zip, r.size)) {
            auto got = download_with_progress(
                csp_service_url(job.service_base, "patch/get/" + percent_encode_segment(r.version)), main_zip,
                r.size, 0, total, progress, cancel);
            if (!got) return got;
        }
        if (need_data && !reusable(data_zip, r.chunk_size)) {
            auto got = download_with_progress(
                csp_service_url(job.service_base, "patch/chunk/" + percent_encode_segment(*r.chunk)),
                data_zip, r.chunk_size, need_main ? r.size : 0, total, progress, cancel);
            if (!got) return got;
        }
        return install_opened(job, need_main, need_data, trusted, log, main_zip, data_zip, cancel, progress);
    }();
    (void)platform::remove_file(main_zip);
    if (r.chunk) (void)platform::remove_file(data_zip);
    return result;
}

} // namespace ac::install::csp
