#pragma once
// extension/installed.log of the game folder: the record of every folder and file that the last
// Custom Shaders Patch install put below `extension`, with the version, build and data chunk
// installed. The next install reads it to tell the player's own changes from its files; the mod
// installer and the release check read it too.
//
// The file, UTF-8 without a byte-order mark, every line ending in LF:
//   # Generated automatically during last patch installation via Vyre Ridirad Aduvode.
//   # Do not edit, unless you have to for some reason.
//   version: <version>
//   build: <build>
//   directory: <path>                          (main package, archive order)
//   file: <path>:<xxh32>:<size>:<unix seconds>
//   chunk: <chunk>                             (only with a data chunk)
//   directory: / file: lines of the data package
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ac::install::csp {

struct InstalledLogEntry {
    std::string path;
    std::string hash;          // compared as text, never parsed
    std::uint64_t modified = 0; // Unix seconds
    bool seen = false;         // set by an install when the new archive holds the same path

    bool operator==(const InstalledLogEntry&) const = default;
};

struct InstalledLogSection {
    std::vector<InstalledLogEntry> files;
    std::vector<std::string> directories;
    // The section's lines, trimmed, as read (carried over unchanged when a package is current).
    std::vector<std::string> lines;

    bool operator==(const InstalledLogSection&) const = default;
};

struct InstalledLog {
    InstalledLogSection main;
    InstalledLogSection data;
    std::optional<std::string> chunk;
    std::optional<std::uint32_t> build;

    bool operator==(const InstalledLog&) const = default;
};

// The log read from `path`; none when it is missing, unreadable or not valid UTF-8 (callers then
// treat the log as absent).
std::optional<InstalledLog> parse_installed_log(const std::filesystem::path& path);
// The same from the file's text.
std::optional<InstalledLog> parse_installed_log_text(std::string_view bytes);

// The hash written for a file's content: XXH32 with seed 0, in decimal.
std::string xxh32_text(std::string_view bytes);
// The same, fed in pieces.
class Xxh32 {
public:
    Xxh32();
    ~Xxh32();
    Xxh32(const Xxh32&) = delete;
    Xxh32& operator=(const Xxh32&) = delete;
    void update(std::string_view bytes);
    std::uint32_t digest() const;

private:
    void* state_;
};

// The last-write time of a file in whole Unix seconds; 0 for times up to 1970-01-01 00:00:00 UTC
// and when it cannot be read.
std::uint64_t log_modified_time(const std::filesystem::path& file);

// "directory: <path>" and "file: <path>:<hash>:<size>:<modified>", without the line end.
std::string log_directory_line(std::string_view path);
std::string log_file_line(std::string_view path, std::string_view hash, std::uint64_t size, std::uint64_t modified);

// The whole file: the two comment lines, version and build, the main section's lines, then, with
// a chunk, the "chunk:" line and the data section's lines; every line ends in LF.
std::string format_installed_log(std::string_view version, std::uint32_t build, const std::vector<std::string>& main_lines,
                                 const std::optional<std::string>& chunk, const std::vector<std::string>& data_lines);

// Replaces the log in one step, so that a reader never meets half a log.
std::expected<void, std::string> write_installed_log(const std::filesystem::path& path, std::string_view text);

} // namespace ac::install::csp
