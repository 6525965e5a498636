// A small program the Windows tests start:
//   echo ARGS...     writes each argument as the C runtime parsed it, each followed by a NUL
//   exit N           ends with exit code N
//   sleep MS         sleeps, then ends with 0
//   until FILE       waits until FILE exists (two minutes at most), then ends with 0
//   where NAME       writes the working folder, a newline and the value of the variable NAME
//   outerr           writes "out" to standard output and "err" to standard error, ends with 3
//   priority         writes its priority class in decimal
//   /...             (started as an installer) writes its arguments, each followed by a newline,
//                    to the file named by VYRE_HELPER_ARGS_FILE
#include <windows.h>

#include <cwchar>
#include <string>

namespace {
std::string utf8(const wchar_t* w) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

void put(DWORD which, const std::string& s) {
    DWORD done = 0;
    ::WriteFile(::GetStdHandle(which), s.data(), static_cast<DWORD>(s.size()), &done, nullptr);
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    const std::wstring mode = argv[1];
    if (!mode.empty() && mode[0] == L'/') {
        wchar_t file[4096];
        if (::GetEnvironmentVariableW(L"VYRE_HELPER_ARGS_FILE", file, 4096) == 0) return 102;
        std::string text;
        for (int i = 1; i < argc; ++i) text += utf8(argv[i]) + "\n";
        HANDLE h = ::CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 103;
        DWORD done = 0;
        ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
        ::CloseHandle(h);
        return 0;
    }
    if (mode == L"echo") {
        std::string out;
        for (int i = 2; i < argc; ++i) {
            out += utf8(argv[i]);
            out.push_back('\0');
        }
        put(STD_OUTPUT_HANDLE, out);
        return 0;
    }
    if (mode == L"exit" && argc > 2) return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    if (mode == L"sleep" && argc > 2) {
        ::Sleep(static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10)));
        return 0;
    }
    if (mode == L"until" && argc > 2) {
        for (int i = 0; i < 12000 && ::GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(10);
        return 0;
    }
    if (mode == L"where" && argc > 2) {
        wchar_t cwd[4096];
        ::GetCurrentDirectoryW(4096, cwd);
        wchar_t value[4096] = L"<unset>";
        ::GetEnvironmentVariableW(argv[2], value, 4096);
        put(STD_OUTPUT_HANDLE, utf8(cwd) + "\n" + utf8(value));
        return 0;
    }
    if (mode == L"outerr") {
        put(STD_OUTPUT_HANDLE, "out");
        put(STD_ERROR_HANDLE, "err");
        return 3;
    }
    if (mode == L"priority") {
        put(STD_OUTPUT_HANDLE, std::to_string(::GetPriorityClass(::GetCurrentProcess())));
        return 0;
    }
    return 101;
}
