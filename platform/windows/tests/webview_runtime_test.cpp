/*
 * Follows the search for a WebView2 runtime from the registry to the loaded library: comparing
 * versions, reading what the updater recorded, choosing a folder that really holds the client
 * library, and asking that library for its entry point. Registry values go into a key of the
 * test's own, and runtimes are small files laid out in the expected folders below the test's home.
 * That is enough for finding a runtime, and it also lets loading one fail in known ways.
 */
#include <gtest/gtest.h>

#include "vyre/platform/fs.hpp"
#include "vyre/platform/webview_runtime.hpp"
#include "vyre/testing/temp_home.hpp"
#include "win_helpers.hpp"
#include "win_internal.hpp"

namespace fs = std::filesystem;
using namespace vyre::platform;

namespace {

// The last part of both paths written below, under Clients and under ClientState. The reader finds
// nothing unless it looks under the same id.
constexpr const wchar_t* kClient = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// An EdgeUpdate key of the test's own, removed afterwards.
struct UpdaterKey {
    std::wstring base;
    // The process id keeps parallel runs apart, and the name keeps the keys within one run apart.
    explicit UpdaterKey(const wchar_t* name)
        : base(L"Software\\VyreTests\\" + std::to_wstring(::GetCurrentProcessId()) + L"\\" + name) {}
    ~UpdaterKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str()); }
    void set(const std::wstring& sub, const wchar_t* name, const std::wstring& value) {
        HKEY k = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (base + L"\\" + sub + L"\\" + kClient).c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        ::RegCloseKey(k);
    }
    std::optional<win::WebViewRegistration> read() const {
        return win::webview_registration_at(HKEY_CURRENT_USER, 0, base);
    }
};

// A runtime folder with a client library in its place (any file will do for finding it).
fs::path make_runtime(const fs::path& folder) {
    // The folder passed in is the one that holds EBWebView, which is what the registrations and
    // the environment variable name. The library's full path is returned for comparing with what
    // the search finds.
    const fs::path client = folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
    fs::create_directories(client.parent_path());
    EXPECT_TRUE(write_file_atomic(client, "MZ"));
    return client;
}

} // namespace

TEST(WebViewRuntime, VersionsCompareNumberByNumber) {
    struct Case {
        const char *a, *b;
        // The sign of the comparison. Missing numbers count as zero, so 120.0.2210 equals
        // 120.0.2210.0. Compared as text, 9 would wrongly come after 10.
        int want;
    } cases[] = {
        {"120.0.2210.91", "120.0.2210.91", 0}, {"9.0.0.0", "10.0.0.0", -1},  {"120.0.2210", "120.0.2210.0", 0},
        {"120.0.2210", "120.0.2210.1", -1},    {"121.0.0.0", "120.9.9999.99", 1}, {"", "0.0.0.1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(win::compare_versions(c.a, c.b), c.want);
        // Swapping the two sides must turn the sign round, which catches a comparison that looks
        // at only one side's extra numbers.
        EXPECT_EQ(win::compare_versions(c.b, c.a), -c.want);
    }
}

TEST(WebViewRuntime, ReadsWhatTheUpdaterRecords) {
    const fs::path root = vyre::testing::current_home().root();
    const std::wstring location = (root / "EdgeWebView" / "Application").native();
    {
        UpdaterKey k(L"both");
        EXPECT_FALSE(k.read()) << "no key at all";
        // The values are added to the same key one after another, so each read sees everything set
        // so far. A usable version is what turns the record into a registration.
        k.set(L"Clients", L"location", location);
        EXPECT_FALSE(k.read()) << "a location without a version";
        k.set(L"Clients", L"pv", L"0.0.0.0"); // what an uninstall leaves behind
        EXPECT_FALSE(k.read());
        k.set(L"Clients", L"pv", L"120.0.2210.91");
        k.set(L"ClientState", L"EBWebView", location + L"\\120.0.2210.91");
        auto r = k.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->version, "120.0.2210.91");
        // The version's own folder once: the updater's value and location + version name it alike.
        ASSERT_EQ(r->folders.size(), 2u);
        EXPECT_EQ(r->folders[0], fs::path(location) / L"120.0.2210.91");
        EXPECT_EQ(r->folders[1], fs::path(location));
    }
    {
        // Folders that are not absolute are never offered: they would be read against the
        // current folder.
        UpdaterKey k(L"relative");
        k.set(L"Clients", L"pv", L"120.0.2210.91");
        k.set(L"Clients", L"location", L"EdgeWebView\\Application");
        // This path has a root but no drive, so Windows would resolve it against the current
        // drive; it is not absolute either.
        k.set(L"ClientState", L"EBWebView", L"\\rooted\\only");
        auto r = k.read();
        ASSERT_TRUE(r);
        // The registration itself is still reported, only without a folder to look in.
        EXPECT_TRUE(r->folders.empty());
    }
}

TEST(WebViewRuntime, ChoosesTheNewestRuntimeOnDisk) {
    const fs::path root = vyre::testing::current_home().root();
    // The ghost folder is only a path. Nothing is created there, so it stands for a registration
    // whose files are gone.
    const fs::path older = root / "rt" / "119.0.1.1", newer = root / "rt" / "121.0.1.1", ghost = root / "rt" / "122.0.0.1";
    const fs::path older_client = make_runtime(older), newer_client = make_runtime(newer);

    // The older one is listed first, so simply taking the first that exists would fail the test.
    auto found = win::choose_webview_runtime({{"119.0.1.1", {older}}, {"121.0.1.1", {newer}}});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->client, newer_client);
    EXPECT_EQ(found->version, "121.0.1.1");
    EXPECT_FALSE(found->fixed);

    // A newer registration with nothing on disk behind it is passed over.
    found = win::choose_webview_runtime({{"122.0.0.1", {ghost}}, {"119.0.1.1", {ghost, older}}});
    // The second registration names the ghost first as well, so its folders have to be tried in
    // turn until one holds the library.
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->client, older_client);

    found = win::choose_webview_runtime({{"122.0.0.1", {ghost}}});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "the Microsoft Edge WebView2 Runtime is not installed");
}

TEST(WebViewRuntime, AFolderNamedByTheEnvironmentIsTheOnlyOneLookedAt) {
    const fs::path root = vyre::testing::current_home().root();
    const std::wstring variable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
    // Its destructor also runs when a failed ASSERT leaves the test early. A variable left behind
    // would steer every later search in this process.
    struct Restore {
        std::wstring name;
        ~Restore() { ::SetEnvironmentVariableW(name.c_str(), nullptr); }
    } restore{variable};

    ::SetEnvironmentVariableW(variable.c_str(), (root / "fixed").c_str());
    auto found = find_webview_runtime();
    // Nothing has been created in the named folder yet. That must be an error which names the
    // variable, not a quiet return to the installed runtimes.
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names"), std::string::npos) << found.error();
    EXPECT_NE(found.error().find("holds no WebView2 runtime"), std::string::npos) << found.error();

    const fs::path client = make_runtime(root / "fixed");
    found = find_webview_runtime();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->client, client);
    EXPECT_TRUE(found->fixed);
    EXPECT_EQ(found->version, ""); // the stand-in file carries no version

    // A library that is no library: loading it fails with a message that names it.
    auto entry = webview_environment_entry(*found);
    ASSERT_FALSE(entry);
    EXPECT_NE(entry.error().find("could not load"), std::string::npos) << entry.error();
    EXPECT_NE(entry.error().find("EmbeddedBrowserWebView.dll"), std::string::npos) << entry.error();

    // A real library without the entry point: the test helper program's own image.
    const fs::path helper_client = make_runtime(root / "helper");
    // make_runtime has already put its small file there, so the copy needs leave to overwrite it.
    fs::copy_file(vyre::wintest::helper_exe(), helper_client, fs::copy_options::overwrite_existing);
    // This image loads, so the search for the entry point is the step that fails, and the message
    // has to differ from the one above.
    entry = webview_environment_entry(WebViewRuntime{helper_client, "", true});
    ASSERT_FALSE(entry);
    EXPECT_NE(entry.error().find("has no environment entry point"), std::string::npos) << entry.error();
}
