/*
 * Shows messages through a single icon in the notification area, which is added on first use and
 * then reused. The added_ flag joins the two methods: show adds the icon only while it is false,
 * and remove deletes only what was added. Both find the icon by owner window and uID 1, so the
 * owner must not change while the icon is there.
 */
#include "notify.hpp"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "text.hpp"

namespace app::host {
namespace {

template <size_t N> void copy_cut(wchar_t (&out)[N], const std::string& text) {
    const std::wstring w = wide(text);
    // One place is kept for the closing zero: a 64-unit field takes at most 63 units of text.
    const size_t n = std::min(w.size(), N - 1);
    std::wmemcpy(out, w.data(), n);
    out[n] = 0;
}

} // namespace

bool Notifier::show(const std::string& title, const std::string& body) {
    if (!owner_) return false;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner_;
    nid.uID = 1;
    if (!added_) {
        nid.uFlags = NIF_ICON | NIF_TIP;
        nid.hIcon = icon_ ? icon_ : ::LoadIconW(nullptr, IDI_APPLICATION);
        copy_cut(nid.szTip, "Vyre Ridirad Aduvode");
        if (!::Shell_NotifyIconW(NIM_ADD, &nid)) return false;
        added_ = true;
    }
    nid.uFlags = NIF_INFO;
    copy_cut(nid.szInfoTitle, title);
    copy_cut(nid.szInfo, body);
    nid.dwInfoFlags = NIIF_INFO;
    return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

void Notifier::remove() {
    if (!added_) return;
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = owner_;
    nid.uID = 1;
    ::Shell_NotifyIconW(NIM_DELETE, &nid);
    added_ = false;
}

} // namespace app::host
