#pragma once
// UTF-8 <-> UTF-16 for the Win32 calls, and the handle guard the Windows forms share.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace vyre::platform::win {

// UTF-16 for a wide call (c_str() is NUL-terminated, ready for the call). Bytes that are not
// UTF-8 become U+FFFD.
std::wstring to_wide_nul(std::string_view utf8);
// UTF-8 of a wide text; an unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view utf16);

// Closes a kernel handle when it goes out of scope.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = nullptr;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset() {
        if (valid()) ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

} // namespace vyre::platform::win
