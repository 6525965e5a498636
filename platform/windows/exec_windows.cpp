#include "vyre/platform/exec.hpp"

#include "vyre/platform/fs.hpp"
#include "vyre/platform/spawn.hpp"
#include "win_internal.hpp"

#include <shellapi.h>

namespace vyre::platform {

std::vector<std::string> current_process_args() {
    std::vector<std::string> args;
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) return args;
    for (int i = 0; i < argc; ++i) args.push_back(win::from_wide(argv[i]));
    ::LocalFree(argv);
    return args;
}

// Windows cannot run another image in an existing process: the new program is started with the
// same arguments, working folder and environment, and this process ends at once with exit code 0.
std::expected<void, std::string> replace_process_image(const std::filesystem::path& exe,
                                                       const std::vector<std::string>& args) {
    SpawnOptions o;
    o.exe = exe;
    if (args.size() > 1) o.args.assign(args.begin() + 1, args.end());
    auto child = spawn_process(o);
    if (!child) return std::unexpected(child.error());
    child->release();
    ::ExitProcess(0);
}

} // namespace vyre::platform
