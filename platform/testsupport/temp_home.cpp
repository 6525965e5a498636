/*
 * Gives each test a throwaway home and the helpers that write into it. A listener registered in
 * main builds a TempHome before a test and destroys it after, and the constructor repoints the
 * environment variables at the new folders. The helpers reach that one shared object through
 * current_home, so the folders they make are removed when the test ends.
 */
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

namespace vyre::testing {
namespace fs = std::filesystem;

namespace {
std::unique_ptr<TempHome> g_home;
// Counts on across tests, so repeated calls with one name differ: tmp-0, then tmp-1.
std::atomic<int> g_counter{0};
} // namespace

TempHome::TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "vyre-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, hence the writable string, and creates the folder with
    // access for its owner alone.
    char* made = mkdtemp(tmpl.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = made;
    for (const char* d : {"home", "appdata", "localappdata", "home/.config", "home/.local/share",
                          "home/Documents", "runtime"})
        fs::create_directories(root_ / d);
    setenv("HOME", home().c_str(), 1);
    setenv("APPDATA", appdata().c_str(), 1);
    setenv("LOCALAPPDATA", localappdata().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home() / ".local/share").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home() / "Documents").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    // Unlike the folders above, .cache is only named here, not created.
    setenv("XDG_CACHE_HOME", (home() / ".cache").c_str(), 1);
    unsetenv("WINDIR");
    // Keys and secrets stay out of the real session's Secret Service.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TempHome::~TempHome() {
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of a destructor.
    fs::remove_all(root_, ec);
}

const TempHome& current_home() {
    // Covers calls made outside a running test, when the listener holds no home.
    if (!g_home) g_home = std::make_unique<TempHome>();
    return *g_home;
}

fs::path make_temp_dir(const std::string& name) {
    fs::path p = current_home().root() / (name + "-" + std::to_string(g_counter.fetch_add(1)));
    fs::create_directories(p);
    return p;
}

void write_text(const fs::path& path, std::string_view text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool owner_alone_may_access(const fs::path& file) {
    struct stat st {};
    // The mask takes in the setuid, setgid and sticky bits too, so 0640 and 04600 both fail.
    return ::stat(file.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600;
}

void fake_steam_registry(const fs::path& steam, const char* active_user) {
    std::string text = "\"Registry\"\n{\n\"HKCU\"\n{\n\"Software\"\n{\n\"Valve\"\n{\n\"Steam\"\n{\n\"SteamPath\" \"" +
                       steam.string() + "\"\n";
    // Without a user the whole ActiveProcess block is left out.
    if (active_user) text += "\"ActiveProcess\"\n{\n\"ActiveUser\" \"" + std::string(active_user) + "\"\n}\n";
    text += "}\n}\n}\n}\n}\n";
    write_text(current_home().home() / ".steam" / "registry.vdf", text);
}

void fake_steam_registry_for_children(const fs::path& steam) { fake_steam_registry(steam); }

void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

namespace {
class HomePerTest : public ::testing::EmptyTestEventListener {
    // Runs before the test's fixture is constructed, so fixtures already see the new environment.
    void OnTestStart(const ::testing::TestInfo&) override { g_home = std::make_unique<TempHome>(); }
    void OnTestEnd(const ::testing::TestInfo&) override { g_home.reset(); }
};
} // namespace
} // namespace vyre::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new vyre::testing::HomePerTest);
    return RUN_ALL_TESTS();
}
