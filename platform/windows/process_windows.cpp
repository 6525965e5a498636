/*
 * Finds and checks processes by id or by executable name, and names the current one. Lookups by
 * name walk a Toolhelp snapshot, which is a picture of one moment: a process may end, or its id be
 * used again, right after the answer. Names are compared as file names without a folder, ignoring
 * ASCII letter case.
 */
#include "vyre/platform/process.hpp"

#include "win_text.hpp"

#include <tlhelp32.h>

namespace vyre::platform {
namespace fs = std::filesystem;

// Only A to Z are folded, independent of the locale. Bytes of non-ASCII UTF-8 characters must
// match exactly, so "É" and "é" differ.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {
// Calls `fn(pid, exe file name)` for each process of a Toolhelp snapshot until it returns true.
template <class Fn> void for_each_process(Fn fn) {
    win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return;
    PROCESSENTRY32W e{};
    // Process32FirstW fails unless the structure's size is filled in beforehand.
    e.dwSize = sizeof e;
    for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
        if (fn(static_cast<Pid>(e.th32ProcessID), win::from_wide(e.szExeFile))) return;
    }
}
} // namespace

std::vector<Pid> find_process_ids(std::string_view exe_name) {
    std::vector<Pid> out;
    for_each_process([&](Pid pid, const std::string& name) {
        if (pid != 0 && ascii_iequals(name, exe_name)) out.push_back(pid);
        // Returning false keeps the walk going, so every process with this name is collected.
        return false;
    });
    return out;
}

bool is_process_alive(Pid pid) {
    if (pid == 0) return false;
    win::Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED; // exists, owned by someone else
    DWORD code = 0;
    // An ended process can still be opened while someone holds a handle to it, so the exit code is
    // checked as well.
    return ::GetExitCodeProcess(h.get(), &code) && code == STILL_ACTIVE;
}

bool process_has_exe_name(Pid pid, std::string_view exe_name) {
    if (!is_process_alive(pid)) return false;
    bool found = false;
    for_each_process([&](Pid p, const std::string& name) {
        if (p != pid) return false;
        found = ascii_iequals(name, exe_name);
        // Ids are unique within the snapshot, so the walk stops here whether or not the name
        // matched.
        return true;
    });
    return found;
}

Pid current_pid() { return static_cast<Pid>(::GetCurrentProcessId()); }

fs::path current_exe_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        // A path that does not fit is cut and the count equals the buffer size, with no hint of
        // the length needed. The buffer therefore doubles, from 260 to 520 and on.
        buf.resize(buf.size() * 2);
    }
}

std::string current_exe_name() { return win::from_wide(current_exe_path().filename().wstring()); }

} // namespace vyre::platform
