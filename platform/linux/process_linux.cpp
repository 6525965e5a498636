/*
 * Finds and checks processes by reading /proc. find_process_ids lists the numeric entries, drops
 * zombies and unreadable ones, and compares the rest by name through matches; process_has_exe_name
 * does the same for one known pid. A process may exit between any two reads, in which case the
 * later ones yield empty text and it simply fails to match.
 */
#include "vyre/platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace vyre::platform {
namespace fs = std::filesystem;

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Folds A to Z by hand, so the result does not depend on the locale; bytes outside ASCII
        // must be identical.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {
std::string read_small(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    // Reads to the end of the stream rather than by file size, since /proc files report a size of
    // 0. A file that can't be opened gives an empty string.
    ss << in.rdbuf();
    return ss.str();
}

std::string_view last_component(std::string_view s) {
    // Both separators count, so a Windows path such as C:\Games\a.exe in a command line also
    // yields a.exe.
    auto pos = s.find_last_of("/\\");
    return pos == std::string_view::npos ? s : s.substr(pos + 1);
}

// The process state letter from /proc/<pid>/stat ('Z' for a zombie); 0 when unreadable.
char process_state(Pid pid) {
    std::string stat = read_small(fs::path("/proc") / std::to_string(pid) / "stat");
    // The name field stands in parentheses and may itself hold spaces or ')', so the last ')' is
    // the one that ends it. In "42 (a) b) S 1" the letter two places after it is S.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    return stat[close + 2];
}

// The Steam client for Linux runs as "steam"; it stands for the Windows client's steam.exe.
bool name_matches(std::string_view name, std::string_view wanted) {
    if (ascii_iequals(name, wanted)) return true;
    return ascii_iequals(wanted, "steam.exe") && ascii_iequals(name, "steam");
}

// Tries three sources in turn. The kernel cuts comm to 15 characters, so longer names need the exe
// link or argv[0]. Under Wine the link can point at the loader, while argv[0] can name the Windows
// program.
bool matches(Pid pid, std::string_view exe_name) {
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    std::string comm = read_small(dir / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (name_matches(comm, exe_name)) return true;
    std::error_code ec;
    fs::path exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) {
        std::string name = exe.filename().string();
        // The kernel adds this suffix to the link once the running executable has been removed or
        // replaced on disk.
        const std::string_view deleted = " (deleted)";
        if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
        if (name_matches(name, exe_name)) return true;
    }
    std::string cmdline = read_small(dir / "cmdline");
    std::string_view argv0(cmdline.data(), cmdline.find('\0') == std::string::npos ? cmdline.size()
                                                                                     : cmdline.find('\0'));
    return !argv0.empty() && name_matches(last_component(argv0), exe_name);
}

std::optional<Pid> parse_pid(const char* s) {
    Pid v = 0;
    std::string_view sv(s);
    auto [p, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), v);
    // The whole name must be a number, which leaves out entries such as "self".
    if (ec != std::errc() || p != sv.data() + sv.size() || sv.empty()) return std::nullopt;
    return v;
}
} // namespace

std::vector<Pid> find_process_ids(std::string_view exe_name) {
    std::vector<Pid> out;
    DIR* d = opendir("/proc");
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        auto pid = parse_pid(e->d_name);
        if (!pid) continue;
        if (process_state(*pid) == 'Z' || process_state(*pid) == 0) continue;
        if (matches(*pid, exe_name)) out.push_back(*pid);
    }
    closedir(d);
    return out;
}

bool is_process_alive(Pid pid) {
    // kill with pid 0 addresses the caller's own process group and would succeed.
    if (pid == 0) return false;
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to someone
    // else. A zombie passes this test too, hence the state check after it.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    char st = process_state(pid);
    return st != 0 && st != 'Z';
}

bool process_has_exe_name(Pid pid, std::string_view exe_name) {
    return is_process_alive(pid) && matches(pid, exe_name);
}

Pid current_pid() { return static_cast<Pid>(getpid()); }

fs::path current_exe_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, and so an empty current_exe_name.
    return ec ? fs::path() : p;
}

std::string current_exe_name() { return current_exe_path().filename().string(); }

} // namespace vyre::platform
