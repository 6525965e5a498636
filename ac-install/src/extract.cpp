#include "ac/install/extract.hpp"

#include "extract_internal.hpp"
#include "output.hpp"

namespace ac::install {

namespace detail {
InstallError password_rule(const std::string& name, const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (mentions_password(lower)) return InstallError::password(name);
    return InstallError::message(name, text);
}
} // namespace detail

std::expected<void, InstallError> extract_archive(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination,
                                                  const ProgressFn& progress) {
    const std::string name = source.string();
    const std::string ext = source_extension(source);
    // The destination exists before the type is looked at, so even a refused source leaves it.
    if (int err = detail::make_dirs(destination)) return std::unexpected(InstallError::io_errno(destination.string(), err));
    ProgressFn report = progress ? progress : ProgressFn([](const ModProgress&) {});
    if (ext == "zip") return detail::extract_zip(source, name, destination, report);
    if (ext == "7z") return detail::extract_7z(source, name, destination, report);
    if (ext == "rar") return detail::extract_rar(source, name, destination, report);
    return std::unexpected(InstallError::unsupported(name));
}

} // namespace ac::install
