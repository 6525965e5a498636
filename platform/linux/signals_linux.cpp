#include "vyre/platform/signals.hpp"

#include <csignal>

#include <pthread.h>

namespace vyre::platform {

namespace {
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
} // namespace

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void hold_stop_requests() {
    // Blocked here, inherited by every thread started later: only sigwait takes them.
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_request() {
    const sigset_t set = stop_signals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
}

} // namespace vyre::platform
