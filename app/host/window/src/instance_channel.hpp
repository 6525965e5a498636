#pragma once
// The single-instance guard and its hand-over channel: the first window process holds a lock and
// listens on a local socket; a second start finds the lock, tells the first through the socket to
// bring its window forward, and ends.
#include <functional>
#include <memory>

namespace app::host {

class InstanceChannel {
public:
    // Takes the lock; false when another window process holds it.
    bool acquire();
    // In the first process: calls `on_request` on the main loop for each second start.
    void listen(std::function<void()> on_request);
    // In a second process: hands over to the first; false when it could not be reached.
    bool hand_over();
    InstanceChannel();
    ~InstanceChannel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace app::host
