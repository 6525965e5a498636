#include "app/crash_log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

#include "app/version.hpp"
#include "vyre/platform/crash.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/thread.hpp"

namespace app {
namespace fs = std::filesystem;

namespace {
using vyre::platform::NativeChar;
constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxPath = 4096;

// Settled by install_crash_hook, read by the crash handler.
NativeChar g_dir[kMaxPath];
NativeChar g_file[kMaxPath];
bool g_have_path = false;
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<long> g_terminating_thread{0};
vyre::platform::ImageRange g_exe;

// --- async-signal-safe formatting into a fixed buffer -------------------------------------------
struct Buf {
    char* data;
    std::size_t cap;
    std::size_t len = 0;
    void put(const char* s, std::size_t n) {
        if (n > cap - len) n = cap - len;
        std::memcpy(data + len, s, n);
        len += n;
    }
    void put(const char* s) { put(s, std::strlen(s)); }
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
    b.put_dec(vyre::platform::crash_clock_seconds());
    b.put(" v");
    b.put(kVersion.data(), kVersion.size());
    b.put(" ---\n");
}

// Runs inside the crash: only fixed buffers, no allocation, no locks.
void on_crash(const vyre::platform::CrashInfo& info) {
    // A failure already recorded on this thread (an uncaught exception ends in abort) is not
    // recorded twice.
    if (g_have_path && g_terminating_thread.load() != vyre::platform::current_thread_id()) {
        char data[16 * 1024];
        Buf b{data, sizeof data};
        put_header(b);
        b.put("panicked at <unknown>:0:0:\nfatal ");
        b.put(info.what);
        if (info.has_address) {
            b.put(" at address ");
            b.put_hex(info.address);
        }
        b.put("\n");
        void* frames[kMaxFrames];
        int n = vyre::platform::stack_frames(frames, kMaxFrames);
        for (int i = 0; i < n; ++i) {
            auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
            if (i > 0) b.put("\n");
            b.put("  ");
            b.put_dec(static_cast<std::uint64_t>(i));
            b.put(": ");
            b.put_hex(pc);
            if (pc >= g_exe.begin && pc < g_exe.end) {
                b.put(" (exe+");
                b.put_hex(pc - g_exe.base);
                b.put(")");
            }
        }
        b.put("\n\n");
        vyre::platform::append_crash_record(g_dir, g_file, data, b.len);
    }
}

std::string backtrace_text() {
    void* frames[kMaxFrames];
    const int n = vyre::platform::stack_frames(frames, kMaxFrames);
    return vyre::platform::stack_frames_text(frames, n);
}

void on_terminate() {
    g_terminating_thread.store(vyre::platform::current_thread_id());
    std::string message = "terminate called without an active exception";
    if (auto ep = std::current_exception()) {
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
            message = "an exception of an unknown type was not caught";
        }
    }
    write_crash_log(message, std::source_location());
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

} // namespace

std::optional<fs::path> logs_dir() {
    auto base = vyre::platform::local_app_data_dir();
    if (!base || base->empty()) return std::nullopt;
    return *base / std::string(kIdentifier) / "logs";
}

void prepare_thread_for_crash_log() { vyre::platform::prepare_thread_for_crashes(); }

void install_crash_hook() {
    if (auto dir = logs_dir()) {
        const auto& d = dir->native();
        const auto f = (*dir / "crash.log").native();
        if (d.size() < kMaxPath && f.size() < kMaxPath) {
            std::copy(d.c_str(), d.c_str() + d.size() + 1, g_dir);
            std::copy(f.c_str(), f.c_str() + f.size() + 1, g_file);
            g_have_path = true;
        }
    }
    g_exe = vyre::platform::own_image_range();
    g_previous_terminate = std::set_terminate(on_terminate);
    vyre::platform::install_crash_handler(on_crash);
    // The threads the libraries start (scans, server queries, pings, bridge requests, the child
    // reaper) get theirs through the platform's thread-start hook.
    vyre::platform::set_thread_start_hook(&prepare_thread_for_crash_log);
}

void write_crash_log(std::string_view message, const std::source_location& where) {
    try {
        auto dir = logs_dir();
        if (!dir) return;
        std::string record;
        {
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
        vyre::platform::append_crash_record(dir->c_str(), (*dir / "crash.log").c_str(), record.data(), record.size());
    } catch (...) {
        // Writing the log never fails the failure.
    }
}

void fatal(std::string_view message, const std::source_location& where) {
    // Recorded here; the abort below is not recorded again.
    g_terminating_thread.store(vyre::platform::current_thread_id());
    write_crash_log(message, where);
    std::fprintf(stderr, "panicked at %s:%u:%u:\n%.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<unsigned>(where.column()), static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(101);
}

} // namespace app
