/*
 * Translates OLE's drag callbacks into page events sent through `emit_`. DragEnter sets `inside_`
 * once it has announced a drag that carries files; DragOver and DragLeave send nothing without it,
 * and both DragLeave and Drop clear it. The page therefore hears of movement or an end only for a
 * drag it was told about. The object is reference counted from one, which belongs to its creator,
 * and deletes itself on the last Release, so it must be made with new.
 */
#include "drop_target.hpp"

#include <shellapi.h>

#include "app/host/bridge_script.hpp"
#include "text.hpp"

namespace app::host {

std::vector<std::string> dropped_paths(IDataObject* data) {
    std::vector<std::string> out;
    if (!data) return out;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    // On success the medium belongs to this function and must be released, even when locking its
    // memory fails.
    if (FAILED(data->GetData(&format, &medium))) return out;
    if (auto* drop = static_cast<HDROP>(::GlobalLock(medium.hGlobal))) {
        // This index asks for the number of files instead of a name.
        const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            const UINT len = ::DragQueryFileW(drop, i, nullptr, 0);
            // The length leaves out the terminator, so the buffer is one longer and is then cut to
            // what was copied: "C:\a.txt" needs 9 characters and ends up with 8.
            std::wstring path(len + 1, L'\0');
            path.resize(::DragQueryFileW(drop, i, path.data(), len + 1));
            if (!path.empty()) out.push_back(utf8(path));
        }
        ::GlobalUnlock(medium.hGlobal);
    }
    ::ReleaseStgMedium(&medium);
    return out;
}

namespace {
// Only asks whether the format is on offer, without fetching the data.
bool carries_files(IDataObject* data) {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return data && data->QueryGetData(&format) == S_OK;
}

Json path_list(const std::vector<std::string>& paths) {
    Json out = Json::array();
    for (const auto& p : paths) out.push_back(p);
    return out;
}
} // namespace

// Goes from screen pixels to client pixels, then divides by the window's scale and drops the
// fraction. At 144 dpi the scale is 1.5, so client point (300, 150) becomes (200, 100). A dpi of
// 0, which means the lookup failed, counts as scale 1.
Json DropTarget::position(POINTL at) const {
    POINT p{at.x, at.y};
    ::ScreenToClient(window_, &p);
    const UINT dpi = ::GetDpiForWindow(window_);
    const double scale = dpi ? dpi / 96.0 : 1.0;
    return Json{{"x", static_cast<int>(p.x / scale)}, {"y", static_cast<int>(p.y / scale)}};
}

HRESULT DropTarget::DragEnter(IDataObject* data, DWORD, POINTL at, DWORD* effect) {
    if (!emit_ || !carries_files(data)) {
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    inside_ = true;
    emit_(kDragEnter, Json{{"paths", path_list(dropped_paths(data))}, {"position", position(at)}});
    // The files are read where they are: a copy, never a move.
    *effect = *effect & DROPEFFECT_COPY ? DROPEFFECT_COPY : *effect & (DROPEFFECT_LINK | DROPEFFECT_MOVE);
    return S_OK;
}

// OLE passes no data object here, so `inside_` stands in for the file check made on entry. This
// runs repeatedly during a drag, so only the position is sent.
HRESULT DropTarget::DragOver(DWORD, POINTL at, DWORD* effect) {
    if (!emit_ || !inside_) {
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    emit_(kDragOver, Json{{"position", position(at)}});
    *effect = *effect & DROPEFFECT_COPY ? DROPEFFECT_COPY : *effect & (DROPEFFECT_LINK | DROPEFFECT_MOVE);
    return S_OK;
}

HRESULT DropTarget::DragLeave() {
    if (emit_ && inside_) emit_(kDragLeave, Json(nullptr));
    inside_ = false;
    return S_OK;
}

HRESULT DropTarget::Drop(IDataObject* data, DWORD, POINTL at, DWORD* effect) {
    const bool was_inside = inside_;
    // OLE calls no DragLeave after a drop, so the state is cleared here, ahead of the early
    // return.
    inside_ = false;
    const auto paths = dropped_paths(data);
    if (!emit_ || !was_inside || paths.empty()) {
        if (emit_ && was_inside) emit_(kDragLeave, Json(nullptr)); // nothing the page can use
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
    emit_(kDragDrop, Json{{"paths", path_list(paths)}, {"position", position(at)}});
    *effect = *effect & DROPEFFECT_COPY ? DROPEFFECT_COPY : *effect & (DROPEFFECT_LINK | DROPEFFECT_MOVE);
    return S_OK;
}

HRESULT DropTarget::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDropTarget)) {
        *out = static_cast<IDropTarget*>(this);
        // The caller owns a reference to the pointer it gets and must release it.
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG DropTarget::Release() {
    // The count is kept in a local because `refs_` is gone once the object is deleted.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

} // namespace app::host
