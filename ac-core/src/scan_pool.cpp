#include "scan_pool.hpp"

#include <memory>

#include <tbb/task_scheduler_observer.h>

#include "vyre/platform/thread.hpp"

namespace ac::core::detail {

namespace {

class ThreadStartObserver : public tbb::task_scheduler_observer {
public:
    explicit ThreadStartObserver(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
    void on_scheduler_entry(bool) override { vyre::platform::run_thread_start_hook(); }
};

struct ScanPool {
    tbb::task_arena arena;
    std::unique_ptr<ThreadStartObserver> observer;
    ScanPool() {
        arena.initialize();
        observer = std::make_unique<ThreadStartObserver>(arena);
    }
};

} // namespace

tbb::task_arena& scan_arena() {
    // Made once and never destroyed: scans may still run on other threads while the process ends.
    // The pointer stays in a static so the pool and what the library hangs on it remain reachable.
    static ScanPool* const pool = new ScanPool();
    return pool->arena;
}

} // namespace ac::core::detail
