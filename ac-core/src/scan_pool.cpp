#include "scan_pool.hpp"

#include <tbb/task_scheduler_observer.h>

#include "vyre/platform/thread.hpp"

namespace ac::core::detail {

namespace {

class ThreadStartObserver : public tbb::task_scheduler_observer {
public:
    explicit ThreadStartObserver(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
    void on_scheduler_entry(bool) override { vyre::platform::run_thread_start_hook(); }
};

} // namespace

tbb::task_arena& scan_arena() {
    // Made once and never destroyed: scans may still run on other threads while the process ends.
    static tbb::task_arena* arena = [] {
        auto* a = new tbb::task_arena();
        a->initialize();
        new ThreadStartObserver(*a);
        return a;
    }();
    return *arena;
}

} // namespace ac::core::detail
