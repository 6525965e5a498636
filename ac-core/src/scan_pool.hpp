#pragma once
// The worker threads of the catalogue scans: one task arena for every scan, whose threads run the
// program's thread-start hook before their first task (vyre/platform/thread.hpp).
#include <utility>

#include <tbb/task_arena.h>

namespace ac::core::detail {

tbb::task_arena& scan_arena();

// Runs `body` (which starts the parallel work) inside the scan arena.
template <class Body>
void in_scan_pool(Body&& body) {
    scan_arena().execute(std::forward<Body>(body));
}

} // namespace ac::core::detail
