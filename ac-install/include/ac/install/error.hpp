#pragma once
// The failure of one mod source (an archive that could not be unpacked) or of one copy step of the
// installer, and the progress record of a mod job.
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

namespace ac::install {

enum class InstallErrorKind {
    Password,    // "<name>: password-protected archives are not supported"
    Unsupported, // "<name>: unsupported file type (use .zip, .7z, .rar or a folder)"
    Message,     // "<name>: <text>"
    Io,          // "<name>: <system error text>"
    Cancelled,   // "Cancelled." (the player stopped the scan)
};

struct InstallError {
    InstallErrorKind kind = InstallErrorKind::Message;
    // Always a path's text: the source as the player gave it, the destination, or a target.
    std::string name;
    // Message: the text; Io: the system error's text ("... (os error N)") or the reader's failure.
    std::string text;

    static InstallError password(std::string name) { return {InstallErrorKind::Password, std::move(name), {}}; }
    static InstallError unsupported(std::string name) { return {InstallErrorKind::Unsupported, std::move(name), {}}; }
    static InstallError message(std::string name, std::string text) {
        return {InstallErrorKind::Message, std::move(name), std::move(text)};
    }
    static InstallError io(std::string name, std::string text) { return {InstallErrorKind::Io, std::move(name), std::move(text)}; }
    static InstallError io_errno(std::string name, int err);
    static InstallError io_error(std::string name, const std::error_code& ec);
    static InstallError cancelled() { return {InstallErrorKind::Cancelled, {}, {}}; }

    bool operator==(const InstallError&) const = default;
};

// The text the player sees.
std::string fmt_install_error(const InstallError& e);

// One progress report of a mod job. `total` is 0 while the count is not known yet.
struct ModProgress {
    std::string stage; // "extract" or "install"
    std::string source;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    bool operator==(const ModProgress&) const = default;
};

using ProgressFn = std::function<void(const ModProgress&)>;

// The adaptor handed to the unpacking code: every record reaches `sink` with `source` replaced by
// the source's display name.
ProgressFn report_progress(std::string display_name, ProgressFn sink);

} // namespace ac::install
