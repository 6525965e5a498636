#pragma once
// A test that needs a second process of its own (one killed at a chosen point, one run as an
// unprivileged user, a small disk mounted for it) runs itself again as that process:
//
//   TEST(Suite, Name) {
//       if (auto dir = vyre::testing::child_argument()) {   // the child's part
//           ... work on *dir ...;
//           vyre::testing::die_now();                       // or return: the child's test passes
//       }
//       ... set up a folder ...
//       auto end = vyre::testing::run_test_child(folder);   // the parent's part
//       ... check the folder ...
//   }
#include <filesystem>
#include <optional>
#include <string>

namespace vyre::testing {

struct ChildEnd {
    bool killed = false; // ended by die_now (or any kill from outside)
    int exit_code = 0;
    std::string output; // what it wrote
    bool passed() const {
        return !killed && exit_code == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos;
    }
};

struct ChildOptions {
    bool unprivileged = false; // as the user nobody (Linux, when running as root)
};

// Runs the current test again in a new process of this program, with `argument` for
// child_argument; returns how it ended.
ChildEnd run_test_child(const std::filesystem::path& argument, ChildOptions options = {});
// In that process: the argument; none in a test's first run.
std::optional<std::filesystem::path> child_argument();
// Ends this process at once, as a kill from outside does: nothing is cleaned up or flushed.
[[noreturn]] void die_now();

// A file system of `bytes` mounted at the folder `at` for this test (a tmpfs; root only), and its
// removal. False, with the reason in `why`, where the machine does not allow it.
bool mount_small_disk(const std::filesystem::path& at, unsigned long long bytes, std::string* why);
void unmount_disk(const std::filesystem::path& at);

} // namespace vyre::testing
