// The Windows form of a test's piped child: anonymous pipes for standard input and output, the
// child in a job object that ends it when the test process ends.
#include "vyre/testing/piped_child.hpp"

#include <windows.h>

#include <thread>

#include "vyre/platform/text.hpp"
#include "win_internal.hpp"

namespace vyre::testing {

namespace win = vyre::platform::win;

// A null process means the child never started. The constructor reports nothing itself, so callers
// see that as pid() 0 and wait() -1. The in and out handles are the test's ends of the pipes, null
// once closed.
struct PipedChild::Impl {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE in = nullptr, out = nullptr;
    DWORD pid = 0;
    // Set only by a wait() that saw the process end, together with code. A child that has ended
    // unobserved still counts as running here.
    bool exited = false;
    int code = -1;
};

namespace {

// Clearing the handle makes a second close do nothing, so a test may close a pipe that the
// destructor closes again.
void close_handle(HANDLE& h) {
    if (h) ::CloseHandle(h);
    h = nullptr;
}

// Bytes waiting in the pipe; -1 once it is closed at the other end (and empty).
long long available(HANDLE pipe) {
    // Peeking without a buffer only counts the bytes and removes none, so the readers below can
    // call ReadFile knowing it will not block.
    DWORD n = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &n, nullptr)) return -1;
    return n;
}

} // namespace

PipedChild::PipedChild(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& stderr_file, const std::string&)
    : impl_(std::make_unique<Impl>()) {
    // TRUE makes these handles inheritable, which the child needs for its standard streams.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE in_read = nullptr, out_write = nullptr;
    if (!::CreatePipe(&in_read, &impl_->in, &sa, 0)) return;
    if (!::CreatePipe(&impl_->out, &out_write, &sa, 0)) {
        ::CloseHandle(in_read);
        close_handle(impl_->in);
        return;
    }
    // The test's ends stay in the test.
    ::SetHandleInformation(impl_->in, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(impl_->out, HANDLE_FLAG_INHERIT, 0);
    // Append access with OPEN_ALWAYS keeps what an existing file holds and adds to its end.
    HANDLE err = ::CreateFileW(stderr_file.empty() ? L"NUL" : stderr_file.c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);

    std::vector<std::string> argv{vyre::platform::path_utf8(exe)};
    argv.insert(argv.end(), args.begin(), args.end());
    // CreateProcessW may write into the command line, so it needs a modifiable buffer of its own.
    std::wstring cmd = win::to_wide_nul(win::command_line(argv));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = err == INVALID_HANDLE_VALUE ? nullptr : err;
    PROCESS_INFORMATION pi{};
    // Started suspended, so that the child is in the job before it runs any code or starts
    // processes of its own. The test's copies of the child's ends are closed next; an open
    // out_write would keep the pipe from ever reporting its end.
    const BOOL started = ::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                          CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    ::CloseHandle(in_read);
    ::CloseHandle(out_write);
    if (err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
    if (!started) {
        close_handle(impl_->in);
        close_handle(impl_->out);
        return;
    }
    // The child never outlives the test, whatever way the test ends.
    impl_->job = ::CreateJobObjectW(nullptr, nullptr);
    if (impl_->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(impl_->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        ::AssignProcessToJobObject(impl_->job, pi.hProcess);
    }
    ::ResumeThread(pi.hThread);
    ::CloseHandle(pi.hThread);
    impl_->process = pi.hProcess;
    impl_->pid = pi.dwProcessId;
}

// Closing the job last also ends processes the child left behind in it.
PipedChild::~PipedChild() {
    close_stdin();
    close_stdout();
    if (impl_->process && !impl_->exited) {
        ::TerminateProcess(impl_->process, 1);
        ::WaitForSingleObject(impl_->process, INFINITE);
    }
    close_handle(impl_->process);
    close_handle(impl_->job);
}

long long PipedChild::pid() const { return impl_->pid; }

void PipedChild::write(const std::string& s) {
    DWORD n = 0;
    if (impl_->in) ::WriteFile(impl_->in, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

void PipedChild::close_stdin() { close_handle(impl_->in); }

void PipedChild::close_stdout() { close_handle(impl_->out); }

// Returns what arrived until the child's end closed or the limit passed, without telling which.
std::string PipedChild::read_all(std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (impl_->out && std::chrono::steady_clock::now() < deadline) {
        const long long n = available(impl_->out);
        if (n < 0) break;
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        DWORD got_n = 0;
        if (!::ReadFile(impl_->out, buf, sizeof buf, &got_n, nullptr) || got_n == 0) break;
        got.append(buf, got_n);
    }
    return got;
}

// Reads single bytes so that whatever follows the newline stays in the pipe for the next call. The
// newline is dropped but a carriage return is kept: "ab\r\n" gives "ab\r". An empty result may be
// an empty line, a timeout or a closed pipe.
std::string PipedChild::read_line(std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (impl_->out && std::chrono::steady_clock::now() < deadline) {
        const long long n = available(impl_->out);
        if (n < 0) break;
        if (n == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char c = 0;
        DWORD got_n = 0;
        if (!::ReadFile(impl_->out, &c, 1, &got_n, nullptr) || got_n != 1 || c == '\n') break;
        got.push_back(c);
    }
    return got;
}

// After a timeout (-1) it can be called again; once the end was seen, the stored code is returned.
int PipedChild::wait(std::chrono::milliseconds limit) {
    if (impl_->exited) return impl_->code;
    if (!impl_->process) return -1;
    if (::WaitForSingleObject(impl_->process, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(impl_->process, &code);
    impl_->exited = true;
    // Large codes turn negative: 0xC0000005 becomes -1073741819.
    impl_->code = static_cast<int>(code);
    return impl_->code;
}

bool PipedChild::exited() const { return impl_->exited; }

} // namespace vyre::testing
