#include "vyre/platform/trash.hpp"

#include "vyre/platform/fs.hpp"
#include "win_text.hpp"

#include <shellapi.h>

namespace vyre::platform {

namespace fs = std::filesystem;

// One shell operation for all the paths: to the Recycle Bin of each one's drive (undoable from
// there), without a question or a progress window; should the Recycle Bin be unable to take an
// item, the shell asks before it would destroy it instead. A path still there afterwards was not
// taken.
std::vector<std::expected<void, std::string>> move_to_trash(std::span<const fs::path> paths) {
    std::vector<std::expected<void, std::string>> out(paths.size());
    std::vector<fs::path> full(paths.size());
    std::wstring from; // names each ended by a NUL, the list by another one
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::error_code ec;
        full[i] = fs::absolute(paths[i], ec);
        if (ec) {
            out[i] = std::unexpected(os_error_text(ec));
            continue;
        }
        if (::GetFileAttributesW(full[i].c_str()) == INVALID_FILE_ATTRIBUTES) {
            out[i] = std::unexpected(win::from_wide(full[i].wstring()) + ": " +
                                     os_error_text(static_cast<int>(::GetLastError())));
            continue;
        }
        from += full[i].wstring();
        from.push_back(L'\0');
    }
    if (from.empty()) return out;
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI |
                FOF_WANTNUKEWARNING;
    const int rc = ::SHFileOperationW(&op);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!out[i]) continue;
        if (::GetFileAttributesW(full[i].c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        if (op.fAnyOperationsAborted)
            out[i] = std::unexpected(std::string("the move to the Recycle Bin was cancelled"));
        else if (rc != 0)
            out[i] = std::unexpected(os_error_text(rc));
        else
            out[i] = std::unexpected("the Recycle Bin did not take " + win::from_wide(full[i].wstring()));
    }
    return out;
}

std::expected<void, std::string> move_to_trash(const fs::path& path) {
    const fs::path one[] = {path};
    return move_to_trash(std::span<const fs::path>(one)).front();
}

} // namespace vyre::platform
