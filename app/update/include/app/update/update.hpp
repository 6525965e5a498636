#pragma once
// Self-update: read the maker's update manifest, tell whether a newer release exists, download it
// with progress events, check its minisign signature and put it in place of the running program.
//
// The manifest is a JSON object: `version`, optional `notes` and `pub_date`, and under `platforms`
// one entry per platform key ("linux-x86_64", "windows-x86_64", ...) with the download `url` and
// its minisign `signature` (the base64 text of the signature file). An endpoint answering 204
// means that no update exists.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_host.hpp"

namespace app::update {

inline constexpr std::string_view kAlreadyUpToDate = "Already up to date";
inline constexpr std::string_view kBadManifestStatus = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kInstallRunning = "An update is already being installed";
inline constexpr std::string_view kProgressEvent = "update-progress";
inline constexpr std::string_view kDriveRunning =
    "The update cannot be installed while a drive or benchmark is running. Install it once the drive has ended.";

struct UpdaterConfig {
    std::string endpoint;        // the manifest's URL
    std::string pubkey;          // base64 text of the minisign public key file
    std::string current_version; // the running program's version
    std::string platform_key;    // this build's entry under `platforms`
    // A download must end within this time, however slowly the server sends, and may not be
    // larger than the `size` its manifest entry gives or, without one, than this cap.
    std::chrono::milliseconds download_time_limit = std::chrono::minutes(15);
    std::uint64_t download_size_cap = 256ull << 20;
    // A download that receives nothing for this long (its head included) is stopped.
    std::chrono::milliseconds download_stall_limit = std::chrono::seconds(60);
};

// The build's settings. The endpoint is replaced by the environment variable VYRE_UPDATE_ENDPOINT
// when that is set and not empty; the public key is the build's alone: it is what every release is
// checked against, so whoever could change it could install any program.
UpdaterConfig updater_config();

// This build's key under the manifest's `platforms` ("linux-x86_64" on 64-bit Linux).
std::string_view platform_key();

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;       // this platform's download
    std::string signature; // its minisign signature
    std::optional<std::uint64_t> size; // its size in bytes, when the manifest gives it
};

// The answer of `update_check` when a newer release exists.
struct UpdateInfo {
    std::string current;
    std::string version;
    std::optional<std::string> notes;
};
Json to_json(const UpdateInfo& info);

// Compares two semantic versions (a leading "v" is allowed): <0, 0, >0; none when one is not a
// version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Fetches the manifest: the newer release, none when the running version is the newest.
std::expected<std::optional<Release>, std::string> check_for_update(const UpdaterConfig& config);

// Counts received bytes against the announced length: each block gives the fraction received so
// far, or none when no length (or 0) was announced.
class ProgressCounter {
public:
    explicit ProgressCounter(std::optional<std::uint64_t> announced) : length_(announced.value_or(0)) {}
    std::optional<double> add(std::size_t block) {
        received_ += block;
        if (length_ == 0) return std::nullopt;
        return static_cast<double>(received_) / static_cast<double>(length_);
    }

private:
    std::uint64_t length_ = 0;
    std::uint64_t received_ = 0;
};

// Downloads the release into memory; `progress` gets the fraction after each block whenever the
// response announced its length. Stops with an error once the download takes longer than
// `time_limit`, receives nothing for `stall_limit`, or grows beyond `max_bytes`.
std::expected<std::string, std::string> download_release(const Release& release,
                                                          const std::function<void(double)>& progress,
                                                          std::chrono::milliseconds time_limit = std::chrono::minutes(15),
                                                          std::uint64_t max_bytes = 256ull << 20,
                                                          std::chrono::milliseconds stall_limit = std::chrono::seconds(60));

// Checks the download against the configured public key.
std::expected<void, std::string> verify_release(const UpdaterConfig& config, const Release& release,
                                                std::string_view bytes);

// Where and how a verified release is put in place.
struct InstallTarget {
    // The program's executable (taken before anything is replaced).
    std::filesystem::path exe_path;
    // Writes the assistant switch closed: the restarted program keeps this process id.
    std::function<void()> close_assistant_switch;
    // Starts the program again with the same arguments (Windows: ends this process with exit code
    // 0, the installer starts the new program). The real one does not return unless it failed.
    std::function<std::expected<void, std::string>()> restart;
};

// The running program as the target: its executable, the real restart; the assistant switch hook
// is left to the caller.
InstallTarget running_program_target();

// Puts the verified release in place. On Linux the download is the program's executable, or an
// archive (.tar.gz, .tgz, .tar.xz, .tar.zst, .tar.bz2, .tar, .zip by the URL's file name) holding
// it under the executable's file name; it is written beside the executable and renamed over it.
// On Windows the download is an installer package (.msi or .exe, by the URL's file name): it is
// written to a private folder and started in passive mode, and the program ends for it; a package
// that cannot be written or started leaves nothing behind.
std::expected<void, std::string> install_release(const Release& release, std::string_view bytes,
                                                 const InstallTarget& target);

// The two commands. `update_install` answers only when something failed or when the restart hook
// returned (tests); one install runs at a time, and the claim is given back on every way out.
Answer update_check(const UpdaterConfig& config);
Answer update_install(const UpdaterConfig& config, const EventFn& emit, const InstallTarget& target);

} // namespace app::update
