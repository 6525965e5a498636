#pragma once
// What the stand-in runtime offers the tests besides the runtime's own interfaces. The stand-in
// lives in a library of the runtime's name that the window loads itself; a test reaches these
// functions through that loaded library. Each runs on the thread that created the environment (the
// window's thread), whichever thread calls it, and waits for it there.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>
#include <string>

extern "C" {
// Counts and entries of what the stand-in recorded; an entry is copied into `out` (at most `cap`
// characters with the final NUL) and its full length is answered, -1 when there is no such entry.
// Logs: "navigate" (addresses the window navigated to), "script" (scripts it ran in the page),
// "document-script" (scripts it added to every new document), "filter" (web resource filters),
// "setting" ("<name>=<0|1>" for each setting the window changed), "open" (the environment's
// creation: "user-data=<folder>", "target=<version>", "runtime-type=<n>").
typedef int(__cdecl* StandinCount)(const wchar_t* log);
typedef int(__cdecl* StandinEntry)(const wchar_t* log, int index, wchar_t* out, int cap);
// A message the page at `source` posts as a string; 1 when a handler received it.
typedef int(__cdecl* StandinPostMessage)(const wchar_t* source, const wchar_t* message);
// The page requests `uri`. Answers the status (0 when no filter matched or nobody answered), and
// copies the headers ("Name: value" lines joined by CRLF) and the body.
typedef int(__cdecl* StandinRequest)(const wchar_t* uri, wchar_t* headers, int headers_cap, char* body, int body_cap,
                                     int* body_len);
// The page starts a navigation to `uri` (a link it follows): 1 when the window cancelled it.
typedef int(__cdecl* StandinNavigate)(const wchar_t* uri);
// The page asks for a new window for `uri`: 1 when the window handled it itself.
typedef int(__cdecl* StandinNewWindow)(const wchar_t* uri);
// The look: the default background colour as 0xAARRGGBB (0 when never set), the web view's
// bounds, and how many controllers are open.
typedef unsigned(__cdecl* StandinBackground)();
typedef int(__cdecl* StandinBounds)(RECT* out);
typedef int(__cdecl* StandinOpenControllers)();
// The web view's window (a child of the main window, where the runtime has its own).
typedef HWND(__cdecl* StandinViewWindow)();
}

namespace standin {

// The stand-in loaded by the window; throws when it is not loaded (yet).
class StandIn {
public:
    StandIn() {
        module_ = ::GetModuleHandleW(L"EmbeddedBrowserWebView.dll");
        if (!module_) throw std::runtime_error("the stand-in runtime is not loaded");
    }
    static bool loaded() { return ::GetModuleHandleW(L"EmbeddedBrowserWebView.dll") != nullptr; }

    int count(const wchar_t* log) const { return fn<StandinCount>("standin_count")(log); }
    std::wstring entry(const wchar_t* log, int index) const {
        auto get = fn<StandinEntry>("standin_entry");
        const int n = get(log, index, nullptr, 0);
        if (n < 0) return {};
        std::wstring out(static_cast<size_t>(n) + 1, L'\0');
        get(log, index, out.data(), n + 1);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    std::wstring last(const wchar_t* log) const {
        const int n = count(log);
        return n > 0 ? entry(log, n - 1) : std::wstring();
    }
    bool post_message(const std::wstring& source, const std::wstring& message) const {
        return fn<StandinPostMessage>("standin_post_message")(source.c_str(), message.c_str()) != 0;
    }
    struct Response {
        int status = 0;
        std::wstring headers;
        std::string body;
        // The value of one header (names compared without case), empty when absent.
        std::wstring header(const std::wstring& name) const {
            size_t at = 0;
            while (at < headers.size()) {
                size_t end = headers.find(L"\r\n", at);
                if (end == std::wstring::npos) end = headers.size();
                const std::wstring line = headers.substr(at, end - at);
                const size_t colon = line.find(L':');
                if (colon != std::wstring::npos && ::CompareStringOrdinal(line.c_str(), static_cast<int>(colon), name.c_str(),
                                                                          static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
                    size_t v = colon + 1;
                    while (v < line.size() && line[v] == L' ') ++v;
                    return line.substr(v);
                }
                at = end + 2;
            }
            return {};
        }
    };
    Response request(const std::wstring& uri) const {
        Response r;
        std::wstring headers(64 * 1024, L'\0');
        std::string body(32 * 1024 * 1024, '\0');
        int len = 0;
        r.status = fn<StandinRequest>("standin_request")(uri.c_str(), headers.data(), static_cast<int>(headers.size()),
                                                          body.data(), static_cast<int>(body.size()), &len);
        headers.resize(std::wcslen(headers.c_str()));
        body.resize(static_cast<size_t>(len));
        r.headers = std::move(headers);
        r.body = std::move(body);
        return r;
    }
    bool navigate(const std::wstring& uri) const { return fn<StandinNavigate>("standin_navigate")(uri.c_str()) != 0; }
    bool new_window(const std::wstring& uri) const { return fn<StandinNewWindow>("standin_new_window")(uri.c_str()) != 0; }
    unsigned background() const { return fn<StandinBackground>("standin_background")(); }
    RECT bounds() const {
        RECT r{};
        fn<StandinBounds>("standin_bounds")(&r);
        return r;
    }
    int open_controllers() const { return fn<StandinOpenControllers>("standin_open_controllers")(); }
    HWND view_window() const { return fn<StandinViewWindow>("standin_view_window")(); }

private:
    template <class F> F fn(const char* name) const {
        auto p = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
        if (!p) throw std::runtime_error(std::string("the stand-in runtime lacks ") + name);
        return p;
    }
    HMODULE module_ = nullptr;
};

} // namespace standin
