#include "instance_channel.hpp"

#include <chrono>
#include <cstdio>
#include <functional>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "app/version.hpp"
#include "vyre/platform/paths.hpp"

namespace app::host {

namespace {
// One channel per user and application data folder, so that separate homes (tests) do not meet.
std::string channel_name() {
    auto data = vyre::platform::roaming_app_data_dir();
    const std::wstring key = data ? (*data / std::string(kIdentifier)).native() : std::wstring(L"vyre");
    char name[64];
    std::snprintf(name, sizeof name, "vyre-window-%016zx", std::hash<std::wstring>{}(key));
    return name;
}
} // namespace

InstanceChannel::InstanceChannel() : name_(channel_name()) {}

InstanceChannel::~InstanceChannel() { stop(); }

void InstanceChannel::stop() {
    if (listener_) listener_->close();
    if (thread_.joinable()) thread_.join();
}

bool InstanceChannel::acquire() {
    auto listener = vyre::platform::LocalStreamListener::listen(name_);
    if (listener) {
        listener_.emplace(std::move(*listener));
        return true;
    }
    return !listener.error().in_use;
}

void InstanceChannel::listen(std::function<void()> on_request) {
    if (!listener_) return;
    thread_ = std::thread([this, on_request = std::move(on_request)] {
        for (;;) {
            auto peer = listener_->accept();
            if (!peer) return; // closed
            char line[5];
            if (peer->read_exact(line, sizeof line, std::chrono::seconds(5)) && std::string_view(line, 5) == "show\n")
                on_request();
        }
    });
}

bool InstanceChannel::hand_over() {
    // The first process may take the foreground: the player just started the program.
    ::AllowSetForegroundWindow(ASFW_ANY);
    // The first process may still be starting: give it a moment to listen.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (auto stream = vyre::platform::connect_local_stream(name_)) return stream->write_all("show\n", 5).has_value();
        ::Sleep(100);
    }
    return false;
}

} // namespace app::host
