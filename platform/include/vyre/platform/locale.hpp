#pragma once
// Text conversions of the C library in UTF-8 for the calling thread, whatever locale the process
// was started with (Linux programs started from a bare environment run in the "C" locale, in which
// libraries that convert names through the locale, libarchive among them, lose every non-ASCII
// character). Where the system's names are wide (Windows) there is nothing to do.
namespace vyre::platform {

class ThreadUtf8Locale {
public:
    ThreadUtf8Locale();
    ~ThreadUtf8Locale();
    ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
    ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

private:
    void* mine_ = nullptr;
    void* previous_ = nullptr;
};

} // namespace vyre::platform
