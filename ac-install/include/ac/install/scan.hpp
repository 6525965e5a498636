#pragma once
// The mod scan: every source of a job (archives unpacked into the job's staging folder, folders
// read where they lie) searched for installable content, then checked against the game folder.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "ac/install/detect.hpp"
#include "ac/install/error.hpp"

namespace ac::install {

struct ModScanOutcome {
    std::vector<ModItem> items;
    std::vector<std::string> warnings;   // one line per source that failed or held nothing
    std::filesystem::path staging_folder; // <staging>/<job id>, whether or not it exists
    bool cancelled = false;               // stopped by `cancel`: nothing kept, the folder removed
};

// <game>/content/.vizido-staging
std::filesystem::path staging_dir(const std::filesystem::path& game);

// Never fails as a whole; each failing source becomes a warning, and so do entries left out of an
// archive because their names are too long for this system. Progress comes from the extraction of
// archives only. What a source that failed or held nothing unpacked is removed at once (the job
// folder with it when nothing was found at all). A set `cancel` stops the scan between two pieces
// of an archive's data: the outcome is then `cancelled`, empty, and its folder gone.
ModScanOutcome scan_mod_sources(const std::filesystem::path& game, const std::string& job_id,
                                const std::vector<std::filesystem::path>& sources, const ProgressFn& progress,
                                const std::atomic<bool>* cancel = nullptr);

// Numbers the items, marks repeated ones, looks up installed copies, marks skins whose car is
// neither installed nor in the job.
void check_scan_items(const std::filesystem::path& game, std::vector<ModItem>& items);

// Deletes a job's staging folder, then its parent when that is empty; errors are ignored.
void remove_staging_job_dir(const std::filesystem::path& folder);

} // namespace ac::install
