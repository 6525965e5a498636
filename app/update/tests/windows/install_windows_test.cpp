// The Windows form of putting an update in place, run under Wine: the helper program stands in for
// the installer and records the arguments it was started with.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "app/update/update.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using app::update::InstallTarget;
using app::update::Release;

namespace {

struct Fixture {
    fs::path dir = vyre::testing::make_temp_dir("update");
    fs::path record = dir / "args.txt";
    bool switch_closed = false;
    bool ended = false;
    InstallTarget target;

    std::wstring old_tmp = env(L"TMP"), old_temp = env(L"TEMP");

    static std::wstring env(const wchar_t* name) {
        wchar_t buf[4096];
        const DWORD n = ::GetEnvironmentVariableW(name, buf, 4096);
        return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
    }
    static void set_env(const wchar_t* name, const std::wstring& value) {
        ::SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
    }

    ~Fixture() {
        set_env(L"TMP", old_tmp);
        set_env(L"TEMP", old_temp);
    }
    Fixture() {
        // The package's private folder goes below this test's own folder.
        ::SetEnvironmentVariableW(L"TMP", dir.c_str());
        ::SetEnvironmentVariableW(L"TEMP", dir.c_str());
        ::SetEnvironmentVariableW(L"VYRE_HELPER_ARGS_FILE", record.c_str());
        target.exe_path = dir / "vyre.exe";
        target.close_assistant_switch = [this] { switch_closed = true; };
        target.restart = [this]() -> std::expected<void, std::string> {
            ended = true;
            return {};
        };
    }
    // The installer runs on after the program ends: wait for its record (written at once, in one piece).
    std::string installer_args() {
        const auto written = [&] { return fs::exists(record) && !vyre::testing::read_text(record).empty(); };
        return vyre::testing::eventually(written) ? vyre::testing::read_text(record) : std::string("(not started)");
    }
};

std::string helper_bytes() {
    auto bytes = vyre::platform::read_file(vyre::platform::current_exe_path().parent_path() / "vyre_platform_helper.exe");
    return bytes ? *bytes : std::string();
}

} // namespace

TEST(InstallWindows, TheVerifiedInstallerRunsPassiveThenTheProgramEnds) {
    Fixture f;
    const std::string bytes = helper_bytes();
    ASSERT_FALSE(bytes.empty());
    Release r;
    r.version = "0.1.3";
    r.url = "https://updates.example.invalid/vizido/Vyre_0.1.3_x64-setup.exe?t=1";
    auto done = app::update::install_release(r, bytes, f.target);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(f.switch_closed);
    EXPECT_TRUE(f.ended);
    EXPECT_EQ(f.installer_args(), "/P\n");
}

TEST(InstallWindows, NothingStartsForAPackageThatIsNoInstaller) {
    struct Case {
        const char* url;
        const char* error_part;
    } cases[] = {
        {"https://updates.example.invalid/vizido/vyre.tar.gz", "unsupported installer package"},
        {"https://updates.example.invalid/vizido/", "no usable file name"},
        {"https://updates.example.invalid/vizido/..", "no usable file name"},
        {"https://updates.example.invalid/vizido/..\\..\\vyre-setup.exe", "no usable file name"},
        {"https://updates.example.invalid/vizido/C:vyre-setup.exe", "no usable file name"},
    };
    const std::string bytes = helper_bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Fixture f;
        Release r;
        r.version = "0.1.3";
        r.url = c.url;
        auto done = app::update::install_release(r, bytes, f.target);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find(c.error_part), std::string::npos) << done.error();
        EXPECT_FALSE(f.switch_closed);
        EXPECT_FALSE(f.ended);
    }
}
