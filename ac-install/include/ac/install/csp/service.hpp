#pragma once
// The Custom Shaders Patch release service: its errors, the release list, the installed patch
// read from the game folder, and the choice of the release to offer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyre/platform/http.hpp"

namespace ac::install::csp {

enum class CspErrorKind { Unreachable, Damaged, Cancelled, DwriteInUse, Io };

struct CspError {
    CspErrorKind kind = CspErrorKind::Unreachable;
    std::string text; // Unreachable: the client's description; Io: the path
    std::string os;   // Io: the system error's text

    static CspError unreachable(std::string text) { return {CspErrorKind::Unreachable, std::move(text), {}}; }
    static CspError damaged() { return {CspErrorKind::Damaged, {}, {}}; }
    static CspError cancelled() { return {CspErrorKind::Cancelled, {}, {}}; }
    static CspError dwrite_in_use() { return {CspErrorKind::DwriteInUse, {}, {}}; }
    static CspError io(std::string path, std::string os) { return {CspErrorKind::Io, std::move(path), std::move(os)}; }

    bool operator==(const CspError&) const = default;
};

// The text the player sees.
std::string fmt_csp_error(const CspError& e);

struct Release {
    std::string version;
    std::uint32_t build = 0;
    std::uint64_t size = 0;
    std::optional<std::string> chunk;
    std::uint64_t chunk_size = 0;
    std::vector<std::string> tags;
    std::string changelog;

    bool operator==(const Release&) const = default;
};

struct InstalledCsp {
    std::optional<std::string> version;
    std::optional<std::uint32_t> build;
    std::optional<std::string> chunk;
    // The last install by this program did not finish (extension/installing.log is there), or the
    // build its log names is not the manifest's: the files are a mix, whatever the manifest says.
    bool unfinished = false;

    bool operator==(const InstalledCsp&) const = default;
};

struct LatestCsp {
    std::string version;
    std::uint32_t build = 0;
    std::uint64_t total_size = 0;
    std::vector<std::string> tags;

    bool operator==(const LatestCsp&) const = default;
};

struct CspCheck {
    std::optional<InstalledCsp> installed;
    std::optional<LatestCsp> latest;
    bool update_available = false;
};

// How every request to the service is made: the program's user agent, 15 s to connect, TLS
// verified, redirects followed, and no byte for 60 s ends the body (a slow body that keeps moving
// is not cut off).
vyre::platform::http::Request csp_http_agent(std::string url);

// The service address followed by `relative` ("patch/manifest").
std::string csp_service_url(std::string_view base, std::string_view relative);
// One path segment: everything but unreserved characters percent-encoded (so a version holding
// "/", "?" or ".." stays one segment).
std::string percent_encode_segment(std::string_view text);

// The release list, sorted by build, highest first, equal builds in the service's order; any
// fault refuses the whole list ("bad release list: ..."), as Unreachable.
std::expected<std::vector<Release>, CspError> parse_release_list(std::string_view text);
// Fetches and reads `<base>patch/manifest` (at most 16 MiB of UTF-8).
std::expected<std::vector<Release>, CspError> fetch_csp_releases(std::string_view base);

// The patch found in the game folder; none when dwrite.dll or extension is missing. Never fails.
std::optional<InstalledCsp> installed_csp_version(const std::filesystem::path& game);
// An unsigned 32-bit decimal after trimming (one leading '+'); none for anything else.
std::optional<std::uint32_t> read_build_number(std::string_view text);

// The release to offer: the first tagged "recommended", else the first tagged "tested", else the
// first of the list; none for an empty list. An unfinished installation makes any release an
// update to offer.
const Release* choose_latest(const std::vector<Release>& sorted);
CspCheck make_csp_check(std::optional<InstalledCsp> installed, const std::vector<Release>& sorted);

} // namespace ac::install::csp
