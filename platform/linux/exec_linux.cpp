#include "vyre/platform/exec.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "vyre/platform/fs.hpp"

namespace vyre::platform {

std::vector<std::string> current_process_args() {
    std::vector<std::string> args;
    auto raw = read_file("/proc/self/cmdline");
    if (!raw) return args;
    std::string_view rest = *raw;
    while (!rest.empty()) {
        auto nul = rest.find('\0');
        args.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return args;
}

std::expected<void, std::string> replace_process_image(const std::filesystem::path& exe,
                                                       const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    std::string exe_text = exe.string();
    if (args.empty()) argv.push_back(exe_text.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Every descriptor but the standard three closes with the old image, and stays usable if the
    // exec fails. Best effort on kernels without close_range.
    (void)::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(exe.c_str(), argv.data());
    return std::unexpected(os_error_text(errno));
}

} // namespace vyre::platform
