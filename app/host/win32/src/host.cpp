#include "host.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <cstdio>

#include "app/host/bridge_script.hpp"
#include "app/host/embedded.hpp"
#include "app/host/page_serving.hpp"
#include "app/host/permissions.hpp"
#include "app/host/thumbnails.hpp"
#include "app/host/trace.hpp"
#include "app/version.hpp"
#include "drop_target.hpp"
#include "runtime_message.hpp"
#include "text.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/shell.hpp"

namespace app::host {

using namespace wv2;

namespace {

constexpr const wchar_t* kWindowClass = L"VyreRidiradAduvodeWindow";
constexpr const wchar_t* kDispatchClass = L"VyreRidiradAduvodeDispatch";
constexpr const wchar_t* kTitle = L"Vyre Ridirad Aduvode";
constexpr UINT kRunQueued = WM_APP + 1;
constexpr COLORREF kBackground = RGB(10, 11, 14);
// The window's size (in the page's pixels) and the least it may be made.
constexpr int kWidth = 1440, kHeight = 900, kMinWidth = 1100, kMinHeight = 700;

int scaled(int logical, UINT dpi) { return ::MulDiv(logical, static_cast<int>(dpi ? dpi : 96), 96); }

// The sizing frame the system keeps at the left, right and bottom edge.
int frame_width(UINT dpi) {
    return ::GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + ::GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}
int frame_height(UINT dpi) {
    return ::GetSystemMetricsForDpi(SM_CYSIZEFRAME, dpi) + ::GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}

// The program's own icon (resource 32512 of its file) at the given size, else the logo of the
// embedded front end; none when both are missing.
HICON logo_icon(int size) {
    if (auto* icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                                     size, size, LR_DEFAULTCOLOR)))
        return icon;
    auto png = lookup_file(embedded_assets(), "/favicon.png");
    if (!png) return nullptr;
    return ::CreateIconFromResourceEx(reinterpret_cast<PBYTE>(png->data()), static_cast<DWORD>(png->size()), TRUE,
                                      0x00030000, size, size, LR_DEFAULTCOLOR);
}

// The path of "<origin>/<path>?query": "/<path>", or "/" when it has none.
std::string_view path_of(std::string_view uri) {
    const size_t start = uri.find("://");
    if (start == std::string_view::npos) return {};
    const size_t slash = uri.find('/', start + 3);
    if (slash == std::string_view::npos) return "/";
    return uri.substr(slash);
}

bool has_origin(std::string_view uri, std::string_view origin) {
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

const char* reason_of(int status) {
    switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Internal Server Error";
    }
}

} // namespace

bool is_win_app_uri(std::string_view uri) { return has_origin(uri, kWinPageOrigin); }

Host::Host(Runtime runtime) : runtime_(std::move(runtime)) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW dispatch{};
    dispatch.cbSize = sizeof dispatch;
    dispatch.lpfnWndProc = dispatch_proc;
    dispatch.hInstance = instance;
    dispatch.lpszClassName = kDispatchClass;
    ::RegisterClassExW(&dispatch);
    queue_->window =
        ::CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, queue_.get());

    icon_big_ = logo_icon(::GetSystemMetrics(SM_CXICON) > 0 ? ::GetSystemMetrics(SM_CXICON) : 32);
    icon_small_ = logo_icon(::GetSystemMetrics(SM_CXSMICON) > 0 ? ::GetSystemMetrics(SM_CXSMICON) : 16);
    notifier_.set_owner(queue_->window, icon_small_);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = main_proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The colour shows from the first frame, before the web view draws anything.
    wc.hbrBackground = ::CreateSolidBrush(kBackground);
    wc.hIcon = icon_big_;
    wc.hIconSm = icon_small_;
    wc.lpszClassName = kWindowClass;
    ::RegisterClassExW(&wc);
}

Host::~Host() {
    {
        std::lock_guard lock(queue_->mu);
        queue_->accepting = false;
    }
    if (hwnd_) ::DestroyWindow(hwnd_);
    bridge_.reset();
    core_.reset();
    notifier_.remove();
    if (queue_->window) ::DestroyWindow(queue_->window);
    if (icon_big_) ::DestroyIcon(icon_big_);
    if (icon_small_) ::DestroyIcon(icon_small_);
}

// ---- The main thread's queue --------------------------------------------------------------------

void Host::post(std::function<void()> fn) {
    std::lock_guard lock(queue_->mu);
    if (!queue_->accepting || !queue_->window) return;
    const bool wake = queue_->items.empty();
    queue_->items.push_back(std::move(fn));
    if (wake) ::PostMessageW(queue_->window, kRunQueued, 0, 0);
}

bool Host::is_main_thread() const { return ::GetCurrentThreadId() == main_thread_; }

LRESULT CALLBACK Host::dispatch_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    } else if (msg == kRunQueued) {
        auto* queue = reinterpret_cast<Queue*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        std::deque<std::function<void()>> items;
        {
            std::lock_guard lock(queue->mu);
            items.swap(queue->items);
        }
        for (auto& fn : items) {
            if (!queue->accepting) break;
            fn();
        }
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Start and end ----------------------------------------------------------------------------------

void Host::start(const MakeWindowCore& make) {
    core_ = make(HostServices{*this, *this, scope_});
    bridge_ = std::make_unique<PageBridge>(
        core_->commands(), *this,
        PageBridge::Page{[this](const std::string& js) { run_script(js); },
                         [this](const std::string& name, const Json& args, AnswerFn done) {
                             plugin_call(name, args, std::move(done));
                         }});
    // Events the core pushes once the program is ending are dropped, on the window's thread as on
    // any other: the web view they would reach is going or gone.
    core_->commands().set_event_sink([this, queue = queue_](std::string_view event, const Json& payload) {
        if (!queue->accepting) return;
        if (is_main_thread()) {
            emit_to_page(event, payload);
            return;
        }
        post([this, e = std::string(event), p = payload] { emit_to_page(e, p); });
    });
    // The start-up step runs once the loop turns, before any window exists.
    post([this] {
        trace("setup-start " + std::to_string(unix_micros()));
        core_->setup();
        trace("setup-end " + std::to_string(unix_micros()));
    });
}

int Host::run() {
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return msg.message == WM_QUIT ? static_cast<int>(msg.wParam) : exit_code_;
}

void Host::shutdown() {
    if (core_) core_->on_exit();
    {
        std::lock_guard lock(queue_->mu);
        queue_->accepting = false;
    }
    bridge_.reset();
}

void Host::on_second_instance() {
    trace("second start");
    if (!core_ || core_->session_running()) return;
    show_main_window();
    if (!hwnd_) return;
    if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(hwnd_);
}

void Host::runtime_failed(const std::string& detail) {
    std::fprintf(stderr, "error while building the application: %s\n", detail.c_str());
    tell_runtime_trouble(hwnd_, RuntimeTrouble::Failed, detail);
    // No window the player could use: the program ends rather than run on unseen.
    exit_code_ = 101;
    failed_ = true;
    // The window goes the usual way: its web view closed, its drop targets taken back.
    if (hwnd_) ::DestroyWindow(hwnd_);
    ::PostQuitMessage(101);
}

// ---- Window operations ----------------------------------------------------------------------------

bool Host::open_with_system(const std::string& target) {
    auto opened = vyre::platform::open_with_system(target);
    if (!opened) std::fprintf(stderr, "could not open %s: %s\n", target.c_str(), opened.error().c_str());
    return opened.has_value();
}

void Host::allow_asset_dir(const std::string& dir) { scope_.allow_dir(std::filesystem::path(wide(dir))); }

void Host::set_fullscreen(bool on) {
    if (!is_main_thread()) {
        post([this, on] { set_fullscreen(on); });
        return;
    }
    fullscreen_ = on;
    if (hwnd_) apply_fullscreen(on);
}

void Host::close_main_window() {
    if (!is_main_thread()) {
        post([this] { close_main_window(); });
        return;
    }
    if (hwnd_) ::DestroyWindow(hwnd_);
}

void Host::recreate_main_window() {
    if (!is_main_thread()) {
        post([this] { recreate_main_window(); });
        return;
    }
    show_main_window();
}

void Host::show_main_window() {
    if (hwnd_) return;
    fullscreen_ = core_ && core_->start_fullscreen();
    fullscreen_applied_ = false;
    HWND hwnd = ::CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, kTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, kWidth, kHeight, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), this);
    if (!hwnd) return; // no window: the program runs on without one
    hwnd_ = hwnd;
    main_window_open_ = true;
    if (icon_big_) ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_big_));
    if (icon_small_) ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));

    // 1440 x 900 of the page's pixels on the monitor the window opens on, centred in its work
    // area (and no larger than that area).
    const UINT dpi = ::GetDpiForWindow(hwnd);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT work = mi.rcWork;
    const int width = std::min<int>(scaled(kWidth, dpi) + 2 * frame_width(dpi), work.right - work.left);
    const int height = std::min<int>(scaled(kHeight, dpi) + frame_height(dpi), work.bottom - work.top);
    ::SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - width) / 2,
                   work.top + (work.bottom - work.top - height) / 2, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (fullscreen_) apply_fullscreen(true);
    ::ShowWindow(hwnd, SW_SHOW);
    ::SetForegroundWindow(hwnd);
    create_web_view(hwnd);
}

void Host::apply_fullscreen(bool on) {
    if (on == fullscreen_applied_) return;
    const LONG_PTR style = ::GetWindowLongPtrW(hwnd_, GWL_STYLE);
    if (on) {
        // Borderless over the whole monitor the window is on; the placement comes back after.
        saved_placement_.length = sizeof saved_placement_;
        ::GetWindowPlacement(hwnd_, &saved_placement_);
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        ::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi);
        fullscreen_applied_ = true;
        ::SetWindowLongPtrW(hwnd_, GWL_STYLE, (style & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
        ::SetWindowPos(hwnd_, HWND_TOP, mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right - mi.rcMonitor.left,
                       mi.rcMonitor.bottom - mi.rcMonitor.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
        fullscreen_applied_ = false;
        ::SetWindowLongPtrW(hwnd_, GWL_STYLE, (style & ~WS_POPUP) | WS_OVERLAPPEDWINDOW);
        ::SetWindowPlacement(hwnd_, &saved_placement_);
        ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    place_web_view();
}

// A strip along the top edge that resizes the window (the system frame keeps the other edges); none
// while maximized or in full screen.
int Host::top_band() const {
    if (!hwnd_ || fullscreen_applied_ || ::IsZoomed(hwnd_)) return 0;
    return scaled(5, ::GetDpiForWindow(hwnd_));
}

void Host::place_web_view() {
    if (!controller_ || !hwnd_) return;
    RECT r;
    ::GetClientRect(hwnd_, &r);
    r.top = std::min<LONG>(r.bottom, r.top + top_band());
    controller_->put_Bounds(r);
}

// ---- The main window's messages ---------------------------------------------------------------------

LRESULT CALLBACK Host::main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* host = static_cast<Host*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
    }
    auto* host = reinterpret_cast<Host*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!host) return ::DefWindowProcW(hwnd, msg, wp, lp);
    return host->on_message(hwnd, msg, wp, lp);
}

LRESULT Host::on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_NCCALCSIZE:
        if (wp) {
            // No caption: the client area reaches the top edge. The system keeps its sizing frame
            // at the other edges (invisible on current Windows), which gives resizing and snapping.
            auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
            if (fullscreen_applied_) return 0;
            const LONG top = p->rgrc[0].top;
            ::DefWindowProcW(hwnd, msg, wp, lp);
            // Maximized, the window reaches past the monitor by its frame: that part stays off screen.
            p->rgrc[0].top = top + (::IsZoomed(hwnd) ? frame_height(::GetDpiForWindow(hwnd)) : 0);
            return 0;
        }
        break;
    case WM_NCHITTEST: {
        const LRESULT hit = ::DefWindowProcW(hwnd, msg, wp, lp);
        const int band = top_band();
        if (hit != HTCLIENT || band == 0) return hit;
        POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ::ScreenToClient(hwnd, &p);
        if (p.y >= band) return hit;
        RECT r;
        ::GetClientRect(hwnd, &r);
        if (p.x < 2 * band) return HTTOPLEFT;
        if (p.x >= r.right - 2 * band) return HTTOPRIGHT;
        return HTTOP;
    }
    case WM_GETMINMAXINFO: {
        const UINT dpi = ::GetDpiForWindow(hwnd);
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize.x = scaled(kMinWidth, dpi) + 2 * frame_width(dpi);
        info->ptMinTrackSize.y = scaled(kMinHeight, dpi) + frame_height(dpi);
        return 0;
    }
    case WM_DPICHANGED: {
        const auto* r = reinterpret_cast<const RECT*>(lp);
        ::SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (controller_) {
            // Minimized, the web view rests.
            controller_->put_IsVisible(wp != SIZE_MINIMIZED);
            if (wp != SIZE_MINIMIZED) place_web_view();
        }
        break;
    case WM_MOVE:
    case WM_MOVING:
        if (controller_) controller_->NotifyParentWindowPositionChanged();
        break;
    case WM_SETFOCUS:
        // The keys go to the page.
        if (controller_) controller_->MoveFocus(kMoveFocusProgrammatic);
        return 0;
    case WM_DESTROY:
        if (hwnd == hwnd_) on_window_destroyed();
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void Host::on_window_destroyed() {
    for (HWND w : drop_windows_)
        if (::IsWindow(w)) ::RevokeDragDrop(w);
    drop_windows_.clear();
    if (drop_target_) {
        drop_target_->detach();
        drop_target_->Release();
        drop_target_ = nullptr;
    }
    // The web view is let go before it is closed: nothing that runs meanwhile reaches it.
    auto controller = std::move(controller_);
    web_.reset();
    hwnd_ = nullptr;
    main_window_open_ = false;
    if (controller) controller->Close();
    if (bridge_) bridge_->on_new_page();
    // The last window is gone: the program ends, unless a drive keeps it alive without a window (a
    // runtime that failed has ended it already).
    if (failed_ || (core_ && core_->session_running())) return;
    ::PostQuitMessage(0);
}

// ---- The web view ---------------------------------------------------------------------------------

void Host::with_environment(std::function<void()> then) {
    if (env_) {
        then();
        return;
    }
    env_waiting_.push_back(std::move(then));
    if (env_pending_) return;
    env_pending_ = true;
    // The browser's own data (the page's local storage among it) lives in the local application
    // data folder.
    std::filesystem::path data = vyre::platform::local_app_data_dir().value_or(std::filesystem::temp_directory_path());
    data = data / std::string(kIdentifier) / "EBWebView";
    const HRESULT started = start_environment(runtime_, data, [this](HRESULT result, ICoreWebView2Environment* env) {
        env_pending_ = false;
        if (FAILED(result) || !env) {
            runtime_failed("the WebView2 runtime could not create its environment: " +
                           vyre::platform::os_error_text(static_cast<int>(result)));
            return;
        }
        env_ = ComPtr<ICoreWebView2Environment>(env);
        auto waiting = std::move(env_waiting_);
        env_waiting_.clear();
        for (auto& fn : waiting) fn();
    });
    if (FAILED(started)) {
        env_pending_ = false;
        runtime_failed("the WebView2 runtime would not start: " + vyre::platform::os_error_text(static_cast<int>(started)));
    }
}

void Host::create_web_view(HWND for_window) {
    with_environment([this, for_window] {
        if (for_window != hwnd_) return; // that window is gone already
        auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [this, for_window](HRESULT result, ICoreWebView2Controller* controller) {
                if (for_window != hwnd_) {
                    // The window closed meanwhile (a drive started): this web view is not needed.
                    if (controller) controller->Close();
                    return S_OK;
                }
                if (FAILED(result) || !controller) {
                    runtime_failed("the WebView2 runtime could not make a web view: " +
                                   vyre::platform::os_error_text(static_cast<int>(result)));
                    return S_OK;
                }
                controller_ = ComPtr<ICoreWebView2Controller>(controller);
                configure_web_view();
                return S_OK;
            });
        const HRESULT hr = env_->CreateCoreWebView2Controller(for_window, done.get());
        if (FAILED(hr))
            runtime_failed("the WebView2 runtime could not make a web view: " +
                           vyre::platform::os_error_text(static_cast<int>(hr)));
    });
}

void Host::configure_web_view() {
    if (FAILED(controller_->get_CoreWebView2(web_.put())) || !web_) {
        runtime_failed("the WebView2 runtime gave no web view");
        return;
    }
    if (auto c2 = controller_.as<ICoreWebView2Controller2>()) c2->put_DefaultBackgroundColor(Color{255, 10, 11, 14});
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(web_->get_Settings(settings.put())) && settings) {
        // A page of the application, not a browser: no status bar, no developer tools, no
        // objects of the host, and the page's own zoom rather than the browser's keys and wheel.
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        if (auto s3 = settings.as<ICoreWebView2Settings3>()) s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    place_web_view();
    controller_->put_IsVisible(TRUE);

    EventToken token{};
    web_->AddWebResourceRequestedFilter((wide(kWinPageOrigin) + L"/*").c_str(), kWebResourceAll);
    web_->AddWebResourceRequestedFilter((wide(kWinAssetOrigin) + L"/*").c_str(), kWebResourceAll);
    web_->add_WebResourceRequested(make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                       [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                           on_resource(args);
                                           return S_OK;
                                       })
                                       .get(),
                                   &token);
    web_->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                // Only the page of the application's own origin may reach the core.
                CoText source, message;
                if (FAILED(args->get_Source(source.put())) || !is_win_app_uri(utf8(source.str()))) return S_OK;
                if (FAILED(args->TryGetWebMessageAsString(message.put()))) return S_OK;
                if (bridge_) bridge_->on_message(utf8(message.str()));
                return S_OK;
            })
            .get(),
        &token);
    web_->add_NavigationStarting(make_handler<ICoreWebView2NavigationStartingEventHandler>(
                                     [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                         CoText uri;
                                         args->get_Uri(uri.put());
                                         const std::string url = utf8(uri.str());
                                         if (is_win_app_uri(url)) {
                                             // A new page: its subscriptions and pending calls are gone.
                                             if (bridge_) bridge_->on_new_page();
                                             return S_OK;
                                         }
                                         // The window shows only the application; links open in the browser.
                                         args->put_Cancel(TRUE);
                                         if (opener_url_allowed(url)) open_with_system(url);
                                         return S_OK;
                                     })
                                     .get(),
                                 &token);
    web_->add_NewWindowRequested(make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                     [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                         CoText uri;
                                         args->get_Uri(uri.put());
                                         args->put_Handled(TRUE); // never a second window
                                         const std::string url = utf8(uri.str());
                                         if (opener_url_allowed(url)) open_with_system(url);
                                         return S_OK;
                                     })
                                     .get(),
                                 &token);
    web_->add_NavigationCompleted(make_handler<ICoreWebView2NavigationCompletedEventHandler>(
                                      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
                                          // The runtime's windows exist by now; dropped files are ours.
                                          attach_drop_targets();
                                          return S_OK;
                                      })
                                      .get(),
                                  &token);
    attach_drop_targets();

    // The bridge is in every document before the page's own scripts; the page is asked for once
    // the runtime has taken it.
    ComPtr<ICoreWebView2> web = web_;
    const std::wstring script = wide(bridge_script());
    web_->AddScriptToExecuteOnDocumentCreated(
        script.c_str(), make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                            [this, web](HRESULT, LPCWSTR) {
                                if (web.get() != web_.get()) return S_OK; // the window closed meanwhile
                                web_->Navigate(kWinPageUrl);
                                trace("page-requested " + std::to_string(unix_micros()));
                                return S_OK;
                            })
                            .get());
}

void Host::respond(ICoreWebView2WebResourceRequestedEventArgs* args, int status, const std::string& type,
                   const std::string& body, const std::string* csp, bool cross_origin) {
    auto stream = ComPtr<IStream>::adopt(
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    std::string headers = "Content-Type: " + type + "\r\nCache-Control: no-store";
    if (csp) headers += "\r\nContent-Security-Policy: " + *csp;
    if (cross_origin) headers += std::string("\r\nAccess-Control-Allow-Origin: ") + kWinPageOrigin;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(env_->CreateWebResourceResponse(stream.get(), status, wide(reason_of(status)).c_str(),
                                                  wide(headers).c_str(), response.put())))
        args->put_Response(response.get());
}

void Host::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoText uri;
    if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(uri.put()))) return;
    const std::string url = utf8(uri.str());
    if (is_win_app_uri(url)) {
        // The page and its files, from the embedded front end.
        PageResponse r = serve_page(embedded_assets(), path_of(url));
        respond(args, r.status, r.content_type, r.body, r.csp ? &*r.csp : nullptr, false);
        return;
    }
    if (!has_origin(url, kWinAssetOrigin)) return;
    // A local image of the asset scope: the absolute path, percent-encoded, after the origin; a
    // query's "width" asks for the card-size picture.
    std::string_view path = path_of(url);
    const size_t query = path.find('?');
    const int width = query == std::string_view::npos ? 0 : width_from_query(path.substr(query + 1));
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.empty()) path.remove_prefix(1);
    AssetResponse r = serve_asset(scope_, std::filesystem::path(wide(percent_decode(path))), width);
    respond(args, r.status, r.content_type, r.body, nullptr, true);
}

void Host::attach_drop_targets() {
    if (!hwnd_) return;
    if (!drop_target_)
        drop_target_ = new DropTarget(hwnd_, [this](std::string_view event, const Json& payload) { emit_to_page(event, payload); });
    // The window itself, and each window the runtime made inside it, in place of the runtime's own
    // target (a window of another process refuses, and is left as it is).
    auto take = [this](HWND w) {
        ::RevokeDragDrop(w);
        if (SUCCEEDED(::RegisterDragDrop(w, drop_target_)) &&
            std::find(drop_windows_.begin(), drop_windows_.end(), w) == drop_windows_.end())
            drop_windows_.push_back(w);
    };
    take(hwnd_);
    ::EnumChildWindows(
        hwnd_,
        [](HWND child, LPARAM take_fn) -> BOOL {
            (*reinterpret_cast<decltype(take)*>(take_fn))(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&take));
}

void Host::run_script(const std::string& js) {
    if (!web_) return;
    web_->ExecuteScript(wide(js).c_str(), nullptr);
}

void Host::emit_to_page(std::string_view event, const Json& payload) {
    if (bridge_) bridge_->emit(event, payload);
}

} // namespace app::host
