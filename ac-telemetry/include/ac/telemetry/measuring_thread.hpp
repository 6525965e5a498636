#pragma once
// A named thread that measures until its stop flag is raised and then hands its result over once.
// The owner raises the flag and waits for the result, or abandons the thread (flag raised, thread
// left to end by itself, result dropped).
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <vyre/platform/thread.hpp>

namespace ac::telemetry {

template <class T>
class MeasuringThread {
public:
    MeasuringThread() = default;
    MeasuringThread(MeasuringThread&&) noexcept = default;
    MeasuringThread& operator=(MeasuringThread&& o) noexcept {
        abandon();
        stop_ = std::move(o.stop_);
        result_ = std::move(o.result_);
        thread_ = std::move(o.thread_);
        return *this;
    }
    ~MeasuringThread() { abandon(); }

    // Starts `body(stop)` on a thread named `name`. When the thread cannot be created the handle
    // has no thread and nothing is measured.
    static MeasuringThread start(std::string name, std::function<T(const std::atomic<bool>&)> body) {
        MeasuringThread m;
        m.stop_ = std::make_shared<std::atomic<bool>>(false);
        m.result_ = std::make_shared<std::optional<T>>();
        try {
            m.thread_ = std::thread([stop = m.stop_, result = m.result_, name = std::move(name), body = std::move(body)] {
                vyre::platform::set_current_thread_name(name);
                // A failing measurement only loses its result.
                try {
                    *result = body(*stop);
                } catch (...) {
                    result->reset();
                }
            });
        } catch (...) {
            m.thread_ = std::thread();
        }
        return m;
    }

    bool running() const { return thread_.joinable(); }

    // Raises the flag, waits for the thread and takes its result; none without a thread or when the
    // measurement failed.
    std::optional<T> stop() {
        if (stop_) stop_->store(true);
        if (!thread_.joinable()) return std::nullopt;
        thread_.join();
        return std::exchange(*result_, std::nullopt);
    }

    // Raises the flag without waiting; the thread ends by itself and its result is dropped.
    void abandon() {
        if (stop_) stop_->store(true);
        if (thread_.joinable()) thread_.detach();
    }

private:
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<std::optional<T>> result_;
    std::thread thread_;
};

} // namespace ac::telemetry
