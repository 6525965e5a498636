#pragma once
// What the system tells the process from outside: a reader that has gone away, and a request to
// stop (Ctrl+C in the terminal, or the system asking the program to end).

namespace vyre::platform {

// Writes to a pipe or socket whose reader has gone fail with an error instead of ending the
// process (Linux: SIGPIPE ignored; Windows works that way already).
void ignore_broken_pipes();

// From now on a stop request (Linux: SIGINT or SIGTERM; Windows: Ctrl+C, Ctrl+Break or the console
// closing) ends nothing by itself: wait_for_stop_request returns instead. Call on the main thread
// before any other thread starts, so that every thread keeps the request for the waiter.
void hold_stop_requests();

// Blocks until a stop request arrives (after hold_stop_requests).
void wait_for_stop_request();

} // namespace vyre::platform
