/*
 * Turns an unhandled Windows exception or an abort into a CrashInfo and hands it to one
 * process-wide handler, and supplies what a crash report needs. Installing stores the handler
 * first, then registers an exception filter and a SIGABRT handler that both read it. Stack
 * overflow needs one more step, taken on each thread separately, so that the filter still has
 * stack to run on. The remaining functions are independent helpers: they capture and print a
 * stack, give the bounds of the program's image, read the clock and append a record to a file.
 */
#include "vyre/platform/crash.hpp"

#include "win_text.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace vyre::platform {

namespace {
// Null until a handler is installed; both callbacks test for that and then just let the crash take
// its course.
CrashHandler g_handler = nullptr;
// Bytes of stack to keep usable for the exception filter after a stack overflow.
constexpr ULONG kStackGuarantee = 64 * 1024;

// Returns string literals only, so naming a fault allocates and formats nothing in a process that
// may have a damaged heap.
const char* exception_name(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "exception 0xC0000005 (access violation)";
    case EXCEPTION_IN_PAGE_ERROR: return "exception 0xC0000006 (in-page error)";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "exception 0xC000001D (illegal instruction)";
    case EXCEPTION_PRIV_INSTRUCTION: return "exception 0xC0000096 (privileged instruction)";
    case EXCEPTION_STACK_OVERFLOW: return "exception 0xC00000FD (stack overflow)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "exception 0xC0000094 (integer division by zero)";
    case EXCEPTION_INT_OVERFLOW: return "exception 0xC0000095 (integer overflow)";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "exception 0x80000002 (misaligned data)";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "exception 0xC000008C (array bounds exceeded)";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK: return "exception (floating-point fault)";
    default: return "exception (unhandled)";
    }
}

// Runs on the faulting thread. CrashInfo lives on this stack frame and is passed on before the
// filter returns.
LONG WINAPI on_exception(EXCEPTION_POINTERS* e) {
    if (g_handler != nullptr && e != nullptr && e->ExceptionRecord != nullptr) {
        const EXCEPTION_RECORD& r = *e->ExceptionRecord;
        CrashInfo c;
        c.what = exception_name(r.ExceptionCode);
        // A bad memory access names the address it touched.
        if ((r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || r.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
            r.NumberParameters >= 2) {
            // For these two codes element 0 tells the kind of access and element 1 holds the
            // address, hence the test for at least two parameters.
            c.has_address = true;
            c.address = static_cast<std::uintptr_t>(r.ExceptionInformation[1]);
        }
        g_handler(c);
    }
    return EXCEPTION_CONTINUE_SEARCH; // the system's own handling follows
}

// Abort does not arrive through the exception filter, so it is reported from here, without an
// address.
void on_abort(int sig) {
    if (g_handler != nullptr) {
        CrashInfo c;
        c.what = "signal SIGABRT (aborted)";
        g_handler(c);
    }
    // The default action is put back before raising again, so the second signal ends the process
    // instead of coming back to this handler.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
} // namespace

// The filter and the signal handler serve the process, but the stack reserve covers the calling
// thread alone; other threads must call prepare_thread_for_crashes themselves.
void install_crash_handler(CrashHandler handler) {
    g_handler = handler;
    prepare_thread_for_crashes();
    ::SetUnhandledExceptionFilter(on_exception);
    std::signal(SIGABRT, on_abort);
}

void prepare_thread_for_crashes() {
    // The call takes a pointer and writes the previous guarantee back through it, so it gets a
    // local copy of the constant.
    ULONG size = kStackGuarantee;
    ::SetThreadStackGuarantee(&size);
}

// `out` must have room for `max` pointers; the result is how many were filled in. No frames are
// skipped, so the innermost ones belong to the capture itself.
int stack_frames(void** out, int max) {
    return static_cast<int>(::RtlCaptureStackBackTrace(0, static_cast<DWORD>(max), out, nullptr));
}

// Writes one line per frame, such as "  0: 0x7ff600001234 (app.exe+0x1234)" for a module loaded at
// 0x7ff600000000. The offset stays comparable between runs although the load address changes. A
// frame outside any module keeps just its address, and the last line has no newline.
std::string stack_frames_text(void* const* frames, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (i > 0) out += "\n";
        char addr[24];
        std::snprintf(addr, sizeof addr, "0x%llx", static_cast<unsigned long long>(pc));
        out += "  " + std::to_string(i) + ": " + addr;
        HMODULE module = nullptr;
        // The module is looked up by an address inside it, and its reference count is left alone,
        // so there is nothing to release afterwards.
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(frames[i]), &module)) {
            wchar_t name[MAX_PATH];
            const DWORD n = ::GetModuleFileNameW(module, name, MAX_PATH);
            std::wstring_view file(name, n);
            if (auto slash = file.find_last_of(L"\\/"); slash != std::wstring_view::npos) file.remove_prefix(slash + 1);
            char offset[24];
            std::snprintf(offset, sizeof offset, "+0x%llx",
                          static_cast<unsigned long long>(pc - reinterpret_cast<std::uintptr_t>(module)));
            out += " (" + win::from_wide(file) + offset + ")";
        }
    }
    return out;
}

// A module handle is the address where the image is mapped, so the headers are read straight from
// memory. The range is half-open: `end` is the first address past the image.
ImageRange own_image_range() {
    ImageRange r;
    const auto* base = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
    if (base == nullptr) return r;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    r.base = r.begin = reinterpret_cast<std::uintptr_t>(base);
    r.end = r.begin + nt->OptionalHeader.SizeOfImage;
    return r;
}

long current_thread_id() { return static_cast<long>(::GetCurrentThreadId()); }

std::uint64_t crash_clock_seconds() {
    FILETIME ft;
    ::GetSystemTimeAsFileTime(&ft);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ull; // 1970 in 100 ns ticks since 1601
    // 25,000,000 ticks past the 1970 mark give 2 seconds; a clock set before 1970 gives 0 rather
    // than wrapping around.
    return ticks < kUnixEpoch ? 0 : (ticks - kUnixEpoch) / 10000000ull;
}

void append_crash_record(const NativeChar* dir, const NativeChar* file, const char* data, std::size_t len) {
    // The folder and its parents; failures are left to the open that follows.
    wchar_t path[4096];
    const std::size_t n = std::wcslen(dir);
    // A folder path that does not fit with its terminator skips the creation step, and the open
    // below is still tried.
    if (n < sizeof path / sizeof path[0]) {
        std::wmemcpy(path, dir, n + 1);
        // Cuts the path at each separator in turn and also at the final terminator: "C:\a\b" tries
        // "C:", "C:\a" and "C:\a\b". Parents come first because CreateDirectoryW makes one level
        // only.
        for (std::size_t i = 1; i <= n; ++i) {
            if (!is_separator(path[i]) && path[i] != L'\0') continue;
            const wchar_t keep = path[i];
            path[i] = L'\0';
            ::CreateDirectoryW(path, nullptr);
            path[i] = keep;
        }
    }
    // Append access only; the entry itself, not what a link points to. Only a file on a disk that
    // is no link is written.
    win::Handle h(::CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid() || ::GetFileType(h.get()) != FILE_TYPE_DISK) return;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return;
    DWORD written = 0;
    ::WriteFile(h.get(), data, static_cast<DWORD>(len), &written, nullptr);
}

} // namespace vyre::platform
