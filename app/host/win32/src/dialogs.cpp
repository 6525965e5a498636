/*
 * Shows the system's open dialog for a set of JSON options and turns what was picked into UTF-8
 * paths. Everything is set on the dialog before it is shown, because showing it blocks until the
 * user is done; the results are read only after that. Failing to create or show the dialog is an
 * error, while a cancel or a pick without usable paths is a null answer.
 */
#include "dialogs.hpp"

#include <shobjidl.h>

#include <vector>

#include "com.hpp"
#include "text.hpp"

namespace app::host {
namespace {

// A missing key and a value of another type both give an empty string, so callers need only test
// for empty.
std::wstring text_option(const Json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? wide(it->get<std::string>()) : std::wstring();
}

bool flag_option(const Json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

// Empty for items with no file system path. The shell allocates the string and the caller must
// free it, hence the UTF-8 copy first.
std::string item_path(IShellItem* item) {
    LPWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return {};
    std::string out = utf8(path);
    ::CoTaskMemFree(path);
    return out;
}

} // namespace

Answer open_dialog(HWND owner, const Json& options) {
    wv2::ComPtr<IFileOpenDialog> dialog;
    // COM must already be initialised on the calling thread, or this fails.
    HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                    reinterpret_cast<void**>(dialog.put()));
    if (FAILED(hr)) return std::unexpected(std::string("the open dialog is not available"));
    const bool directory = flag_option(options, "directory");
    const bool multiple = flag_option(options, "multiple");
    FILEOPENDIALOGOPTIONS flags = 0;
    // The dialog's default flags are read first so that the new ones add to them instead of
    // replacing them.
    dialog->GetOptions(&flags);
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    flags |= directory ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
    if (multiple) flags |= FOS_ALLOWMULTISELECT;
    dialog->SetOptions(flags);

    std::wstring title = text_option(options, "title");
    if (title.empty()) title = directory ? L"Choose a folder" : L"Choose a file";
    dialog->SetTitle(title.c_str());

    // Filters: [{name, extensions: ["zip", "7z"]}] become "*.zip;*.7z" under their name.
    std::vector<std::pair<std::wstring, std::wstring>> filters;
    if (auto f = options.find("filters"); !directory && f != options.end() && f->is_array()) {
        for (const auto& filter : *f) {
            if (!filter.is_object()) continue;
            std::wstring patterns;
            for (const auto& ext : filter.value("extensions", Json::array())) {
                if (!ext.is_string()) continue;
                if (!patterns.empty()) patterns += L";";
                patterns += L"*." + wide(ext.get<std::string>());
            }
            // A filter left without a pattern is dropped; one without a name is listed as "Files".
            if (!patterns.empty()) filters.emplace_back(wide(filter.value("name", std::string("Files"))), patterns);
        }
    }
    // These entries only point into the strings of `filters`, which must therefore be complete by
    // now and outlive the SetFileTypes call.
    std::vector<COMDLG_FILTERSPEC> specs;
    for (const auto& [name, patterns] : filters) specs.push_back({name.c_str(), patterns.c_str()});
    if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());

    // A start path the shell can't resolve is ignored, and the dialog opens where it would by
    // default.
    if (const std::wstring start = text_option(options, "defaultPath"); !start.empty()) {
        wv2::ComPtr<IShellItem> folder;
        if (SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(folder.put()))))
            dialog->SetFolder(folder.get());
    }

    hr = dialog->Show(owner);
    // A cancel arrives as a failure code, so it must be tested before the general failure check.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return Json(nullptr);
    if (FAILED(hr)) return std::unexpected(std::string("the open dialog could not be shown"));
    wv2::ComPtr<IShellItemArray> items;
    if (FAILED(dialog->GetResults(items.put()))) return Json(nullptr);
    DWORD count = 0;
    items->GetCount(&count);
    Json paths = Json::array();
    for (DWORD i = 0; i < count; ++i) {
        wv2::ComPtr<IShellItem> item;
        if (SUCCEEDED(items->GetItemAt(i, item.put())))
            if (std::string p = item_path(item.get()); !p.empty()) paths.push_back(std::move(p));
    }
    if (paths.empty()) return Json(nullptr);
    // The shape follows the request, not the number picked: one file gives ["C:\\a.zip"] with
    // `multiple` and "C:\\a.zip" without.
    if (!multiple) return paths[0];
    return paths;
}

} // namespace app::host
