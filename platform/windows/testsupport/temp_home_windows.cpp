// The private home of each test on Windows: APPDATA, LOCALAPPDATA, USERPROFILE and HOME point
// below one fresh folder that is removed afterwards.
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace vyre::testing {
namespace fs = std::filesystem;

namespace {
std::unique_ptr<TempHome> g_home;
std::atomic<int> g_counter{0};

void set_env(const wchar_t* name, const fs::path& value) { ::SetEnvironmentVariableW(name, value.c_str()); }
} // namespace

TempHome::TempHome() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("vyre-test-" + std::to_string(rd() % 1000000000u));
        std::error_code ec;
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
}

TempHome::~TempHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

const TempHome& current_home() {
    if (!g_home) g_home = std::make_unique<TempHome>();
    return *g_home;
}

fs::path make_temp_dir(const std::string& name) {
    fs::path p = current_home().root() / fs::u8path(name + "-" + std::to_string(g_counter.fetch_add(1)));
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

namespace {
class HomePerTest : public ::testing::EmptyTestEventListener {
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
