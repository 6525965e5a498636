/*
 * Turns Ctrl+C, Ctrl+Break and console close into one event that a thread can wait on; without a
 * prior hold_stop_requests the wait returns at once.
 */
#include "vyre/platform/signals.hpp"

#include "win_text.hpp"

namespace vyre::platform {

namespace {
HANDLE g_stop_event = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        ::SetEvent(g_stop_event);
        return TRUE;
    default: return FALSE;
    }
}
} // namespace

void ignore_broken_pipes() {}

void hold_stop_requests() {
    // Manual reset: a request that comes before the wait is kept.
    if (g_stop_event == nullptr) g_stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_request() {
    if (g_stop_event != nullptr) ::WaitForSingleObject(g_stop_event, INFINITE);
}

} // namespace vyre::platform
