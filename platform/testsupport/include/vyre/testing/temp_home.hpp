#pragma once
// Every test runs with a private, freshly made home: HOME, the XDG folders, APPDATA and
// LOCALAPPDATA all point below one temporary folder that is removed afterwards, so no test reads
// or writes the real home. The test main installs it for each test; tests reach it here.
#include <filesystem>
#include <string>

#include "vyre/testing/paths.hpp"

namespace vyre::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path appdata() const { return root_ / "appdata"; }
    std::filesystem::path localappdata() const { return root_ / "localappdata"; }

private:
    std::filesystem::path root_;
};

// The home of the running test (set up by the test main).
const TempHome& current_home();

// A fresh empty folder below the current test's home.
std::filesystem::path make_temp_dir(const std::string& name = "tmp");

// Writes a file (creating folders); aborts the test on failure.
void write_text(const std::filesystem::path& path, std::string_view text);
std::string read_text(const std::filesystem::path& path);

} // namespace vyre::testing
