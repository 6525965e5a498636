/*
 * Runs work in three places: a queue drained by the main thread, a fixed set of workers for spawn,
 * and blocking threads that are added on demand and end after ten idle seconds. busy_ counts tasks
 * of both executor kinds from before they are queued until they finish, and wait_idle waits for it
 * to reach zero. Destroying the executor drops queued tasks and joins the threads, so running
 * tasks are waited for.
 */
#include "app/executor.hpp"

#include "app/crash_log.hpp"

#include <cstdio>
#include <exception>

#include "vyre/platform/thread.hpp"

namespace app {
namespace {
// At this limit, further blocking work waits in the queue until a thread is free.
constexpr std::size_t kMaxBlockingThreads = 512;
constexpr auto kBlockingIdleTimeout = std::chrono::seconds(10);
} // namespace

// --- LoopMainThread ---------------------------------------------------------------------------

LoopMainThread::LoopMainThread() : owner_(std::this_thread::get_id()) {}

void LoopMainThread::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
}

// The main thread is the one that constructed this object.
bool LoopMainThread::is_main_thread() const { return std::this_thread::get_id() == owner_; }

// Makes run_until test its condition again without posting work. The flag is kept, so a wake that
// comes just before the wait is not lost.
void LoopMainThread::wake() {
    {
        std::lock_guard lock(mu_);
        woken_ = true;
    }
    cv_.notify_all();
}

// Each function runs with the lock released, so it may post more, and that work is run in the same
// call. One that throws is still counted.
std::size_t LoopMainThread::run_pending() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mu_);
            if (queue_.empty()) return ran;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            fn();
        } catch (...) {
            // A posted function reports its own failures; nothing may escape the loop.
        }
        ++ran;
    }
}

void LoopMainThread::run_until(const std::function<bool()>& done) {
    run_until(done, std::chrono::steady_clock::time_point::max());
}

bool LoopMainThread::run_until(const std::function<bool()>& done,
                               std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        run_pending();
        if (done()) return true;
        std::unique_lock lock(mu_);
        // Work may have been posted after run_pending returned and before the lock was taken.
        if (!queue_.empty()) continue;
        if (woken_) {
            woken_ = false;
            continue;
        }
        // Conditions that change on other threads without posting are looked at again regularly.
        auto until = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        cv_.wait_until(lock, until, [&] { return !queue_.empty() || woken_; });
        woken_ = false;
        // The deadline counts only with an empty queue, so work already posted runs first. The
        // lock is released because the condition is the caller's code and may itself post.
        if (std::chrono::steady_clock::now() >= deadline && queue_.empty()) {
            lock.unlock();
            return done();
        }
    }
}

// --- Executor -------------------------------------------------------------------------------

Executor::Executor(MainThread& main, unsigned workers) : main_(main) {
    // Zero asks for one worker per hardware thread but at least two: 8 gives 8, while 1 or an
    // unknown count of 0 gives 2.
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        workers_.emplace_back([this](std::stop_token st) { worker_loop(st); });
}

Executor::~Executor() {
    {
        std::lock_guard lock(work_.mu);
        work_.stopping = true;
        work_.items.clear();
    }
    work_.cv.notify_all();
    for (auto& t : workers_) t.request_stop();
    workers_.clear(); // joins

    // The threads are moved out under the lock and joined after it is released: each needs that
    // lock to leave its loop, so joining while holding it would never end.
    std::list<std::jthread> threads;
    {
        std::lock_guard lock(blocking_.mu);
        blocking_.stopping = true;
        blocking_.items.clear();
        threads.swap(blocking_threads_);
        finished_.clear();
    }
    blocking_.cv.notify_all();
    threads.clear(); // joins
}

void Executor::run_task(std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "task failed: %s\n", e.what());
    } catch (...) {
        std::fputs("task failed\n", stderr);
    }
    // Destroys what the task captured before it is counted as done, so wait_idle does not report
    // idle while those objects still live.
    fn = nullptr;
    task_done();
}

void Executor::task_done() {
    if (busy_.fetch_sub(1) == 1) {
        // Taking the lock keeps the notification from falling between a waiter's test of busy_ and
        // its sleep, where it would be missed.
        std::lock_guard lock(idle_mu_);
        idle_cv_.notify_all();
    }
}

void Executor::spawn(std::function<void()> fn) {
    // Counted before queueing, or a quick worker could finish the task and lower the count first.
    // A refused task gives its count back.
    busy_.fetch_add(1);
    {
        std::lock_guard lock(work_.mu);
        if (work_.stopping) {
            task_done();
            return;
        }
        work_.items.push_back(std::move(fn));
    }
    work_.cv.notify_one();
}

void Executor::worker_loop(std::stop_token st) {
    vyre::platform::set_current_thread_name("vyre-worker");
    prepare_thread_for_crash_log();
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lock(work_.mu);
            work_.cv.wait(lock, [&] { return work_.stopping || !work_.items.empty(); });
            if (work_.stopping || st.stop_requested()) return;
            fn = std::move(work_.items.front());
            work_.items.pop_front();
        }
        run_task(fn);
    }
}

// The caller holds blocking_.mu. A listed thread has already left its loop and released that lock,
// so the join waits only for its exit.
void Executor::reap_finished_locked() {
    for (auto it : finished_) {
        it->join();
        blocking_threads_.erase(it);
    }
    finished_.clear();
}

void Executor::spawn_blocking(std::function<void()> fn) {
    busy_.fetch_add(1);
    {
        std::lock_guard lock(blocking_.mu);
        if (blocking_.stopping) {
            task_done();
            return;
        }
        reap_finished_locked();
        blocking_.items.push_back(std::move(fn));
        // Adds a thread only when queued tasks outnumber idle threads: one idle and two queued
        // starts another, two and two does not.
        if (blocking_idle_ < blocking_.items.size() && blocking_threads_.size() < kMaxBlockingThreads) {
            // The slot is made first so the thread can be given its own position, which stays
            // valid in a list while other entries are erased.
            blocking_threads_.emplace_front();
            auto self = blocking_threads_.begin();
            *self = std::jthread([this, self] { blocking_loop(self); });
        }
    }
    blocking_.cv.notify_one();
}

void Executor::blocking_loop(std::list<std::jthread>::iterator self) {
    vyre::platform::set_current_thread_name("vyre-blocking");
    prepare_thread_for_crash_log();
    // Held throughout the loop except while waiting and while a task runs, so the idle count and
    // the queue change together.
    std::unique_lock lock(blocking_.mu);
    for (;;) {
        ++blocking_idle_;
        bool got = blocking_.cv.wait_for(lock, kBlockingIdleTimeout,
                                         [&] { return blocking_.stopping || !blocking_.items.empty(); });
        --blocking_idle_;
        if (blocking_.stopping) return;
        if (!got) {
            // Idle for a while: end this thread; the next spawn joins it.
            finished_.push_back(self);
            return;
        }
        auto fn = std::move(blocking_.items.front());
        blocking_.items.pop_front();
        lock.unlock();
        run_task(fn);
        lock.lock();
    }
}

// Returns false when tasks are still queued or running at the deadline.
bool Executor::wait_idle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(idle_mu_);
    return idle_cv_.wait_until(lock, deadline, [&] { return busy_.load() == 0; });
}

} // namespace app
