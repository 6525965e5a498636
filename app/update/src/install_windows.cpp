// The Windows form of putting an update in place: the verified installer package runs in passive
// mode and replaces the program, which ends to let it.
#ifdef _WIN32
#include "app/update/update.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "vyre/platform/fs.hpp"
#include "vyre/platform/installer.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/platform/tempdir.hpp"

namespace app::update {

namespace fs = std::filesystem;

namespace {

// The package's file name from its URL: the last part of the path. The installer is told by its
// extension, so only a plain file name is taken; none for anything that would name another folder.
std::optional<std::string> package_name(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto slash = url.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos)
            return std::nullopt;
    return std::string(name);
}

} // namespace

InstallTarget running_program_target() {
    InstallTarget t;
    t.exe_path = vyre::platform::current_exe_path();
    // The installer replaces the program and starts it again; this one ends with exit code 0 and
    // without the window's exit steps.
    t.restart = []() -> std::expected<void, std::string> {
        std::fflush(nullptr);
        std::_Exit(0);
    };
    return t;
}

std::expected<void, std::string> install_release(const Release& release, std::string_view bytes,
                                                 const InstallTarget& target) {
    const auto name = package_name(release.url);
    if (!name) return std::unexpected("The update's download has no usable file name: " + release.url);
    // A folder of this user's own, kept: the installer still reads the package after this ends.
    auto dir = vyre::platform::make_private_temp_dir("vyre-update-");
    if (!dir) return std::unexpected("The update could not be written: " + dir.error());
    // Until the installer runs, the folder is this update's alone: a failure takes it away again,
    // so no download is left behind.
    const auto discard = [&dir] {
        std::error_code ec;
        fs::remove_all(*dir, ec);
    };
    const fs::path package = *dir / fs::path(std::u8string(name->begin(), name->end()));
    if (auto w = vyre::platform::write_file_atomic(package, bytes); !w) {
        discard();
        return std::unexpected("The update could not be written: " + w.error());
    }
    auto installer = vyre::platform::start_installer_passive(package);
    if (!installer) {
        discard();
        return std::unexpected("The update's installer could not be started: " + installer.error());
    }
    installer->release();

    if (target.close_assistant_switch) target.close_assistant_switch();
    if (!target.restart) return {};
    return target.restart();
}

} // namespace app::update
#endif
