/*
 * Checks the pieces that deal with text, folders, the registry, threads and processes by comparing
 * their answers with what the test itself put into the system. Environment variables and registry
 * values are written with plain Win32 calls first and then read through the platform code.
 * Replacing the program cannot be seen from inside the process that is replaced, so that test
 * starts this program again and reads a file left by the helper.
 */
#include <gtest/gtest.h>

#include "vyre/platform/exec.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/platform/spawn.hpp"
#include "vyre/platform/steam.hpp"
#include "vyre/platform/tempdir.hpp"
#include "vyre/platform/thread.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/temp_home.hpp"
#include "win_internal.hpp"

#include <thread>

namespace fs = std::filesystem;
using namespace vyre::platform;

// In these cases each byte that cannot be decoded becomes one U+FFFD: the two bytes C0 AF give two
// marks, the three bytes of the surrogate give three, and the cut-off E6 97 gives two.
TEST(WideText, RoundTripsAndReplacesWhatIsNotText) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", std::wstring()},
        {"plain", L"plain"},
        {"\xC3\xA4\xE6\x97\xA5 \xF0\x9F\x8F\x81", L"\u00E4\u65E5 \U0001F3C1"}, // two, three and four bytes
        {"a\xFF" "b", L"a\uFFFDb"},                                       // not UTF-8
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                                     // overlong '/'
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},                           // an encoded surrogate
        {"end\xE6\x97", L"end\uFFFD\uFFFD"},                               // cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        const std::wstring w = win::to_wide_nul(c.utf8);
        EXPECT_EQ(w, c.wide);
        EXPECT_EQ(w.c_str()[w.size()], L'\0');
    }
    EXPECT_EQ(win::from_wide(L"\u00E4\U0001F3C1"), "\xC3\xA4\xF0\x9F\x8F\x81");
    // Unpaired surrogates (possible in Windows file names) become U+FFFD.
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0xDC00), 0};
    // EF BF BD is U+FFFD in UTF-8. The literal is split before the b, which would otherwise be
    // read as one more hex digit of the escape.
    EXPECT_EQ(win::from_wide(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(KnownFolders, VariablesFirstThenTheSystemsFolders) {
    const auto& h = vyre::testing::current_home();
    EXPECT_EQ(roaming_app_data_dir(), h.appdata());
    EXPECT_EQ(local_app_data_dir(), h.localappdata());
    EXPECT_EQ(home_dir(), h.home());
    ::SetEnvironmentVariableW(L"APPDATA", nullptr);
    ::SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", L"");
    // Two of the variables are now gone and LOCALAPPDATA is empty. An empty one must count as
    // missing here, or the folder would be an empty path and fail the check for an absolute one.
    for (auto [name, dir] : {std::pair{"roaming", roaming_app_data_dir()}, {"local", local_app_data_dir()},
                             {"documents", documents_dir()}, {"home", home_dir()}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(dir.has_value());
        EXPECT_TRUE(dir->is_absolute()) << *dir;
        EXPECT_NE(*dir, h.appdata());
        EXPECT_NE(*dir, h.localappdata());
        EXPECT_NE(*dir, h.home());
    }
    EXPECT_NE(roaming_app_data_dir(), local_app_data_dir());
    // Unlike the folder lookup, env_var keeps an empty variable apart from one that is not set.
    EXPECT_EQ(env_var("LOCALAPPDATA"), std::optional<std::string>(""));
    EXPECT_FALSE(env_var("VYRE_SURELY_UNSET"));
    ::SetEnvironmentVariableW(L"VYRE_TEXT", L"\u00E4 \U0001F3C1");
    EXPECT_EQ(env_var("VYRE_TEXT"), std::optional<std::string>("\xC3\xA4 \xF0\x9F\x8F\x81"));
}

namespace {
// A scratch key below HKCU, removed with everything in it.
struct TestKey {
    // The process id keeps two test programs that run at the same time out of each other's keys.
    std::wstring path = L"Software\\VyreTests\\" + std::to_wstring(::GetCurrentProcessId());
    HKEY key = nullptr;
    TestKey() { ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr); }
    ~TestKey() {
        ::RegCloseKey(key);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    }
    // An empty sub means the scratch key itself. The size is in bytes and, for text, includes the
    // closing zero. A failed ASSERT leaves only this helper, not the test that called it.
    void set(const wchar_t* sub, const wchar_t* name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        ::RegCreateKeyExW(key, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        ASSERT_EQ(::RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        ::RegCloseKey(k);
    }
};
} // namespace

TEST(SteamRegistry, ValuesAsSteamWritesThem) {
    {
        // The inner block removes this key before the table below begins, because every TestKey in
        // this process uses the same path.
        TestKey k;
        // Nothing there yet: no key, then a key without the values.
        EXPECT_FALSE(win::steam_path_at(HKEY_CURRENT_USER, (k.path + L"\\missing").c_str()));
        EXPECT_FALSE(win::steam_active_user_at(HKEY_CURRENT_USER, k.path.c_str()));
        EXPECT_FALSE(win::steam_path_at(HKEY_CURRENT_USER, k.path.c_str()));
        const wchar_t path[] = L"c:/program files (x86)/steam";
        k.set(L"", L"SteamPath", REG_SZ, path, sizeof path);
        EXPECT_EQ(win::steam_path_at(HKEY_CURRENT_USER, k.path.c_str()),
                  std::optional<std::string>("c:/program files (x86)/steam"));
    }
    struct Case {
        const char* what;
        DWORD type;
        std::vector<unsigned char> bytes;
        // Empty means that the value cannot serve as a number, while 0 is a proper answer. The
        // bytes 15 CD 5B 07 read from the low end are 0x075BCD15, which is 123456789; the
        // big-endian case holds them reversed. The text case is also four bytes long, so the type
        // has to be checked and not just the size.
        std::optional<std::uint32_t> want;
    } cases[] = {
        {"dword", REG_DWORD, {0x15, 0xCD, 0x5B, 0x07}, 123456789u},
        {"nobody logged in", REG_DWORD, {0, 0, 0, 0}, 0u},
        {"big-endian dword", REG_DWORD_BIG_ENDIAN, {0x07, 0x5B, 0xCD, 0x15}, 123456789u},
        {"text", REG_SZ, {'1', 0, 0, 0}, std::nullopt},
        {"eight bytes", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestKey k;
        k.set(L"ActiveProcess", L"ActiveUser", c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
        EXPECT_EQ(win::steam_active_user_at(HKEY_CURRENT_USER, k.path.c_str()), c.want);
    }
}

TEST(ThreadName, SetForTheCallingThread) {
    using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up at run time because older systems lack the function, and a direct import would
    // keep the whole test program from starting there.
    const auto get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (get == nullptr) GTEST_SKIP() << "this system keeps no thread names";
    // A thread of its own takes the name, so the test runner's thread keeps the one it has.
    std::thread t([&] {
        set_current_thread_name("vyre-music-bridge \xC3\xA4");
        PWSTR name = nullptr;
        ASSERT_TRUE(SUCCEEDED(get(::GetCurrentThread(), &name)));
        EXPECT_EQ(win::from_wide(name), "vyre-music-bridge \xC3\xA4");
        ::LocalFree(name);
    });
    t.join();
}

TEST(PrivateTempDir, MadeFreshWithThePrefix) {
    auto a = make_private_temp_dir("vyre-x-");
    auto b = make_private_temp_dir("vyre-x-");
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(fs::is_directory(*a));
    EXPECT_TRUE(a->filename().string().starts_with("vyre-x-"));
    vyre::testing::write_text(*a / "inside.txt", "x");
    EXPECT_EQ(vyre::testing::read_text(*a / "inside.txt"), "x");
    fs::remove_all(*a);
    fs::remove_all(*b);
}

TEST(Exec, ArgumentsOfTheRunningProcess) {
    auto args = current_process_args();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("vyre_platform_tests"), std::string::npos);
}

// Run as a child of the next test only: replaces itself with the helper.
TEST(Exec, ReplaceChild) {
    auto record = env_var("VYRE_HELPER_ARGS_FILE");
    // In an ordinary run of all tests this one must skip, or the test program would replace itself
    // halfway through.
    if (!record || env_var("VYRE_EXEC_CHILD") != std::optional<std::string>("1")) GTEST_SKIP() << "run by Exec.Replaces";
    auto helper = vyre::platform::current_exe_path().parent_path() / "vyre_platform_helper.exe";
    auto r = replace_process_image(helper, {"helper", "/x", "two words"});
    // A successful replacement does not come back, so reaching this line is a failure whatever r
    // holds.
    ADD_FAILURE() << (r ? std::string("returned") : r.error());
}

TEST(Exec, ReplacesTheProgramWithANewOneThatGetsTheArguments) {
    const fs::path record = vyre::testing::make_temp_dir() / "args.txt";
    SpawnOptions o;
    o.exe = current_exe_path();
    // The filter limits the second process to the one child test, so it does not start further
    // processes in turn.
    o.args = {"--gtest_filter=Exec.ReplaceChild"};
    o.env = {{"VYRE_EXEC_CHILD", "1"}, {"VYRE_HELPER_ARGS_FILE", win::from_wide(record.wstring())}};
    auto r = run_process_capture(o);
    ASSERT_TRUE(r) << r.error();
    // Zero shows that the child did not get as far as its ADD_FAILURE.
    EXPECT_EQ(r->exit_code, 0) << r->out;
    // The new program runs on after the old one ended.
    (void)vyre::testing::eventually([&] { return !vyre::testing::read_text(record).empty(); });
    // The first argument, "helper", stands in the place of the program's name and is not recorded.
    // The words "two words" on one line show that an argument with a space arrives whole.
    EXPECT_EQ(vyre::testing::read_text(record), "/x\ntwo words\n");
}
