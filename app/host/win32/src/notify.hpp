#pragma once
// Desktop notifications: a message from the program's icon in the notification area, which
// Windows shows as a notification. The icon is added with the first message and removed when the
// notifier goes.
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace app::host {

class Notifier {
public:
    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    ~Notifier() { remove(); }

    // `owner` receives the icon's messages (any window of the program that lives as long as it).
    void set_owner(HWND owner, HICON icon) {
        owner_ = owner;
        icon_ = icon;
    }
    // Shows `title` and `body` (cut to what the system takes); false when the system refused.
    bool show(const std::string& title, const std::string& body);
    void remove();

private:
    HWND owner_ = nullptr;
    HICON icon_ = nullptr;
    bool added_ = false;
};

} // namespace app::host
