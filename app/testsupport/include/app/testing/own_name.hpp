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

#include "app/testing/child_process.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/platform/text.hpp"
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
    const fs::path self = vyre::platform::current_exe_path();
    const fs::path dir = vyre::testing::make_temp_dir("own-name");
    // The same extension ("name-123.exe" on Windows, where it makes the file a program).
    fs::path own = self.stem();
    own += vyre::platform::utf8_name("-" + std::to_string(vyre::platform::current_pid()));
    own += self.extension();
    const fs::path exe = dir / own;
    std::error_code ec;
#ifdef _WIN32
    // A copy: Wine lists a process started from a hard link under the name of the file it links.
    ec = std::make_error_code(std::errc::not_supported);
#else
    fs::create_hard_link(self, exe, ec);
#endif
    if (ec) fs::copy_file(self, exe);
    const fs::path err = dir / "stderr.txt";
    vyre::testing::set_env(kMark, "1");
    Child run(exe, {"--gtest_filter=" + filter}, err);
    vyre::testing::unset_env(kMark);
    run.close_stdin();
    const std::string out = run.read_all();
    const int code = run.wait();
    EXPECT_EQ(code, 0) << "the test as " << vyre::platform::path_utf8(exe.filename()) << ":\n" << out << vyre::testing::read_text(err);
    return false;
}

} // namespace app::testing
