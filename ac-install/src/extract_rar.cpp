/*
 * Unpacks a RAR archive in a single pass, entry by entry, in the order the reader yields them. The
 * declared total is held against the free space before anything is written. Each header then leads
 * to one process call, which either writes the entry to the destination worked out from its name
 * or passes over it. When that call fails, last_error() tells a full disk or an overlong name from
 * other causes. Once the loop runs, an error or a cancel ends the whole job, and files already
 * written stay.
 */
#include "ac/install/extract.hpp"
#include "fs_helpers.hpp"
#include "extract_internal.hpp"
#include "output.hpp"
#include "rar_archive.hpp"
#include "text_codec.hpp"

namespace fs = std::filesystem;

namespace ac::install::detail {

namespace {
// A regular file (not a link) at `p`.
bool is_plain_file(const fs::path& p) {
    // A path whose info cannot be read counts as no plain file, so a redirect to it writes
    // nothing.
    auto info = vyre::platform::path_info(p, false);
    return info && info->kind == vyre::platform::PathKind::file;
}
} // namespace

std::expected<void, InstallError> extract_rar(ExtractJob& job) {
    const std::string& name = job.name;
    const fs::path& destination = job.destination;
    job.file = {}; // the reader opens every volume itself
    RarArchive rar;
    if (int st = rar.open(job.source))
        return std::unexpected(InstallError::message(name, rar_status_text(st, RarStep::Open)));
    if (auto full = check_room(job, rar.declared_total())) {
        rar.close();
        return std::unexpected(*full);
    }
    rar.set_cancel(job.cancel);
    // Asked for a volume that is not there, the answer is to stop; a found one is only noted.
    std::string volume_name;
    const RarCallback callback = [&volume_name](RarVolumeEvent event, const std::string& volume) {
        volume_name = volume.substr(0, 2048);
        return event == RarVolumeEvent::Ask ? -1 : 0;
    };
    // The error is built before this body runs, so a last_error() passed in is read while the
    // reader is still open.
    auto fail = [&](InstallError e) {
        rar.close();
        return std::unexpected(std::move(e));
    };
    std::uint64_t counter = 0;
    for (;;) {
        if (cancelled(job.cancel)) return fail(InstallError::cancelled());
        rar.set_callback(callback);
        RarFileHeader h;
        int st = rar.read_header(h);
        if (st == kRarEndArchive) break;
        if (st) return fail(InstallError::message(name, rar_status_text(st, RarStep::Header)));
        if (h.flags & kRarEncrypted) return fail(InstallError::password(name));
        const std::string entry_name = utf16_to_utf8(h.name);
        const auto target = entry_destination(destination, entry_name);
        bool skipped = false; // a name this system cannot take
        // A name without a destination is passed over and, unlike an overlong one, does not appear
        // in report.skipped.
        if (!target) {
            st = rar.process(false, {});
        } else if (h.flags & kRarDirectory) {
            if (auto ec = make_dirs(*target)) {
                if (!vyre::platform::is_name_too_long(ec))
                    return fail(InstallError::io_error(text_of(*target), ec));
                skipped = true;
            }
            st = rar.process(false, {});
        } else {
            const fs::path parent = target->parent_path();
            if (auto ec = parent.empty() ? std::error_code() : make_dirs(parent)) {
                if (!vyre::platform::is_name_too_long(ec))
                    return fail(InstallError::io_error(text_of(parent), ec));
                skipped = true;
                st = rar.process(false, {});
            } else {
                rar.set_callback(callback);
                if (h.redirect == RarRedirect::HardLink || h.redirect == RarRedirect::FileCopy) {
                    // Only a file already written inside the destination is copied; else nothing.
                    auto from = entry_destination(destination, h.redirect_target);
                    // A redirect whose source is not on disk at this point is passed over without
                    // a note in the report, and so is one that names itself.
                    if (from && *from != *target && is_plain_file(*from))
                        st = rar.process(true, *target, &*from);
                    else
                        st = rar.process(false, {});
                } else {
                    st = rar.process(true, *target);
                }
                // An overlong file name costs only this entry: the status is reset so that the
                // loop goes on, and the name goes into the report.
                if (st == kRarECreate && vyre::platform::is_name_too_long(rar.last_error())) {
                    skipped = true;
                    st = kRarOk;
                }
            }
        }
        if (st == kRarCancelled) return fail(InstallError::cancelled());
        // Tested before the general case below, which would give the reader's status text instead
        // of the target path and the system's error.
        if ((st == kRarEWrite || st == kRarECreate) && vyre::platform::is_disk_full(rar.last_error()))
            return fail(InstallError::io_error(text_of(*target), rar.last_error()));
        if (st) return fail(InstallError::message(name, rar_status_text(st, RarStep::Process)));
        if (skipped) job.report.skipped.push_back(entry_name);
        ++counter;
        // The total stays 0 until the end because entries are counted as they are read: 35 entries
        // report 16, 32 and finally 35 of 35.
        if (counter % 16 == 0) job.progress({"extract", {}, counter, 0});
    }
    rar.close();
    job.progress({"extract", {}, counter, counter});
    return {};
}

} // namespace ac::install::detail
