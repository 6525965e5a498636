/*
 * Names the calling thread and keeps one process-wide start hook, which runs on whichever thread
 * calls run_thread_start_hook; setting another replaces it.
 */
#include "vyre/platform/thread.hpp"

#include <atomic>

#include <pthread.h>

#include <string>

namespace vyre::platform {

void set_current_thread_name(std::string_view name) {
    // Linux allows 15 bytes plus the terminator and refuses a longer name outright.
    std::string n(name.substr(0, 15));
    pthread_setname_np(pthread_self(), n.c_str());
}

namespace {
std::atomic<void (*)()> g_thread_start_hook{nullptr};
} // namespace

void set_thread_start_hook(void (*hook)()) { g_thread_start_hook.store(hook); }

void run_thread_start_hook() {
    if (auto hook = g_thread_start_hook.load()) hook();
}

} // namespace vyre::platform
