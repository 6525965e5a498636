#include "vyre/platform/thread.hpp"

#include <pthread.h>

#include <string>

namespace vyre::platform {

void set_current_thread_name(std::string_view name) {
    std::string n(name.substr(0, 15));
    pthread_setname_np(pthread_self(), n.c_str());
}

std::string current_thread_name() {
    char buf[16] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

} // namespace vyre::platform
