#pragma once
// Every test runs with a private, freshly made home: HOME, the XDG folders, APPDATA and
// LOCALAPPDATA all point below one temporary folder that is removed afterwards, so no test reads
// or writes the real home. The test main installs it for each test; tests reach it here.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "vyre/platform/paths.hpp"
#include "vyre/platform/text.hpp"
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

// The text the program gives for a path: UTF-8, with the system's own separators ('\\' on Windows).
inline std::string path_text(std::filesystem::path path) { return vyre::platform::path_utf8(path.make_preferred()); }

// A path as the system tells paths apart, for comparing two of them: path_text, and on Windows,
// whose folders do not tell letter case apart, in ASCII lower case.
inline std::string path_key(const std::filesystem::path& path) {
    std::string text = path_text(path);
#ifdef _WIN32
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
    return text;
}

// The names of a folder's entries as it lists them (UTF-8), sorted; empty when it cannot be listed.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(vyre::platform::path_utf8(it->path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

// Whether only the file's owner may read or write it (Linux: mode 0600; Windows: an access list
// with the user alone, and the system itself, in it).
bool owner_alone_may_access(const std::filesystem::path& file);

// Whether the tests can make symbolic links and names that are not UTF-8. On Windows neither: mingw's
// libstdc++ 12 can neither make links nor tell them from what they point to, and a Windows name is
// UTF-16; the parts of tests about them are Linux's alone there.
#ifdef _WIN32
inline constexpr bool kMakesLinks = false;
inline constexpr bool kMakesNonUtf8Names = false;
#else
inline constexpr bool kMakesLinks = true;
inline constexpr bool kMakesNonUtf8Names = true;
#endif
inline constexpr const char* kNoLinks =
    "mingw's libstdc++ 12 can neither make symbolic links nor tell them from what they point to";
inline constexpr const char* kNoNonUtf8Names = "Windows names are UTF-16: none is invalid UTF-8";

// Points the Steam client's own values at `steam`: its install folder (`SteamPath`) and, when given,
// the logged-in user (`ActiveProcess\ActiveUser`). Linux: ~/.steam/registry.vdf of the test home,
// the value as written. Windows: HKCU\Software\Valve\Steam of the test's private registry, a
// number as a DWORD and anything else as text.
void fake_steam_registry(const std::filesystem::path& steam, const char* active_user = nullptr);

// Sets an environment variable of the test process (UTF-8 name and value), or removes it.
void set_env(const std::string& name, const std::string& value);
inline void set_env(const std::string& name, const std::filesystem::path& value) {
    set_env(name, vyre::platform::path_utf8(value));
}
inline void set_env(const std::string& name, const char* value) { set_env(name, std::string(value)); }
void unset_env(const std::string& name);

// Sets an environment variable of the test process for as long as it lives, then puts back what was
// there before (or removes it).
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value)
        : name_(std::move(name)), old_(vyre::platform::env_var(name_.c_str())) {
        set_env(name_, value);
    }
    ScopedEnv(std::string name, const std::filesystem::path& value)
        : ScopedEnv(std::move(name), vyre::platform::path_utf8(value)) {}
    ~ScopedEnv() {
        if (old_)
            set_env(name_, *old_);
        else
            unset_env(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The Steam client's values as fake_steam_registry gives them, seen by the processes the test
// starts too. Linux: the same file of the test home. Windows: HKCU\Software\Valve\Steam of the
// user itself (not the test's private registry, which its child processes do not see): only for a
// test run in a Wine prefix of its own.
void fake_steam_registry_for_children(const std::filesystem::path& steam);

} // namespace vyre::testing
