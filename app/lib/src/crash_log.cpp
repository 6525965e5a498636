/*
 * Appends crash records to crash.log from three routes: a fatal signal, std::terminate and a
 * direct call of fatal. The signal route formats into a stack buffer and uses only the paths and
 * addresses that install_crash_hook stored beforehand; the other two build strings and go through
 * write_crash_log. All meet in append_record. A thread that has recorded its failure leaves its id
 * in g_terminating_thread, so the abort that follows is not recorded again. The hook is installed
 * once for the process, but each thread needs its own alternate stack from
 * prepare_thread_for_crash_log.
 */
#include "app/crash_log.hpp"

#include "vyre/platform/thread.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "app/version.hpp"
#include "vyre/platform/paths.hpp"

namespace app {
namespace fs = std::filesystem;

namespace {
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
// on_signal runs on this stack and puts a 16 KiB record buffer on it, with the frame array and the
// 4 KiB path copy of make_dirs on top, so it must stay well above their sum.
constexpr std::size_t kAltStackSize = 128 * 1024;

// Settled by install_crash_hook, read by the signal handler.
char g_dir[4096];
char g_file[4096];
// Stays false when there is no logs folder or its path does not fit; on_signal then writes nothing
// and only passes the signal on.
bool g_have_path = false;
// Indexed by signal number; on_signal puts the entry back before it raises the signal again.
struct sigaction g_previous[NSIG];
std::terminate_handler g_previous_terminate = nullptr;
// Kernel id of the thread whose failure is already recorded. Zero matches no thread, since thread
// ids are positive.
std::atomic<long> g_terminating_thread{0};
// The end is exclusive. The base is the load offset, which is subtracted from an address so that
// the result does not depend on where the program was loaded.
std::uintptr_t g_exe_begin = 0, g_exe_end = 0, g_exe_base = 0;

long thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

std::uint64_t unix_now() {
    struct timespec ts {};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec);
}

// --- async-signal-safe formatting into a fixed buffer -------------------------------------------
struct Buf {
    char* data;
    std::size_t cap;
    std::size_t len = 0;
    // Clips to the room left, so len never passes cap: with cap 96 and len 90, a put of 10 bytes
    // copies 6. No terminator is written; readers must use len.
    void put(const char* s, std::size_t n) {
        if (n > cap - len) n = cap - len;
        std::memcpy(data + len, s, n);
        len += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    // Digits come out lowest first and are then put in reverse: 120 fills tmp with 0, 2, 1. The do
    // loop makes zero print as "0", and 24 bytes hold the 20 digits of the largest value.
    void put_dec(std::uint64_t v) {
        char tmp[24];
        int i = 0;
        do {
            tmp[i++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (i > 0) put(&tmp[--i], 1);
    }
    void put_hex(std::uintptr_t v) {
        put("0x");
        char tmp[20];
        int i = 0;
        do {
            tmp[i++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v != 0);
        while (i > 0) put(&tmp[--i], 1);
    }
};

void put_header(Buf& b) {
    b.put("--- unix ");
    b.put_dec(unix_now());
    b.put(" v");
    b.put(kVersion.data(), kVersion.size());
    b.put(" ---\n");
}

// Creates the folder and its parents; failures are left to the open that follows.
void make_dirs(const char* dir) {
    char path[sizeof g_dir];
    std::size_t n = std::strlen(dir);
    if (n >= sizeof path) return;
    std::memcpy(path, dir, n + 1);
    // Cuts the path at each slash and at its end, then puts the character back: "/a/b" makes "/a"
    // at i = 2 and "/a/b" at i = 4. Starting at 1 skips the leading slash.
    for (std::size_t i = 1; i <= n; ++i) {
        if (path[i] == '/' || path[i] == '\0') {
            char keep = path[i];
            path[i] = '\0';
            ::mkdir(path, 0755);
            path[i] = keep;
        }
    }
}

// Appends the record with a single write, so it lands whole after what the file holds at that
// moment. The caller is not told of a failure.
void append_record(const char* dir, const char* file, const char* data, std::size_t len) {
    make_dirs(dir);
    // Opened without blocking and written only when it is a regular file: a named pipe in the
    // log's place must not turn a crash into a hang, nor a link send the record elsewhere.
    int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    struct stat st {};
    // Asks about the open descriptor, not the path, so the check and the write concern the same
    // file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    ssize_t ignored = ::write(fd, data, len);
    (void)ignored;
    ::close(fd);
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory reference)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "fatal signal";
    }
}

// Builds the whole record on the stack, because the heap may be damaged or locked by the very code
// that failed.
void on_signal(int sig, siginfo_t* info, void*) {
    int saved_errno = errno;
    // A failure already recorded on this thread (an uncaught exception ends in abort) is not
    // recorded twice.
    if (g_have_path && g_terminating_thread.load() != thread_id()) {
        char data[16 * 1024];
        Buf b{data, sizeof data};
        put_header(b);
        b.put("panicked at <unknown>:0:0:\nfatal signal ");
        b.put(signal_name(sig));
        // The signal of abort() carries a code that is not positive, so its record shows no
        // address.
        if (info != nullptr && info->si_code > 0) { // a fault, not a signal sent by a process
            b.put(" at address ");
            b.put_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
        }
        b.put("\n");
        void* frames[kMaxFrames];
        int n = ::backtrace(frames, kMaxFrames);
        for (int i = 0; i < n; ++i) {
            auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
            if (i > 0) b.put("\n");
            b.put("  ");
            b.put_dec(static_cast<std::uint64_t>(i));
            b.put(": ");
            b.put_hex(pc);
            // Addresses inside the program also get their offset, which can be looked up in its
            // symbols: base 0x5000 and pc 0x5123 give "exe+0x123". Frames in shared libraries show
            // only the raw address.
            if (pc >= g_exe_begin && pc < g_exe_end) {
                b.put(" (exe+");
                b.put_hex(pc - g_exe_base);
                b.put(")");
            }
        }
        b.put("\n\n");
        append_record(g_dir, g_file, data, b.len);
    }
    // Let the failure take its course: the previous handling, then the signal again.
    ::sigaction(sig, &g_previous[sig], nullptr);
    // The signal is blocked while its own handler runs, so the one raised below arrives after this
    // function returns, by then under the restored handling.
    errno = saved_errno;
    ::raise(sig);
}

// Turns "prog(_Z3foov+0x1f) [0x1234]" into "prog(foo()+0x1f) [0x1234]". A line without a symbol,
// such as "prog(+0x1f) [0x1234]", or with a plain C name comes back unchanged.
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

std::string backtrace_text() {
    void* frames[kMaxFrames];
    int n = ::backtrace(frames, kMaxFrames);
    std::string out;
    // The pointers and their texts are one allocation, so a single free releases all of it. When
    // it could not be made, the frames are listed as bare numbers.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
    for (int i = 0; i < n; ++i) {
        if (i > 0) out += "\n";
        out += "  " + std::to_string(i) + ": ";
        out += symbols ? demangle_frame(symbols.get()[i]) : std::to_string(reinterpret_cast<std::uintptr_t>(frames[i]));
    }
    return out;
}

void on_terminate() {
    // Stored before anything else, so that the SIGABRT raised by the abort at the end finds this
    // thread already marked.
    g_terminating_thread.store(thread_id());
    std::string message = "terminate called without an active exception";
    if (auto ep = std::current_exception()) {
        try {
            // Throwing the exception again is the way to reach its type and message.
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "an exception of an unknown type was not caught";
        }
    }
    write_crash_log(message, std::source_location());
    if (g_previous_terminate) g_previous_terminate();
    // Reached when there was no previous handler or when it returned; a terminate handler must not
    // return.
    std::abort();
}

// Spans the lowest start to the highest end of the loaded segments: with base 0x5000, segments at
// 0 (size 0x1000) and 0x2000 (size 0x500) give 0x5000 to 0x7500. The nonzero result stops the walk
// after this first object.
int find_exe_range(struct dl_phdr_info* info, size_t, void*) {
    // The first object is the program itself.
    g_exe_base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr, end = begin + ph.p_memsz;
        if (g_exe_begin == 0 || begin < g_exe_begin) g_exe_begin = begin;
        if (end > g_exe_end) g_exe_end = end;
    }
    return 1;
}
} // namespace

// Only works out the path; the folder may not exist yet, and callers create it.
std::optional<fs::path> logs_dir() {
    auto base = vyre::platform::local_app_data_dir();
    if (!base || base->empty()) return std::nullopt;
    return *base / std::string(kIdentifier) / "logs";
}

namespace {
// The alternate signal stack of one thread, given back when the thread ends.
struct ThreadAltStack {
    // Null when this code set up no stack for the thread, and then there is nothing to give back.
    void* memory = nullptr;
    ~ThreadAltStack() {
        if (memory == nullptr) return;
        // Switched off before the memory is freed, or a late signal would run on freed memory.
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(memory);
    }
};
thread_local ThreadAltStack t_alt_stack;
} // namespace

// Without a second stack, a stack overflow would leave the handler no room to run. Calling this
// again on the same thread does nothing.
void prepare_thread_for_crash_log() {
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
    // Owned only once the system has accepted the stack; the failure path above frees it directly.
    t_alt_stack.memory = ss.ss_sp;
}

void install_crash_hook() {
    if (auto dir = logs_dir()) {
        std::string d = dir->native(), f = (*dir / "crash.log").native();
        // The strict comparison leaves a byte for the terminator that the copies below include.
        if (d.size() < sizeof g_dir && f.size() < sizeof g_file) {
            std::memcpy(g_dir, d.c_str(), d.size() + 1);
            std::memcpy(g_file, f.c_str(), f.size() + 1);
            g_have_path = true;
        }
    }
    // The unwinder loads on first use; do that now, not inside a signal handler.
    void* warm[2];
    (void)::backtrace(warm, 2);
    ::dl_iterate_phdr(find_exe_range, nullptr);

    g_previous_terminate = std::set_terminate(on_terminate);
    prepare_thread_for_crash_log();
    // The threads the libraries start (scans, server queries, pings, bridge requests, the child
    // reaper) get theirs through the platform's thread-start hook.
    vyre::platform::set_thread_start_hook(&prepare_thread_for_crash_log);
    // Installed last, when the paths, the program's range and this thread's stack are ready for
    // on_signal. SA_ONSTACK selects the alternate stack and SA_SIGINFO supplies the fault address.
    for (int sig : kSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = on_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, &g_previous[sig]);
    }
}

// Allocates memory, so on_signal must not call it. Without a logs folder it does nothing.
void write_crash_log(std::string_view message, const std::source_location& where) {
    try {
        auto dir = logs_dir();
        if (!dir) return;
        std::string record;
        {
            // The fixed text and a 20-digit time take 36 bytes, which leaves 60 for the version;
            // put cuts off anything longer.
            char head[96];
            Buf b{head, sizeof head};
            put_header(b);
            record.assign(head, b.len);
        }
        record += "panicked at ";
        if (where.file_name() != nullptr && where.file_name()[0] != '\0' && where.line() != 0) {
            record += where.file_name();
            record += ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
        } else {
            record += "<unknown>:0:0";
        }
        if (!message.empty()) {
            record += ":\n";
            record += message;
        }
        record += "\n";
        record += backtrace_text();
        record += "\n\n";
        std::error_code ec;
        fs::create_directories(*dir, ec);
        append_record(dir->c_str(), (*dir / "crash.log").c_str(), record.data(), record.size());
    } catch (...) {
        // Writing the log never fails the failure.
    }
}

// Ends the process with status 101 through _Exit, which runs no static destructors or exit
// handlers and flushes no streams, hence the explicit flush. The message is printed with a length
// because a string_view need not end in a zero byte.
void fatal(std::string_view message, const std::source_location& where) {
    // Recorded here; the abort below is not recorded again.
    g_terminating_thread.store(thread_id());
    write_crash_log(message, where);
    std::fprintf(stderr, "panicked at %s:%u:%u:\n%.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<unsigned>(where.column()), static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

} // namespace app
