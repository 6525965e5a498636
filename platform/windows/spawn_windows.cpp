#include "vyre/platform/spawn.hpp"

#include "vyre/platform/fs.hpp"
#include "win_internal.hpp"
#include "win_text.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace vyre::platform {
namespace fs = std::filesystem;

namespace {

// The exit code of a child ended by kill().
constexpr UINT kKilledExitCode = 1;

// The handles of started children, by id: a child's exit code stays readable through its handle
// until it is waited for or let go.
std::mutex g_children_mutex;
std::map<Pid, HANDLE>& children() {
    static std::map<Pid, HANDLE> m;
    return m;
}

HANDLE take_child(Pid pid) {
    std::lock_guard lock(g_children_mutex);
    auto it = children().find(pid);
    if (it == children().end()) return nullptr;
    HANDLE h = it->second;
    children().erase(it);
    return h;
}

HANDLE peek_child(Pid pid) {
    std::lock_guard lock(g_children_mutex);
    auto it = children().find(pid);
    return it == children().end() ? nullptr : it->second;
}

// While the program runs at idle priority: the class it had before, else 0. Children start at that
// class, never at idle.
std::atomic<DWORD> g_idle_from{0};
std::mutex g_priority_mutex;

bool iequals_w(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The inherited environment with `env` set on top (names compare ignoring case, as Windows does),
// as a block of NUL-terminated "name=value" entries ending in an empty one.
std::wstring build_env_block(const SpawnOptions& o) {
    std::vector<std::pair<std::wstring, std::wstring>> set;
    for (const auto& [k, v] : o.env) set.emplace_back(win::to_wide_nul(k), win::to_wide_nul(v));
    std::vector<std::pair<std::wstring, std::wstring>> entries; // name, whole entry
    if (wchar_t* env = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = env; *e != L'\0'; e += std::wcslen(e) + 1) {
            std::wstring_view kv(e);
            // Entries such as "=C:=C:\games" start with '=': their name runs to the second one.
            const auto eq = kv.find(L'=', 1);
            const std::wstring_view key = kv.substr(0, eq);
            bool replaced = false;
            for (const auto& s : set) replaced = replaced || iequals_w(s.first, key);
            if (!replaced) entries.emplace_back(std::wstring(key), std::wstring(kv));
        }
        ::FreeEnvironmentStringsW(env);
    }
    for (const auto& [k, v] : set) entries.emplace_back(k, k + L"=" + v);
    // The system expects the block sorted by name, ignoring case.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return ::CompareStringOrdinal(a.first.data(), static_cast<int>(a.first.size()), b.first.data(),
                                      static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& e : entries) {
        block += e.second;
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// The program to start: a path as given, a bare name looked up like the system does (".exe"
// added when the name has no extension).
std::expected<std::wstring, DWORD> find_program(const fs::path& exe) {
    const std::wstring w = exe.wstring();
    if (w.find_first_of(L"\\/:") != std::wstring::npos) return w;
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::SearchPathW(nullptr, w.c_str(), L".exe", static_cast<DWORD>(buf.size()), buf.data(), nullptr);
        if (n == 0) return std::unexpected(::GetLastError());
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n);
    }
}

struct Started {
    HANDLE process;
    Pid pid;
};

// Starts the program; with `std_handles` its standard input, output and error are those three
// handles (inheritable) and no other handle is inherited.
std::expected<Started, std::string> do_spawn(const SpawnOptions& o, const HANDLE* std_handles) {
    auto program = find_program(o.exe);
    if (!program) return std::unexpected(os_error_text(static_cast<int>(program.error())));
    std::vector<std::string> argv;
    argv.push_back(win::from_wide(*program));
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    std::wstring cmdline = win::to_wide_nul(win::command_line(argv));
    std::wstring env = build_env_block(o);
    std::wstring cwd = o.cwd ? o.cwd->wstring() : std::wstring();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    std::vector<char> attr_buf;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    if (o.no_window) flags |= CREATE_NO_WINDOW;
    BOOL inherit = FALSE;
    if (std_handles != nullptr) {
        si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = std_handles[0];
        si.StartupInfo.hStdOutput = std_handles[1];
        si.StartupInfo.hStdError = std_handles[2];
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attr_buf.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
        if (::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
            ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, const_cast<HANDLE*>(std_handles),
                                        3 * sizeof(HANDLE), nullptr, nullptr)) {
            si.lpAttributeList = list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
        inherit = TRUE;
    }
    std::unique_lock lock(g_priority_mutex);
    // While the program idles, the child gets the class from before instead of inheriting idle.
    if (DWORD from = g_idle_from.load(); from != 0) flags |= from;
    PROCESS_INFORMATION pi{};
    const BOOL ok = ::CreateProcessW(program->c_str(), cmdline.data(), nullptr, nullptr, inherit, flags, env.data(),
                                     o.cwd ? cwd.c_str() : nullptr, &si.StartupInfo, &pi);
    const DWORD err = ::GetLastError();
    lock.unlock();
    if (si.lpAttributeList != nullptr) ::DeleteProcThreadAttributeList(si.lpAttributeList);
    if (!ok) return std::unexpected(os_error_text(static_cast<int>(err)));
    ::CloseHandle(pi.hThread);
    return Started{pi.hProcess, static_cast<Pid>(pi.dwProcessId)};
}

std::expected<int, std::string> wait_handle(HANDLE h) {
    if (::WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0)
        return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    DWORD code = 0;
    if (!::GetExitCodeProcess(h, &code)) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    return static_cast<int>(code);
}

void read_all(HANDLE h, std::string& sink) {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

} // namespace

namespace win {

// The quoting the C runtime's argument parser undoes: an argument with a space, tab, newline or
// quote (or an empty one) is put in quotes; backslashes are doubled only before a quote and before
// the closing quote.
std::string quote_argument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

std::string command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line.push_back(' ');
        // The program's own name ends at the next quote and never holds one: plain quotes only.
        if (i == 0)
            line += "\"" + argv[0] + "\"";
        else
            line += quote_argument(argv[i]);
    }
    return line;
}

} // namespace win

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        release();
        pid_ = std::exchange(o.pid_, 0);
        exit_code_ = std::exchange(o.exit_code_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

namespace {

// The child's handle with the rights asked for: the one kept since its start, else one opened by
// its id (a child made from a bare id). Invalid when it cannot be had.
struct ChildHandle {
    HANDLE h = nullptr;
    win::Handle opened;
};

ChildHandle child_handle(Pid pid, DWORD rights) {
    ChildHandle c;
    c.h = peek_child(pid);
    if (c.h == nullptr) {
        c.opened = win::Handle(::OpenProcess(rights, FALSE, pid));
        c.h = c.opened.get();
    }
    return c;
}

BOOL CALLBACK close_window_of(HWND window, LPARAM data) {
    auto* want = reinterpret_cast<std::pair<DWORD, bool>*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == want->first && ::PostMessageW(window, WM_CLOSE, 0, 0)) want->second = true;
    return TRUE;
}

} // namespace

std::expected<bool, std::string> ChildProcess::has_exited() {
    if (exit_code_) return true;
    if (pid_ == 0) return std::unexpected(std::string("no process"));
    ChildHandle c = child_handle(pid_, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (c.h == nullptr) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    const DWORD r = ::WaitForSingleObject(c.h, 0);
    if (r == WAIT_TIMEOUT) return false;
    if (r != WAIT_OBJECT_0) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    DWORD code = 0;
    if (!::GetExitCodeProcess(c.h, &code)) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    exit_code_ = static_cast<int>(code);
    // The code is kept here: the handle is no longer needed.
    if (HANDLE kept = take_child(pid_)) ::CloseHandle(kept);
    return true;
}

bool ChildProcess::terminate() {
    if (pid_ == 0 || exit_code_) return false;
    if (auto ended = has_exited(); !ended || *ended) return false;
    // A program with windows is asked to close them, as the user would; one without a window
    // cannot be asked and is ended.
    std::pair<DWORD, bool> want{pid_, false};
    ::EnumWindows(close_window_of, reinterpret_cast<LPARAM>(&want));
    return want.second || kill();
}

bool ChildProcess::kill() {
    if (pid_ == 0 || exit_code_) return false;
    ChildHandle c = child_handle(pid_, PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (c.h == nullptr || ::WaitForSingleObject(c.h, 0) == WAIT_OBJECT_0) return false;
    return ::TerminateProcess(c.h, kKilledExitCode);
}

std::expected<int, std::string> ChildProcess::wait() {
    if (exit_code_) {
        pid_ = 0;
        return *std::exchange(exit_code_, std::nullopt);
    }
    if (pid_ == 0) return std::unexpected(std::string("no process"));
    const Pid pid = std::exchange(pid_, 0);
    HANDLE h = take_child(pid);
    // A child made from a bare id (not started here) is opened by its id.
    if (h == nullptr) h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    win::Handle guard(h);
    return wait_handle(h);
}

bool ChildProcess::set_high_priority() {
    if (pid_ == 0) return false;
    if (HANDLE h = peek_child(pid_)) return ::SetPriorityClass(h, HIGH_PRIORITY_CLASS);
    win::Handle opened(::OpenProcess(PROCESS_SET_INFORMATION, FALSE, pid_));
    return opened.valid() && ::SetPriorityClass(opened.get(), HIGH_PRIORITY_CLASS);
}

void ChildProcess::release() {
    exit_code_.reset();
    if (pid_ == 0) return;
    if (HANDLE h = take_child(std::exchange(pid_, 0))) ::CloseHandle(h);
}

std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options) {
    auto started = do_spawn(options, nullptr);
    if (!started) return std::unexpected(started.error());
    {
        std::lock_guard lock(g_children_mutex);
        children()[started->pid] = started->process;
    }
    return ChildProcess(started->pid);
}

std::expected<ProcessOutput, std::string> run_process_capture(const SpawnOptions& options) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
    if (!::CreatePipe(&out_r, &out_w, &sa, 0)) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    win::Handle out_read(out_r), out_write(out_w);
    if (!::CreatePipe(&err_r, &err_w, &sa, 0)) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    win::Handle err_read(err_r), err_write(err_w);
    win::Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    const HANDLE std_handles[3] = {nul.get(), out_w, err_w};
    auto started = do_spawn(options, std_handles);
    if (!started) return std::unexpected(started.error());
    win::Handle process(started->process);
    // Our copies of the write ends go, so that the reads end when the child (and whatever it
    // handed the pipes to) is done.
    out_write.reset();
    err_write.reset();
    nul.reset();
    ProcessOutput result;
    std::thread err_reader([&] { read_all(err_read.get(), result.err); });
    read_all(out_read.get(), result.out);
    err_reader.join();
    auto code = wait_handle(process.get());
    if (!code) return std::unexpected(code.error());
    result.exit_code = *code;
    return result;
}

int own_priority_class() { return static_cast<int>(::GetPriorityClass(::GetCurrentProcess())); }

int set_own_priority_idle() {
    std::lock_guard lock(g_priority_mutex);
    const DWORD before = ::GetPriorityClass(::GetCurrentProcess());
    // Every class but realtime may be set again without a privilege.
    if (before == 0 || before == IDLE_PRIORITY_CLASS || g_idle_from.load() != 0) return 0;
    if (!::SetPriorityClass(::GetCurrentProcess(), IDLE_PRIORITY_CLASS)) return 0;
    g_idle_from.store(before);
    return static_cast<int>(before);
}

bool restore_own_priority(int priority_class) {
    if (priority_class == 0) return true;
    std::lock_guard lock(g_priority_mutex);
    const bool ok = ::SetPriorityClass(::GetCurrentProcess(), static_cast<DWORD>(priority_class));
    g_idle_from.store(0);
    return ok;
}

} // namespace vyre::platform
