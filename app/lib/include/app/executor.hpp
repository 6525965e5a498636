#pragma once
// Where work runs: the main-thread queue, a fixed pool of worker threads for tasks, and a growing
// pool of threads for blocking file, process and network work. Every task is run inside a catch-all:
// an exception escaping a task never ends the program (the dispatcher turns it into the call's
// failure message before it gets here; this is the last guard).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/command_host.hpp"

namespace app {

// A main-thread queue served by a plain loop (tools and tests; the window uses the wx event loop).
// The thread that constructs it is its main thread.
class LoopMainThread final : public MainThread {
public:
    LoopMainThread();
    void post(std::function<void()> fn) override;
    bool is_main_thread() const override;

    // Runs what is queued now (and what those functions post meanwhile); returns how many ran.
    std::size_t run_pending();
    // Runs posted functions until `done()` holds (checked before waiting and after each function).
    void run_until(const std::function<bool()>& done);
    // Like run_until, but gives up at `deadline`; false on time-out.
    bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    // Wakes a waiting run_until so that it looks at its condition again.
    void wake();

private:
    std::thread::id owner_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool woken_ = false;
};

class Executor {
public:
    // workers == 0: one per hardware thread (at least 2).
    explicit Executor(MainThread& main, unsigned workers = 0);
    ~Executor(); // drops queued work and joins every thread
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    MainThread& main() { return main_; }

    // A task on the worker pool.
    void spawn(std::function<void()> fn);
    // Blocking work; a new thread is started whenever no idle one is waiting (up to a large cap).
    void spawn_blocking(std::function<void()> fn);

    // Tasks queued or running on either pool.
    std::size_t busy() const { return busy_.load(); }
    // Blocks until both pools are idle, or until the deadline; false on time-out.
    bool wait_idle(std::chrono::steady_clock::time_point deadline);

private:
    struct Queue {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::function<void()>> items;
        bool stopping = false;
    };
    void run_task(std::function<void()>& fn);
    void worker_loop(std::stop_token st);
    void blocking_loop(std::list<std::jthread>::iterator self);
    void reap_finished_locked();
    void task_done();

    MainThread& main_;
    Queue work_;
    std::vector<std::jthread> workers_;

    Queue blocking_;
    std::list<std::jthread> blocking_threads_;                  // guarded by blocking_.mu
    std::vector<std::list<std::jthread>::iterator> finished_;   // guarded by blocking_.mu
    std::size_t blocking_idle_ = 0;                             // guarded by blocking_.mu

    std::atomic<std::size_t> busy_{0};
    std::mutex idle_mu_;
    std::condition_variable idle_cv_;
};

} // namespace app
