#include <sys/stat.h>

#include "ac/install/extract.hpp"
#include "extract_internal.hpp"
#include "output.hpp"
#include "rar_archive.hpp"
#include "text_codec.hpp"

namespace fs = std::filesystem;

namespace ac::install::detail {

namespace {
// A regular file (not a link) at `p`.
bool is_plain_file(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

std::expected<void, InstallError> extract_rar(const fs::path& source, const std::string& name,
                                              const fs::path& destination, const ProgressFn& progress) {
    RarArchive rar;
    if (int st = rar.open(source)) return std::unexpected(InstallError::message(name, rar_status_text(st, RarStep::Open)));
    // Asked for a volume that is not there, the answer is to stop; a found one is only noted.
    std::string volume_name;
    const RarCallback callback = [&volume_name](RarVolumeEvent event, const std::string& volume) {
        volume_name = volume.substr(0, 2048);
        return event == RarVolumeEvent::Ask ? -1 : 0;
    };
    std::uint64_t counter = 0;
    for (;;) {
        rar.set_callback(callback);
        RarFileHeader h;
        int st = rar.read_header(h);
        if (st == kRarEndArchive) break;
        if (st) {
            rar.close();
            return std::unexpected(InstallError::message(name, rar_status_text(st, RarStep::Header)));
        }
        if (h.flags & kRarEncrypted) {
            rar.close();
            return std::unexpected(InstallError::password(name));
        }
        const std::string entry_name = utf16_to_utf8(h.name);
        const auto target = entry_destination(destination, entry_name);
        if (!target) {
            st = rar.process(false, {});
        } else if (h.flags & kRarDirectory) {
            if (int err = make_dirs(*target)) {
                rar.close();
                return std::unexpected(InstallError::io_errno(target->string(), err));
            }
            st = rar.process(false, {});
        } else {
            const fs::path parent = target->parent_path();
            if (!parent.empty())
                if (int err = make_dirs(parent)) {
                    rar.close();
                    return std::unexpected(InstallError::io_errno(parent.string(), err));
                }
            rar.set_callback(callback);
            if (h.redirect == RarRedirect::HardLink || h.redirect == RarRedirect::FileCopy) {
                // Only a file already written inside the destination is copied; else nothing.
                auto from = entry_destination(destination, h.redirect_target);
                if (from && *from != *target && is_plain_file(*from)) st = rar.process(true, *target, &*from);
                else st = rar.process(false, {});
            } else {
                st = rar.process(true, *target);
            }
        }
        if (st) {
            rar.close();
            return std::unexpected(InstallError::message(name, rar_status_text(st, RarStep::Process)));
        }
        ++counter;
        if (counter % 16 == 0) progress({"extract", {}, counter, 0});
    }
    rar.close();
    progress({"extract", {}, counter, counter});
    return {};
}

} // namespace ac::install::detail
