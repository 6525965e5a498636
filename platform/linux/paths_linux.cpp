/*
 * Finds the user's home, settings, data and documents folders from environment variables, with
 * fixed places under HOME as the last resort. Windows variable names such as APPDATA are consulted
 * before the XDG ones. An empty variable counts as unset for folders, and nothing here checks that
 * a folder exists.
 */
#include "vyre/platform/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace vyre::platform {
namespace fs = std::filesystem;

bool game_runs_through_proton() { return true; }

// Unset gives an empty optional, whereas a variable set to nothing gives an empty string.
std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

namespace {
std::optional<fs::path> non_empty_env(const char* name) {
    auto v = env_var(name);
    if (!v || v->empty()) return std::nullopt;
    return fs::path(*v);
}

std::optional<fs::path> under_home(const char* rel) {
    auto h = home_dir();
    if (!h) return std::nullopt;
    return *h / rel;
}

// Reads XDG_DOCUMENTS_DIR="$HOME/..." from user-dirs.dirs.
std::optional<fs::path> documents_from_user_dirs() {
    auto config = non_empty_env("XDG_CONFIG_HOME");
    if (!config) config = under_home(".config");
    if (!config) return std::nullopt;
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // With HOME=/home/u, "$HOME/Docs" loses its quotes above and becomes /home/u/Docs here;
        // substr(5) drops the five characters of $HOME.
        if (v.rfind("$HOME", 0) == 0) {
            auto h = home_dir();
            if (!h) return std::nullopt;
            v = h->string() + v.substr(5);
        }
        // The first matching line decides. A relative or empty value ends the search, and
        // documents_dir falls back to Documents under home.
        if (v.empty() || v.front() != '/') return std::nullopt;
        return fs::path(v);
    }
    return std::nullopt;
}
} // namespace

std::optional<fs::path> home_dir() { return non_empty_env("HOME"); }

std::optional<fs::path> roaming_app_data_dir() {
    if (auto p = non_empty_env("APPDATA")) return p;
    if (auto p = non_empty_env("XDG_CONFIG_HOME")) return p;
    return under_home(".config");
}

std::optional<fs::path> local_app_data_dir() {
    if (auto p = non_empty_env("LOCALAPPDATA")) return p;
    if (auto p = non_empty_env("XDG_DATA_HOME")) return p;
    return under_home(".local/share");
}

std::optional<fs::path> documents_dir() {
    if (auto p = non_empty_env("XDG_DOCUMENTS_DIR")) return p;
    if (auto p = documents_from_user_dirs()) return p;
    return under_home("Documents");
}

} // namespace vyre::platform
