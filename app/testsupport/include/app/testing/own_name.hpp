#pragma once
// For tests whose behaviour counts the running processes of this program's executable (by its
// file name): other runs of the same test executable on the machine (another build, another
// clone) would be counted too. The test runs again in a process of its own whose executable file
// has a name no other process has: a hard link (or, across file systems, a copy) of this
// executable in the test's temporary folder.
//
//     TEST(Suite, Name) {
//         if (!app::testing::in_process_of_own_name()) return;
//         ... // the test itself
//     }
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/testing/child_process.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app::testing {

// True in the process of its own name (the test goes on there); false in the first process, which
// has run the test there and reported its outcome.
inline bool in_process_of_own_name() {
    static constexpr const char* kMark = "VYRE_TEST_OWN_NAME";
    if (std::getenv(kMark)) return true;
    namespace fs = std::filesystem;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path dir = vyre::testing::make_temp_dir("own-name");
    const fs::path exe = dir / (self.filename().string() + "-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_hard_link(self, exe, ec);
    if (ec) fs::copy_file(self, exe);
    const fs::path err = dir / "stderr.txt";
    ::setenv(kMark, "1", 1);
    Child run(exe.string(), {"--gtest_filter=" + filter}, err.string());
    ::unsetenv(kMark);
    run.close_stdin();
    const std::string out = run.read_all();
    const int code = run.wait();
    EXPECT_EQ(code, 0) << "the test as " << exe.filename().string() << ":\n" << out << vyre::testing::read_text(err);
    return false;
}

} // namespace app::testing
