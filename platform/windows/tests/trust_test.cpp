#include <gtest/gtest.h>

#include "vyre/platform/trust.hpp"
#include "vyre/testing/temp_home.hpp"
#include "win_helpers.hpp"

namespace fs = std::filesystem;
using namespace vyre::platform;
using vyre::wintest::helper_exe;

namespace {
fs::path signed_dir() { return helper_exe().parent_path() / "signed"; }
} // namespace

// Wine checks a signature's digest but not its certificate chain: the self-signed certificates
// pass here, so only the digest and the signer's name are proven (chain trust only on Windows).
TEST(FileSignature, StatusAndSignerOfEachProgram) {
    struct Case {
        fs::path file;
        std::string want_prefix;
    } cases[] = {
        {helper_exe(), "NotSigned|"},
        {signed_dir() / "tampered.exe", "HashMismatch|"},
        {signed_dir() / "signed-other.exe", "Valid|CN=Other Vendor, O=Other Vendor Ltd, C=GB"},
        {signed_dir() / "signed-ms.exe",
         "Valid|CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        auto s = file_signature(c.file);
        ASSERT_TRUE(s) << s.error();
        EXPECT_TRUE(s->starts_with(c.want_prefix)) << *s;
    }
    auto missing = file_signature(signed_dir() / "nope.exe");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

TEST(RunElevated, WaitsAndAnswersTheExitCode) {
    for (int code : {0, 3010, 5}) {
        auto r = run_elevated(helper_exe(), {"exit", std::to_string(code)});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, code);
    }
    const fs::path dir = vyre::testing::make_temp_dir();
    EXPECT_FALSE(run_elevated(dir / "missing installer.exe", {"/passive"}));
}
