#pragma once
// Running processes: lookup by executable file name, liveness, the own process.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vyre::platform {

using Pid = std::uint32_t;

// Ids of the running processes whose executable file name equals `exe_name`, compared ASCII
// case-insensitively. A process matches by its kernel name, the file name of its executable, or
// the last component of its first argument split on '/' and '\' (how Proton shows a Windows
// program's name). Zombies are not listed. The own process is included when it matches.
// Asking for steam.exe also finds the Steam client for Linux, which runs as "steam".
std::vector<Pid> find_process_ids(std::string_view exe_name);

// True when a process with this id exists and is not a zombie.
bool is_process_alive(Pid pid);

// True when the process with this id is alive and its executable file name equals `exe_name`
// (ASCII case-insensitive, by the same names as find_process_ids).
bool process_has_exe_name(Pid pid, std::string_view exe_name);

Pid current_pid();

// The running executable's full path and file name.
std::filesystem::path current_exe_path();
std::string current_exe_name();

// ASCII-only case-insensitive equality (non-ASCII bytes compared exactly).
bool ascii_iequals(std::string_view a, std::string_view b);

} // namespace vyre::platform
