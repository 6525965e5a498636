#pragma once
// Installing the `extension` part of one Custom Shaders Patch archive into the game, and the
// install of a whole release (loader, packages, log).
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A file whose writing waits until every other file is in: the patch's manifest, which names the
// installed build, so that an install cut short still shows the build it started from.
struct DeferredFile {
    const CspZip* zip = nullptr;
    std::size_t index = 0;            // the archive entry
    std::filesystem::path target;
    std::string rel, hash;
    std::uint64_t size = 0;
    std::size_t log_offset = 0;       // where its line goes in the log text
};

// What an archive install tells beyond success.
struct ArchiveInstallNotes {
    // Changed files that the Trash could not take: left as the player had them, the archive's
    // version not written (paths below `extension`, as the log writes them).
    std::vector<std::string> kept;
    // With `defer_manifest`, the manifest waits here to be written by write_deferred.
    bool defer_manifest = false;
    std::vector<DeferredFile> deferred;
};

// Installs the files of `package` below "extension/" into `extension`, appending the section's
// log lines to `log_text`. Files of `old` that the player changed since (saved more than 60 s
// after the logged time) go to the Trash first, in one operation; one the Trash cannot take is
// kept as it is and named in `notes`, and one whose content already is the archive's (a file of
// an install cut short) stays where it is. Unchanged files are not rewritten; each file is written
// beside its target and renamed over it; files and folders of `old` that the archive no longer
// has are removed. A path of `old` that would lead outside `extension` is never touched.
std::expected<void, CspError> install_csp_archive(const std::filesystem::path& extension, const CspZip& zip,
                                                  std::string_view package, InstalledLogSection& old, std::string& log_text,
                                                  InstallProgress& progress, ArchiveInstallNotes* notes = nullptr);
// Writes the files install_csp_archive deferred and puts their lines into `log_text`.
std::expected<void, CspError> write_deferred(std::vector<DeferredFile>& deferred, std::string& log_text);

// What an install of a release receives.
struct CspInstallJob {
    std::filesystem::path game;
    std::filesystem::path download_dir;
    Release release;
    std::string service_base;
};

// Downloads what is needed, swaps dwrite.dll, installs the packages and writes installed.log;
// "done" is reported at the end of a successful install, naming the changed files that were kept
// because the Trash could not take them. The archives of this install are deleted from the
// download folder whatever the outcome.
//
// An install that does not finish (the program killed, a full disk, a bad entry) is never taken
// for a finished one: extension/installing.log is written before the first change and removed
// after the log, and the manifest, which names the installed build, is written after every other
// file, so the release check sees the old build or the unfinished install and offers it again.
std::expected<void, CspError> run_csp_install(const CspInstallJob& job, const std::atomic<bool>& cancel,
                                              const CspProgressFn& progress);

// extension/installing.log: present while an install runs or after one that did not finish.
std::filesystem::path installing_marker_path(const std::filesystem::path& game);

namespace testing {
// Makes every write of an installed file fail with this system error code (0 restores normal
// behaviour).
void fail_file_writes_with(int err);
// Called after each archive entry an install handles, with the count so far (none: no hook).
void after_each_csp_entry(std::function<void(std::uint64_t)> hook);
} // namespace testing

} // namespace ac::install::csp
