#pragma once
// Tests whose outcome depends on privileges (file permissions, priorities) run as the unprivileged
// user nobody. CI runs as root: there the test runs itself again in a child process through
// setpriv and takes the child's result. Use:
//
//   TEST(Suite, Name) {
//       if (vyre::testing::ran_unprivileged_copy()) return;
//       ... the test, now running unprivileged ...
//   }
namespace vyre::testing {

// As root: runs the current test as nobody (uid and gid 65534, no groups, no capabilities) in a
// child process, records a failure unless it passed, and returns true. Unprivileged: returns false.
bool ran_unprivileged_copy();

} // namespace vyre::testing
