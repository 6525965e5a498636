/*
 * Builds install errors from system error codes, words them for display and labels progress
 * reports with the name of their source.
 */
#include "ac/install/error.hpp"

#include "vyre/platform/fs.hpp"

namespace ac::install {

InstallError InstallError::io_errno(std::string name, int err) {
    return io(std::move(name), vyre::platform::errno_text(err));
}

InstallError InstallError::io_error(std::string name, const std::error_code& ec) {
    return io(std::move(name), vyre::platform::os_error_text(ec));
}

std::string fmt_install_error(const InstallError& e) {
    switch (e.kind) {
    case InstallErrorKind::Password:
        return e.name + ": password-protected archives are not supported";
    case InstallErrorKind::Unsupported:
        return e.name + ": unsupported file type (use .zip, .7z, .rar or a folder)";
    case InstallErrorKind::Message:
    case InstallErrorKind::Io:
        return e.name + ": " + e.text;
    // The one text without the source's name.
    case InstallErrorKind::Cancelled:
        return "Cancelled.";
    }
    return e.name;
}

// The returned function can be called even when sink is empty; it then does nothing. The report
// arrives as const, so the name is set on a copy before it is passed on.
ProgressFn report_progress(std::string display_name, ProgressFn sink) {
    return [name = std::move(display_name), sink = std::move(sink)](const ModProgress& p) {
        if (!sink) return;
        ModProgress copy = p;
        copy.source = name;
        sink(copy);
    };
}

} // namespace ac::install
