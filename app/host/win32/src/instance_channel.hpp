#pragma once
// The single-instance guard and its hand-over channel: the first window process listens on a
// local stream named after the user's data folder; a second start finds the name taken, tells the
// first through it to bring its window forward, and ends.
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "vyre/platform/local_stream.hpp"

namespace app::host {

class InstanceChannel {
public:
    InstanceChannel();
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Takes the name; false when another window process holds it. A name that cannot be had for
    // another reason does not stop the program: it runs without the channel.
    bool acquire();
    // In the first process: calls `on_request` (on a thread of the channel) for each second start.
    void listen(std::function<void()> on_request);
    // In a second process: lets the first take the foreground and asks it to show its window;
    // false when it could not be reached.
    bool hand_over();
    // Stops listening; returns once no request is being handled.
    void stop();

private:
    std::string name_;
    std::optional<vyre::platform::LocalStreamListener> listener_;
    std::thread thread_;
};

} // namespace app::host
