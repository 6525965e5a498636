#pragma once
// With VYRE_TRACE set, the window writes its bridge traffic and start-up moments to standard
// error, one line each (the window tests and the start-up benchmark read them).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace app::host {

inline void trace(const std::string& line) {
    static const bool on = std::getenv("VYRE_TRACE") != nullptr;
    if (!on) return;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

inline long long unix_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace app::host
