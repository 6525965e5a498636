#pragma once
// Installing the `extension` part of one Custom Shaders Patch archive into the game, and the
// install of a whole release (loader, packages, log).
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ac/install/csp/download.hpp"
#include "ac/install/csp/installed_log.hpp"

namespace ac::install::csp {

inline constexpr std::string_view kMainPackage = "Shaders Lights Patch";
inline constexpr std::string_view kDataPackage = "Shaders Lights Patch - Data";

// The entry name relative to the game folder ('/' separated), or none when the entry is not part
// of `package`: below "MODS/<package>/", or, for the main package only, anywhere outside "MODS/".
std::optional<std::string> strip_csp_package_prefix(std::string_view name, std::string_view package);

// The install's count of archive entries, shared by both archives: "install" is reported at
// every 64th entry.
struct InstallProgress {
    std::uint64_t counter = 0;
    std::uint64_t total = 0;
    CspProgressFn report;
};
void report_install_progress(InstallProgress& progress);

// An entry's name as text: its bytes when they are UTF-8, else read as code page 437.
std::string csp_entry_name(const ZipEntryRecord& entry);

// Installs the files of `package` below "extension/" into `extension`, appending the section's
// log lines to `log_text`. Files of `old` that the player changed since (saved more than 60 s
// after the logged time) go to the Trash first; unchanged files are not rewritten; files and
// folders of `old` that the archive no longer has are removed. A path of `old` that would lead
// outside `extension` is never touched.
std::expected<void, CspError> install_csp_archive(const std::filesystem::path& extension, const CspZip& zip,
                                                  std::string_view package, InstalledLogSection& old, std::string& log_text,
                                                  InstallProgress& progress);

// What an install of a release receives.
struct CspInstallJob {
    std::filesystem::path game;
    std::filesystem::path download_dir;
    Release release;
    std::string service_base;
};

// Downloads what is needed, swaps dwrite.dll, installs the packages and writes installed.log;
// "done" is reported at the end of a successful install. The archives of this install are
// deleted from the download folder whatever the outcome.
std::expected<void, CspError> run_csp_install(const CspInstallJob& job, const std::atomic<bool>& cancel,
                                              const CspProgressFn& progress);

namespace testing {
// Makes every write of an installed file fail with this errno (0 restores normal behaviour).
void fail_file_writes_with(int err);
} // namespace testing

} // namespace ac::install::csp
