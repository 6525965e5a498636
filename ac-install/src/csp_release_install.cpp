#include <thread>

#include <sys/stat.h>

#include "ac/install/csp/archive_install.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/trash.hpp"

namespace fs = std::filesystem;
using vyre::platform::os_error_text;

namespace ac::install::csp {

namespace {

// An archive left in the download folder by an interrupted run is used only when it has the size
// the release names; a release without a size cannot vouch for one, so it is downloaded again.
bool reusable(const fs::path& archive, std::uint64_t expected) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return expected != 0 && static_cast<std::uint64_t>(st.st_size) == expected;
}

bool ini_name(const fs::path& p) {
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == "ini";
}

// The player's own settings of an install this program did not make go to the Trash.
void trash_config_inis(const fs::path& config) {
    std::error_code ec;
    if (!fs::is_directory(config, ec)) return;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(config, ec), end; !ec && it != end; it.increment(ec))
        if (ini_name(it->path())) found.push_back(it->path());
    for (const auto& p : found) (void)vyre::platform::move_to_trash(p);
}

// Swaps the patch's loader for the content of entry `index`, keeping the old one until the new one
// is written.
std::expected<void, CspError> replace_loader(const fs::path& game, const CspZip& zip, std::size_t index) {
    const fs::path dll = game / "dwrite.dll";
    const fs::path old = game / "dwrite.dll.vizido-old";
    std::error_code ec;
    fs::remove(old, ec);
    struct stat st {};
    if (::lstat(dll.c_str(), &st) == 0) {
        bool moved = false;
        for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
            moved = ::rename(dll.c_str(), old.c_str()) == 0;
            if (!moved && attempt < 9) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        if (!moved) return std::unexpected(CspError::dwrite_in_use());
    }
    int write_err = 0;
    std::FILE* f = std::fopen(dll.c_str(), "wb");
    std::expected<void, CspError> read{};
    if (!f) {
        write_err = errno;
    } else {
        read = zip.read_entry(index, [&](std::string_view piece) {
            if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) {
                write_err = errno ? errno : EIO;
                return false;
            }
            return true;
        });
        if (std::fclose(f) != 0 && write_err == 0) write_err = errno;
    }
    if (write_err != 0 || !read) {
        fs::remove(dll, ec);
        (void)::rename(old.c_str(), dll.c_str());
        if (write_err != 0) return std::unexpected(CspError::io(dll.string(), os_error_text(write_err)));
        return std::unexpected(read.error());
    }
    fs::remove(old, ec);
    return {};
}

std::expected<void, CspError> install_opened(const CspInstallJob& job, bool need_main, bool need_data, bool trusted,
                                             InstalledLog& log, const fs::path& main_zip, const fs::path& data_zip,
                                             const std::atomic<bool>& cancel, const CspProgressFn& progress) {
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
            if (strip_csp_package_prefix(csp_entry_name(entries[i]), kMainPackage) == "dwrite.dll") loader = i;
        if (!loader) return std::unexpected(CspError::damaged());
        auto readable = main->read_entry(*loader, [](std::string_view) { return true; });
        if (!readable) return std::unexpected(readable.error());
    }
    if (!trusted) trash_config_inis(extension / "config");

    std::string text = format_installed_log(r.version, r.build, {}, std::nullopt, {});
    InstallProgress counter{0, 0, progress};
    if (main) counter.total += main->directory().entries.size();
    if (data) counter.total += data->directory().entries.size();
    if (main) {
        if (auto swapped = replace_loader(job.game, *main, *loader); !swapped) return swapped;
        if (auto done = install_csp_archive(extension, *main, kMainPackage, log.main, text, counter); !done) return done;
    } else {
        for (const auto& l : log.main.lines) text += l + "\n";
    }
    if (r.chunk) {
        text += "chunk: " + *r.chunk + "\n";
        if (data) {
            if (auto done = install_csp_archive(extension, *data, kDataPackage, log.data, text, counter); !done) return done;
        } else {
            for (const auto& l : log.data.lines) text += l + "\n";
        }
    }
    const fs::path log_path = extension / "installed.log";
    if (auto written = write_installed_log(log_path, text); !written)
        return std::unexpected(CspError::io(log_path.string(), written.error()));
    if (progress) progress({"done", 1, 1});
    return {};
}

} // namespace

std::expected<void, CspError> run_csp_install(const CspInstallJob& job, const std::atomic<bool>& cancel,
                                              const CspProgressFn& progress) {
    const Release& r = job.release;
    const fs::path extension = job.game / "extension";
    InstalledLog log = parse_installed_log(extension / "installed.log").value_or(InstalledLog{});
    std::optional<std::uint32_t> installed_build;
    if (auto installed = installed_csp_version(job.game)) installed_build = installed->build;
    const bool trusted = log.build && installed_build && *log.build == *installed_build;
    if (!trusted) log = InstalledLog{};
    const bool need_main = !(trusted && *installed_build == r.build);
    const bool need_data = r.chunk && (need_main || log.chunk != r.chunk);

    std::error_code ec;
    fs::create_directories(job.download_dir, ec);
    if (ec) return std::unexpected(CspError::io(job.download_dir.string(), os_error_text(ec)));
    const fs::path main_zip = job.download_dir / ("csp-" + r.version + ".zip");
    const fs::path data_zip = r.chunk ? job.download_dir / ("csp-data-" + *r.chunk + ".zip") : fs::path();
    const std::uint64_t total = (need_main ? r.size : 0) + (need_data ? r.chunk_size : 0);

    auto result = [&]() -> std::expected<void, CspError> {
        if (need_main && !reusable(main_zip, r.size)) {
            auto got = download_with_progress(csp_service_url(job.service_base, "patch/get/" + percent_encode_segment(r.version)),
                                              main_zip, r.size, 0, total, progress, cancel);
            if (!got) return got;
        }
        if (need_data && !reusable(data_zip, r.chunk_size)) {
            auto got = download_with_progress(csp_service_url(job.service_base, "patch/chunk/" + percent_encode_segment(*r.chunk)),
                                              data_zip, r.chunk_size, need_main ? r.size : 0, total, progress, cancel);
            if (!got) return got;
        }
        return install_opened(job, need_main, need_data, trusted, log, main_zip, data_zip, cancel, progress);
    }();
    fs::remove(main_zip, ec);
    if (r.chunk) fs::remove(data_zip, ec);
    return result;
}

} // namespace ac::install::csp
