// The Windows form of putting an update in place, run under Wine: the helper program stands in for
// the installer and records the arguments it was started with.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/update/update.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/paths.hpp"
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

    // The package's private folder goes below this test's own folder.
    vyre::testing::ScopedEnv tmp_env{"TMP", dir};
    vyre::testing::ScopedEnv temp_env{"TEMP", dir};
    vyre::testing::ScopedEnv args_env{"VYRE_HELPER_ARGS_FILE", record};

    Fixture() {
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
    auto bytes = vyre::platform::read_file(fs::path(VYRE_PLATFORM_HELPER));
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
        // No download left behind in the temporary folder.
        EXPECT_EQ(vyre::testing::names_in(f.dir), std::vector<std::string>{});
    }
}
