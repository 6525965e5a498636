#include "vyre/platform/crash.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace vyre::platform {

namespace {
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kAltStackSize = 128 * 1024;
constexpr std::size_t kMaxPath = 4096;

CrashHandler g_handler = nullptr;
struct sigaction g_previous[NSIG];

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "signal SIGSEGV (invalid memory reference)";
    case SIGBUS: return "signal SIGBUS (bus error)";
    case SIGFPE: return "signal SIGFPE (arithmetic fault)";
    case SIGILL: return "signal SIGILL (illegal instruction)";
    case SIGABRT: return "signal SIGABRT (aborted)";
    default: return "signal";
    }
}

void on_signal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if (g_handler != nullptr) {
        CrashInfo c;
        c.what = signal_name(sig);
        // A fault, not a signal sent by a process.
        c.has_address = info != nullptr && info->si_code > 0;
        if (c.has_address) c.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
        g_handler(c);
    }
    // Let the failure take its course: the previous handling, then the signal again.
    ::sigaction(sig, &g_previous[sig], nullptr);
    errno = saved_errno;
    ::raise(sig);
}

std::string demangle_frame(const char* line) {
    // "path(symbol+0x1f) [0x...]": make the symbol readable when it is a C++ name.
    std::string s(line);
    auto open = s.find('(');
    auto plus = s.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus <= open + 1) return s;
    std::string mangled = s.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                     &std::free);
    if (status != 0 || !name) return s;
    return s.substr(0, open + 1) + name.get() + s.substr(plus);
}

int find_exe_range(struct dl_phdr_info* info, size_t, void* data) {
    // The first object is the program itself.
    auto* r = static_cast<ImageRange*>(data);
    r->base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr, end = begin + ph.p_memsz;
        if (r->begin == 0 || begin < r->begin) r->begin = begin;
        if (end > r->end) r->end = end;
    }
    return 1;
}

// The alternate signal stack of one thread, given back when the thread ends.
struct ThreadAltStack {
    void* memory = nullptr;
    ~ThreadAltStack() {
        if (memory == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(memory);
    }
};
thread_local ThreadAltStack t_alt_stack;

// Creates the folder and its parents; failures are left to the open that follows.
void make_dirs(const char* dir) {
    char path[kMaxPath];
    std::size_t n = std::strlen(dir);
    if (n >= sizeof path) return;
    std::memcpy(path, dir, n + 1);
    for (std::size_t i = 1; i <= n; ++i) {
        if (path[i] == '/' || path[i] == '\0') {
            char keep = path[i];
            path[i] = '\0';
            ::mkdir(path, 0755);
            path[i] = keep;
        }
    }
}
} // namespace

void install_crash_handler(CrashHandler handler) {
    g_handler = handler;
    // The unwinder loads on first use; do that now, not inside a signal handler.
    void* warm[2];
    (void)::backtrace(warm, 2);
    prepare_thread_for_crashes();
    for (int sig : kSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = on_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, &g_previous[sig]);
    }
}

void prepare_thread_for_crashes() {
    if (t_alt_stack.memory != nullptr) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return; // has one
    stack_t ss{};
    ss.ss_sp = std::malloc(kAltStackSize);
    if (ss.ss_sp == nullptr) return;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    if (::sigaltstack(&ss, nullptr) != 0) {
        std::free(ss.ss_sp);
        return;
    }
    t_alt_stack.memory = ss.ss_sp;
}

int stack_frames(void** out, int max) { return ::backtrace(out, max); }

std::string stack_frames_text(void* const* frames, int count) {
    std::string out;
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += "\n";
        out += "  " + std::to_string(i) + ": ";
        out += symbols ? demangle_frame(symbols.get()[i]) : std::to_string(reinterpret_cast<std::uintptr_t>(frames[i]));
    }
    return out;
}

ImageRange own_image_range() {
    ImageRange r;
    ::dl_iterate_phdr(find_exe_range, &r);
    return r;
}

long current_thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

std::uint64_t crash_clock_seconds() {
    struct timespec ts {};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec);
}

void append_crash_record(const NativeChar* dir, const NativeChar* file, const char* data, std::size_t len) {
    make_dirs(dir);
    // Opened without blocking and written only when it is a regular file: a named pipe in the
    // log's place must not turn a crash into a hang, nor a link send the record elsewhere.
    int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    ssize_t ignored = ::write(fd, data, len);
    (void)ignored;
    ::close(fd);
}

} // namespace vyre::platform
