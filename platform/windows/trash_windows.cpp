#include "vyre/platform/trash.hpp"

#include "vyre/platform/fs.hpp"
#include "win_text.hpp"

#include <shellapi.h>

namespace vyre::platform {

// Moves the file or folder to the Recycle Bin of its drive (undoable from there), without any
// question, progress window or error box.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES)
        return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    // A list of names, each ended by a NUL, the list by another one.
    std::wstring from = full.wstring();
    from.push_back(L'\0');
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    const int rc = ::SHFileOperationW(&op);
    if (op.fAnyOperationsAborted) return std::unexpected(std::string("the move to the Recycle Bin was cancelled"));
    if (rc != 0) return std::unexpected(os_error_text(rc));
    if (::GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES)
        return std::unexpected(std::string("the Recycle Bin did not take ") + win::from_wide(full.wstring()));
    return {};
}

} // namespace vyre::platform
