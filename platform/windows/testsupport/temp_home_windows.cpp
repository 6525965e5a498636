// The private home of each test on Windows: APPDATA, LOCALAPPDATA, USERPROFILE and HOME point
// below one fresh folder that is removed afterwards.
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

#include "win_internal.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace vyre::testing {
namespace fs = std::filesystem;

namespace {
std::unique_ptr<TempHome> g_home;
// Not reset between tests, so folder numbers keep rising for the whole run.
std::atomic<int> g_counter{0};

// Each test's own HKEY_CURRENT_USER: a fresh key that the process sees in its place, removed
// afterwards, so that the Steam values a test writes reach no other test program.
const wchar_t kPrivateRegistry[] = L"Software\\VyreTests";
// Null while no redirect is in place. The name is kept beside the handle because the key is
// deleted by name after the handle is closed.
HKEY g_private = nullptr;
std::wstring g_private_name;

// The key must be created before the redirect starts, since its path is meant relative to the
// user's real HKEY_CURRENT_USER.
void use_private_registry(const std::string& name) {
    g_private_name = std::wstring(kPrivateRegistry) + L"\\" + fs::u8path(name).wstring();
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, g_private_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &g_private, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot make a private registry key");
    ::RegOverridePredefKey(HKEY_CURRENT_USER, g_private);
}

// The redirect has to end first: while it holds, g_private_name would be looked up below the
// private key itself and the delete would miss it.
void drop_private_registry() {
    if (g_private == nullptr) return;
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    ::RegCloseKey(g_private);
    g_private = nullptr;
    ::RegDeleteTreeW(HKEY_CURRENT_USER, g_private_name.c_str());
}

// Changes the process's environment block, which child processes inherit by default; the C
// runtime's getenv reads its own copy and does not see it.
void set_env(const wchar_t* name, const fs::path& value) { ::SetEnvironmentVariableW(name, value.c_str()); }
} // namespace

// The order matters: the folder's name becomes part of the registry key's name, and the Documents
// value may be written only once the redirect is in place.
TempHome::TempHome() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("vyre-test-" + std::to_string(rd() % 1000000000u));
        std::error_code ec;
        // True only if this call made the folder. A name already taken gives false and another
        // number is tried, so two runs never share a home.
        if (fs::create_directory(p, ec)) {
            root_ = p;
            break;
        }
    }
    if (root_.empty()) throw std::runtime_error("cannot make a test home");
    for (const char* d : {"home", "appdata", "localappdata", "home/Documents"}) fs::create_directories(root_ / d);
    set_env(L"HOME", home());
    set_env(L"USERPROFILE", home());
    set_env(L"APPDATA", appdata());
    set_env(L"LOCALAPPDATA", localappdata());
    use_private_registry(std::to_string(::GetCurrentProcessId()) + "-" + root_.filename().string());
    // The Documents known folder, as the user's shell folders name it, in the test's home too.
    HKEY folders = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", 0,
                          nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr) == ERROR_SUCCESS) {
        // The stored size is in bytes and includes the closing NUL: 10 characters make (10 + 1) *
        // 2 = 22.
        const std::wstring docs = (home() / "Documents").wstring();
        ::RegSetValueExW(folders, L"Personal", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(docs.c_str()),
                         static_cast<DWORD>((docs.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(folders);
    }
}

// The error code overload keeps a file that is still held open from throwing out of the
// destructor.
TempHome::~TempHome() {
    drop_private_registry();
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// The reference is good only until the running test ends, when the listener below destroys the
// home.
const TempHome& current_home() {
    if (!g_home) g_home = std::make_unique<TempHome>();
    return *g_home;
}

// One counter serves all names: "a" then "b" may give a-0 and b-1. The folder goes away with the
// home.
fs::path make_temp_dir(const std::string& name) {
    fs::path p = current_home().root() / fs::u8path(name + "-" + std::to_string(g_counter.fetch_add(1)));
    fs::create_directories(p);
    return p;
}

// Binary mode keeps line endings as given. A file that cannot be opened marks the test as failed
// but lets it go on.
void write_text(const fs::path& path, std::string_view text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

// A missing file reads as an empty string, just like an empty one.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Turns the file's access list into SDDL text and compares the last field of each entry, the SID.
// Entry types and rights are not looked at.
bool owner_alone_may_access(const fs::path& file) {
    // The first call only asks for the size; it stays 0 when the file cannot be queried, which
    // gives false.
    DWORD size = 0;
    ::GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::string buf(size, '\0');
    if (size == 0 || !::GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, buf.data(), size, &size)) return false;
    LPWSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(buf.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                &text, nullptr))
        return false;
    const std::wstring dacl = text;
    ::LocalFree(text);
    // Its text is taken to end with the user's entry: from "(A;;FA;;;S-1-5-21-7)" the code below
    // cuts "S-1-5-21-7", without the bracket.
    const std::wstring want = vyre::platform::win::user_only_sddl();
    if (want.empty() || !dacl.starts_with(L"D:")) return false;
    // Every entry names the user or the system (Wine reports the file's Unix mode in this form;
    // Windows keeps the user's entry as given).
    const std::wstring user = want.substr(want.rfind(L';') + 1, want.size() - want.rfind(L';') - 2);
    // Counted because a list without entries would otherwise pass the loop unchallenged.
    int entries = 0;
    for (std::size_t open = dacl.find(L'('); open != std::wstring::npos; open = dacl.find(L'(', open + 1)) {
        const std::size_t close = dacl.find(L')', open);
        const std::wstring ace = dacl.substr(open + 1, close - open - 1);
        const std::wstring sid = ace.substr(ace.rfind(L';') + 1);
        if (sid != user && sid != L"SY") return false;
        ++entries;
    }
    return entries >= 1;
}

// Within a test this lands in the private key. A null active_user leaves no ActiveProcess key,
// even if an earlier call made one.
void fake_steam_registry(const fs::path& steam, const char* active_user) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        ADD_FAILURE() << "cannot write the Steam registry";
        return;
    }
    const std::wstring path = steam.wstring();
    ::RegSetValueExW(key, L"SteamPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    ::RegDeleteTreeW(key, L"ActiveProcess");
    if (active_user) {
        HKEY process = nullptr;
        ::RegCreateKeyExW(key, L"ActiveProcess", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &process, nullptr);
        char* end = nullptr;
        const unsigned long number = std::strtoul(active_user, &end, 10);
        // "123" is read to its end and stored as a number; "12x" stops at the x and is stored as
        // text. The first condition sends an empty string to the text branch, as its end is
        // reached at once too.
        if (*active_user != '\0' && *end == '\0') {
            const DWORD value = static_cast<DWORD>(number);
            ::RegSetValueExW(process, L"ActiveUser", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        } else {
            const std::wstring text = fs::u8path(active_user).wstring();
            ::RegSetValueExW(process, L"ActiveUser", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        }
        ::RegCloseKey(process);
    }
    ::RegCloseKey(key);
}

// The redirect holds only inside this process, so children look in the user's real key. It is
// lifted for the write and then put back.
void fake_steam_registry_for_children(const fs::path& steam) {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    fake_steam_registry(steam);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, g_private);
}

void set_env(const std::string& name, const std::string& value) {
    ::SetEnvironmentVariableW(fs::u8path(name).c_str(), fs::u8path(value).c_str());
}

// A null value removes the variable, whereas an empty string would leave it set but empty.
void unset_env(const std::string& name) { ::SetEnvironmentVariableW(fs::u8path(name).c_str(), nullptr); }

namespace {
// GoogleTest calls the start hook before it constructs the fixture and the end hook after
// destroying it, so fixtures can use the home throughout.
class HomePerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { g_home = std::make_unique<TempHome>(); }
    void OnTestEnd(const ::testing::TestInfo&) override { g_home.reset(); }
};
} // namespace
} // namespace vyre::testing

// The listener list takes ownership of the HomePerTest object, so nothing deletes it here.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new vyre::testing::HomePerTest);
    return RUN_ALL_TESTS();
}
