#include <gtest/gtest.h>

#include "vyre/platform/installer.hpp"
#include "vyre/platform/trust.hpp"
#include "win_internal.hpp"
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
    // Only the program signed in Microsoft's name passes the fixes' judgement.
    struct Case {
        fs::path file;
        std::string want_prefix;
        bool microsoft;
    } cases[] = {
        {helper_exe(), "NotSigned|", false},
        {signed_dir() / "tampered.exe", "HashMismatch|", false},
        {signed_dir() / "signed-other.exe", "Valid|CN=Other Vendor, O=Other Vendor Ltd, C=GB", false},
        {signed_dir() / "signed-ms.exe",
         "Valid|CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        auto s = file_signature(c.file);
        ASSERT_TRUE(s) << s.error();
        EXPECT_TRUE(s->starts_with(c.want_prefix)) << *s;
        EXPECT_EQ(is_valid_signature_of(*s, "Microsoft Corporation"), c.microsoft) << *s;
    }
    auto missing = file_signature(signed_dir() / "nope.exe");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

// The judgement of a signature line, in the forms the system's name strings take.
TEST(FileSignature, JudgedByStatusAndOrganisation) {
    struct Case {
        const char* line;
        bool ok;
    } cases[] = {
        {"Valid|CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US", true},
        {"Valid|O=Microsoft Corporation\r\n", true},
        {"Valid|CN=x, O=\"Microsoft Corporation\"", true},
        {"Valid|", false},
        {"NotTrusted|CN=Microsoft Corporation, O=Microsoft Corporation", false},
        {"UnknownError|O=Microsoft Corporation", false},
        {"Valid|CN=Other Vendor, O=Other Vendor Ltd, C=GB", false},
        {"Valid|CN=x, O=\"Microsoft Corporation, Evil\"", false},        // a comma inside the value
        {"Valid|CN=Evil + O=Microsoft Corporation, C=US", false},           // part of another name
        {"Valid|CN=x, O=\"Evil\", OU=\"O=Microsoft Corporation\"", false}, // quoted look-alike
        {"Valid|CN=x, O=microsoft corporation", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_signature_of(c.line, "Microsoft Corporation"), c.ok) << c.line;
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

TEST(Installer, StartedInPassiveMode) {
    const fs::path dir = vyre::testing::make_temp_dir("update \xC3\xA4");
    auto msi = vyre::platform::win::installer_command(dir / "Vyre_0.1.3_x64.MSI");
    ASSERT_TRUE(msi);
    EXPECT_TRUE(vyre::platform::ascii_iequals(msi->exe.filename().string(), "msiexec.exe"));
    EXPECT_EQ(msi->args, (std::vector<std::string>{"/i", vyre::platform::win::from_wide((dir / "Vyre_0.1.3_x64.MSI").wstring()), "/passive"}));
    EXPECT_FALSE(start_installer_passive(dir / "notes.txt"));

    // An .exe installer (the helper under that name) receives the passive switch.
    const fs::path setup = dir / "Vyre_0.1.3_x64-setup.exe";
    fs::copy_file(helper_exe(), setup);
    const fs::path record = dir / "args.txt";
    ::SetEnvironmentVariableW(L"VYRE_HELPER_ARGS_FILE", record.c_str());
    auto child = start_installer_passive(setup);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait().value_or(-1), 0);
    EXPECT_EQ(vyre::testing::read_text(record), "/P\n");
}
