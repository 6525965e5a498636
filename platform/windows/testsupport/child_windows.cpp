// A test's second process on Windows: the test program started again for the one test, its output
// read through a pipe. A process ended by die_now leaves the exit code it was terminated with.
#include "vyre/testing/child.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

namespace vyre::testing {

namespace {
constexpr const wchar_t* kArgument = L"VYRE_TEST_CHILD_ARGUMENT";
// The exit code by which the parent knows a child ended by die_now. A test that exits with this
// number by itself would be taken for a killed one.
constexpr UINT kKilled = 0xDEAD;

std::wstring widen(const std::string& s) {
    // The first call only measures. The length is passed in, so no closing zero is counted, and an
    // empty text gives an empty result.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
} // namespace

ChildEnd run_test_child(const std::filesystem::path& argument, ChildOptions) {
    ChildEnd end;
    // There is a current test only while one is running, so this has to be called from inside a
    // test's body.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    wchar_t exe[MAX_PATH * 4];
    const DWORD len = ::GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
    // A result that fills the whole buffer means that the path was cut off.
    if (len == 0 || len >= std::size(exe)) {
        end.exit_code = -1;
        return end;
    }
    std::wstring cmd = L"\"" + std::wstring(exe, len) + L"\" --gtest_filter=" +
                       widen(std::string(info->test_suite_name()) + "." + info->name());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &sa, 0)) {
        end.exit_code = -1;
        return end;
    }
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    ::SetEnvironmentVariableW(kArgument, argument.c_str());
    const BOOL started =
        ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    ::SetEnvironmentVariableW(kArgument, nullptr);
    ::CloseHandle(write_end);
    if (!started) {
        ::CloseHandle(read_end);
        end.exit_code = -1;
        return end;
    }
    // Reading ends once the last write handle is closed, which is why this process has closed its
    // own copy first. Waiting for the exit before reading could hang, because a child that fills
    // the pipe blocks until someone reads.
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) end.output.append(buf, n);
    ::CloseHandle(read_end);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    end.killed = code == kKilled;
    end.exit_code = static_cast<int>(code);
    return end;
}

std::optional<std::filesystem::path> child_argument() {
    const wchar_t* v = _wgetenv(kArgument);
    // No value means that this is the first process and not the child.
    if (!v || !*v) return std::nullopt;
    return std::filesystem::path(v);
}

// Ends the process at once, without destructors, exit handlers or the flushing of buffers.
void die_now() {
    ::TerminateProcess(::GetCurrentProcess(), kKilled);
    std::abort(); // not reached
}

bool mount_small_disk(const std::filesystem::path&, unsigned long long, std::string* why) {
    if (why) *why = "no small disk can be mounted by a test on Windows";
    return false;
}

void unmount_disk(const std::filesystem::path&) {}

} // namespace vyre::testing
