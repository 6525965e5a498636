/*
 * Checks how install_redistributable finds an installer, copies it, has its signature judged and
 * runs it, without a real installer or an elevation prompt. FixSetup lays out a small Steam
 * library with one installer in it, and FakeRunner stands where the system's runner would and
 * keeps what it was given. The tests then look at the result and at those records: which path was
 * verified, which one ran, and whether anything was reached at all. The last test leaves the fake
 * out and runs PowerShellFixRunner against a shell script that logs its arguments.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "app/launch/preflight.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace app::launch;
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// Records what reaches it and answers as told.
struct FakeRunner : FixRunner {
    // Has the form that the runner's signature query answers in: the status, a bar, then the
    // certificate's subject.
    std::string sig = "Valid|CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond";
    int code = 0;
    bool is_available = true;
    std::vector<fs::path> signed_paths, run_paths;
    std::vector<std::string> run_bytes, args;
    // Called while the installer counts as running, so a test can hold it there.
    std::function<void()> during_run;

    bool available() const override { return is_available; }
    std::expected<std::string, std::string> signature(const fs::path& p) override {
        // Noted before answering, so a refused signature still leaves its path behind. That is how
        // the tests tell "refused by signature" from "stopped earlier".
        signed_paths.push_back(p);
        return sig;
    }
    std::expected<int, std::string> run_elevated(const fs::path& p, const std::vector<std::string>& a) override {
        run_paths.push_back(p);
        // The bytes have to be read now, because the private copy is deleted by the time the
        // install returns.
        run_bytes.push_back(read_text(p));
        args = a;
        if (during_run) during_run();
        return code;
    }
};

// The lambdas in `probe` hold `this`, so a setup must stay where it was built: a copy would answer
// with the first one's folders. lib1 is listed but not created, so the search has to get past a
// library that does not exist.
struct FixSetup {
    fs::path root = make_temp_dir("fix");
    fs::path lib1 = root / "lib1";
#ifdef _WIN32
    // Windows' names may not hold double quotes.
    fs::path lib2 = root / "Steam lib 'two' $HOME %USERPROFILE% \u00e9";
#else
    // Quotes, a blank and a dollar sign would break a path that is pasted into a command text.
    fs::path lib2 = root / "Steam lib \"two\" $HOME";
#endif
    fs::path sys = root / "sys";
    SystemProbe probe;

    FixSetup() {
        // The content is a marker: the tests compare it with the bytes of the copy that ran.
        write_text(lib2 / "steamapps/common/Steamworks Shared/_CommonRedist/vcredist/2013/vcredist_x64.exe", "MZ vc2013");
        fs::create_directories(sys);
        probe.steam_path = [] { return std::optional<fs::path>(); };
        probe.steam_libraries = [this] { return std::vector<fs::path>{lib1, lib2}; };
        probe.steam_running = [] { return false; };
        probe.steam_logged_in = [] { return false; };
        probe.documents_dir = [this]() -> std::expected<fs::path, std::string> { return root / "docs"; };
        probe.system_dir = [this] { return sys; };
    }
};

} // namespace

TEST(ApplyFix, OutcomesOfTheRunner) {
    struct Case {
        const char* name;
        std::string sig;
        int code;
        std::string error; // empty: a fresh report
        bool ran;
    };
    // Exit codes 0 and 3010 both count as success, and 1602 is an error although the installer
    // ran. The refused rows show that the status must match in case, that the bar must be there
    // and that the organisation must be the whole name, not just begin with it. The answer with
    // blanks around it shows that the message quotes it trimmed.
    const Case cases[] = {
        {"accepted, exit 0", "Valid|CN=Microsoft Corporation, O=Microsoft Corporation", 0, "", true},
        {"accepted, exit 3010", "Valid|O=Microsoft Corporation, C=US", 3010, "", true},
        {"accepted, exit 1602", "Valid|O=Microsoft Corporation", 1602, "installer was cancelled or failed (exit code 1602)", true},
        {"status in other case", " valid|O=Microsoft Corporation \n", 0,
         "installer signature is not a valid Microsoft signature (valid|O=Microsoft Corporation)", false},
        {"no bar", "NotSigned", 0, "installer signature is not a valid Microsoft signature (NotSigned)", false},
        {"organisation only contains the name", "Valid|O=Microsoft Corporation Fakes", 0,
         "installer signature is not a valid Microsoft signature (Valid|O=Microsoft Corporation Fakes)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh setup and runner per case, as the counts below start from zero.
        FixSetup s;
        FakeRunner runner;
        runner.sig = c.sig;
        runner.code = c.code;
        auto r = install_redistributable(Fix::Vc2013, std::nullopt, runner, s.probe);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->checks.size(), 6u);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
        // One signature query is expected in the refused cases as well. It is an ASSERT because
        // the lines below index the first path.
        ASSERT_EQ(runner.signed_paths.size(), 1u);
        EXPECT_EQ(runner.run_paths.size(), c.ran ? 1u : 0u);
        if (c.ran) {
            // The copy that was checked is the one that ran, with the installer's bytes and arguments.
            EXPECT_EQ(runner.run_paths[0], runner.signed_paths[0]);
            EXPECT_EQ(runner.run_bytes[0], "MZ vc2013");
            EXPECT_EQ(runner.args, (std::vector<std::string>{"/install", "/quiet", "/norestart"}));
        }
        // The private copy is gone afterwards; the installer in the library stays.
        EXPECT_FALSE(fs::exists(runner.signed_paths[0].parent_path()));
        EXPECT_TRUE(fs::exists(s.lib2 / "steamapps/common/Steamworks Shared/_CommonRedist/vcredist/2013/vcredist_x64.exe"));
    }
}

TEST(ApplyFix, CopyOutsideTheLibraryEvenWithAnOddTemporaryFolder) {
    FixSetup s;
#ifdef _WIN32
    auto tmp = make_temp_dir("tmp with 'quotes' %TEMP% $dollar \u00e9");
#else
    auto tmp = make_temp_dir("tmp with 'quotes' \"and\" $dollar");
#endif
#ifdef _WIN32
    const char* var = "TMP"; // Windows' temporary folder comes from TMP first
#else
    const char* var = "TMPDIR";
#endif
    const char* old = std::getenv(var);
    // Copied at once, since changing the variable may invalidate the pointer from getenv. From
    // here on `old` just tells whether it was set.
    std::string saved = old ? old : "";
    vyre::testing::set_env(var, tmp);
    FakeRunner runner;
    auto r = install_redistributable(Fix::Vc2013, std::nullopt, runner, s.probe);
    // Put back before the first ASSERT, which would leave the test on failure and let the odd
    // folder leak into later tests.
    if (old) vyre::testing::set_env(var, saved);
    else vyre::testing::unset_env(var);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(runner.run_paths.size(), 1u);
    // Two steps up, because the copy lies in a folder of its own inside the temporary one.
    EXPECT_EQ(runner.run_paths[0].parent_path().parent_path(), tmp); // the odd path arrives as it is
    EXPECT_EQ(runner.run_paths[0].filename(), "vcredist_x64.exe");
}

TEST(ApplyFix, RefusalsBeforeAnythingRuns) {
    FixSetup s;
    FakeRunner runner;
    // The setup holds no DirectX installer, so the search fails and no signature is asked for.
    auto r = install_redistributable(Fix::DirectX, std::nullopt, runner, s.probe);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "installer not found");
    EXPECT_TRUE(runner.signed_paths.empty());

    // The installer for this fix does exist, so the refusal can come from the runner's
    // availability alone.
    runner.is_available = false;
    r = install_redistributable(Fix::Vc2013, std::nullopt, runner, s.probe);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kFixNotAvailable);
    EXPECT_TRUE(runner.signed_paths.empty());

#ifndef _WIN32
    r = install_redistributable(Fix::Vc2013, std::nullopt, system_fix_runner(), s.probe);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kFixNotAvailable);
#endif
}

TEST(ApplyFix, OneFixAtATime) {
    FixSetup s;
    FakeRunner first;
    std::promise<void> inside, release;
    auto released = release.get_future().share();
    // Signals that the installer has been reached, then blocks inside it. It may run just once,
    // since a second set_value on the promise would throw.
    first.during_run = [&] {
        inside.set_value();
        released.wait();
    };
    // The async policy matters: a deferred task would not start before get(), and the wait below
    // would hang.
    auto running = std::async(std::launch::async, [&] { return install_redistributable(Fix::Vc2013, std::nullopt, first, s.probe); });
    // Without this wait the second call could come first and take the free slot.
    inside.get_future().wait();
    FakeRunner second;
    auto r = install_redistributable(Fix::Vc2013, std::nullopt, second, s.probe);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kFixAlreadyRunning);
    EXPECT_TRUE(second.signed_paths.empty());
    release.set_value();
    EXPECT_TRUE(running.get().has_value());
    // Free again afterwards.
    EXPECT_TRUE(install_redistributable(Fix::Vc2013, std::nullopt, second, s.probe).has_value());
}

TEST(ApplyFix, PowerShellPairGetsThePathOnlyThroughTheEnvironment) {
#ifdef _WIN32
    GTEST_SKIP() << "PowerShell's stand-in here is a shell script, which Windows cannot start as a program";
#endif
    // A stand-in for PowerShell that writes what it received.
    auto dir = make_temp_dir("ps");
    const fs::path log = dir / "log";
    const fs::path ps = dir / "powershell.exe";
    // Appends the argument count, the arguments and the variable to the log. The sixth argument is
    // the command text: the signature query gets a fixed answer, and the other command ends with
    // exit code 7.
    write_text(ps, "#!/bin/sh\n"
                   "{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done;"
                   "  printf 'env=[%s]\\n' \"$MG_INSTALLER\"; } >> '" + log.string() + "'\n"
                   "case \"$6\" in *Get-Authenticode*) printf 'Valid|O=Microsoft Corporation\\r\\n';; *) exit 7;; esac\n");
    fs::permissions(ps, fs::perms::owner_all);
    // Blanks, both kinds of quotes, a dollar sign, backticks and an ampersand all mean something
    // in PowerShell text, so the path would be altered if it were part of the command.
    const fs::path installer = dir / "a b 'c' \"d\" $e `f` & g.exe";
    PowerShellFixRunner runner(ps);
    auto sig = runner.signature(installer);
    ASSERT_TRUE(sig.has_value()) << sig.error();
    // The runner hands the output on with its line end; trimming is left to the caller.
    EXPECT_EQ(*sig, "Valid|O=Microsoft Corporation\r\n");
    auto code = runner.run_elevated(installer, {"/install", "/quiet", "/norestart"});
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 7); // exit codes are 8-bit here
    const std::string head = "argc=6\n[-NoProfile]\n[-NonInteractive]\n[-ExecutionPolicy]\n[Bypass]\n[-Command]\n";
    // The whole log is compared, so both calls are covered at once: the path stands in the `env`
    // lines and nowhere in the arguments.
    EXPECT_EQ(read_text(log),
              head +
                  "[$s = Get-AuthenticodeSignature -LiteralPath $env:MG_INSTALLER; \"$($s.Status)|$($s.SignerCertificate.Subject)\"]\n"
                  "env=[" + installer.string() + "]\n" + head +
                  "[$p = Start-Process -FilePath $env:MG_INSTALLER -ArgumentList '/install','/quiet','/norestart' -Verb RunAs "
                  "-PassThru -Wait; exit $p.ExitCode]\n"
                  "env=[" + installer.string() + "]\n");
    // A program that does not exist has to come back as an error value.
    PowerShellFixRunner missing(dir / "nope.exe");
    EXPECT_FALSE(missing.signature(installer).has_value());
}
