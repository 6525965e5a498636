// A stand-in for the WebView2 runtime, for the window's tests: a library of the runtime's name
// with its environment entry point, implementing the declared interfaces just far enough to drive
// the window end to end. It draws no page and runs no script: it records what the window asks of
// it (navigations, scripts, settings, the look), and the tests make it act as the page would (post
// web messages, request resources, follow links) through the functions of standin_api.hpp.
//
// It keeps the runtime's habits that the window must cope with: every creation and completion
// answers later, through the window's own message loop, never inside the call; a creation without
// a target browser version in its options is refused; a closed controller refuses further calls.
// VYRE_STANDIN_FAIL=environment (or =controller) makes that creation fail; =webview gives a
// controller that has no web view to hand out.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ole2.h>

#include "com.hpp"
#include "standin_api.hpp"
#include "webview2.hpp"

using namespace app::host::wv2;

namespace {

// Works out to 0x8007139F. The controller and the web view give this same answer once shut() has
// run, so a call made too late can be told from other failures.
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// ---- The window's thread ---------------------------------------------------------------------

constexpr UINT kRunPosted = WM_APP + 1;
// The two messages differ in who owns the function behind lp: a posted one belongs to the
// dispatcher, a sent one stays with the sender, which is blocked until the call returns.
constexpr UINT kRunSent = WM_APP + 2;
// Target of both later() and on_ui(). It stays null until the first environment is created, and
// on_ui() reads that as "nothing to ask yet".
HWND g_dispatcher = nullptr;
// The thread that owns g_dispatcher; the two are set together in make_dispatcher(), and on_ui()
// compares against it to choose between a direct call and a sent message.
DWORD g_ui_thread = 0;

// Runs the closures that later() and on_ui() pass through lp. It runs on the thread that created
// the dispatcher, whichever thread sent or posted the message.
LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunPosted) {
        // Takes over the function allocated in later(), so it is freed after the call, even if the
        // call throws.
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
        (*fn)();
        return 0;
    }
    // This closure lives on the stack of the waiting on_ui() call, so it is run in place and must
    // not be deleted here.
    if (msg == kRunSent) {
        (*reinterpret_cast<std::function<void()>*>(lp))();
        return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// The dispatcher lives on the thread that creates an environment; a window of another thread (a
// later test's) gets a dispatcher of its own.
void make_dispatcher() {
    // The thread id alone would not do: Windows destroys a thread's windows when it ends and may
    // give its id to a later thread. IsWindow catches the stale handle left in that case.
    if (g_dispatcher && g_ui_thread == ::GetCurrentThreadId() && ::IsWindow(g_dispatcher)) return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = dispatcher_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    // From the second dispatcher on, registering fails because the class name is taken. That does
    // no harm, since the creation below needs only that the class exists.
    wc.lpszClassName = L"VyreStandinDispatcher";
    ::RegisterClassW(&wc);
    // A child of HWND_MESSAGE is a message-only window: it is never shown and gets no broadcasts,
    // but it takes posted and sent messages, which is all the dispatcher needs.
    g_dispatcher = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    g_ui_thread = ::GetCurrentThreadId();
}

// Runs `fn` later on the window's thread, as the runtime answers.
void later(std::function<void()> fn) {
    ::PostMessageW(g_dispatcher, kRunPosted, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

// Runs `fn` on the window's thread now and waits for it.
template <class F> auto on_ui(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    // Before the first environment there is no thread to ask, so the answer is the zero value of
    // the result type: 0 for a count, null for a window handle.
    if (!g_dispatcher) return R{};
    // Already on the window's thread, so the function runs directly, without a message to itself.
    if (::GetCurrentThreadId() == g_ui_thread) return fn();
    // The result is created first and assigned from the closure, so `fn` must return a value whose
    // type has a default.
    R result{};
    // Capturing by reference works only because SendMessageW does not return before the closure
    // has run. The window's thread must be handling messages, or the caller waits here.
    std::function<void()> call = [&] { result = fn(); };
    ::SendMessageW(g_dispatcher, kRunSent, 0, reinterpret_cast<LPARAM>(&call));
    return result;
}

// ---- What the stand-in records ---------------------------------------------------------------

std::map<std::wstring, std::vector<std::wstring>> g_logs;
// A log comes into being with its first entry. There is no lock: the test functions read through
// on_ui(), so the recording calls must come from the window's thread too.
void note(const wchar_t* log, std::wstring entry) { g_logs[log].push_back(std::move(entry)); }

// ---- A COM object -----------------------------------------------------------------------------

template <class Primary, class... More> class Object : public Primary, public More... {
public:
    // On success the caller receives a counted reference it must release; on an unknown id it
    // receives null and E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // COM identity requires the same IUnknown pointer from every query on an object. With
        // several bases the plain conversion would be ambiguous, so the first interface is always
        // the one used.
        if (::IsEqualIID(riid, IID_IUnknown)) *out = static_cast<Primary*>(this);
        find<Primary, More...>(riid, out);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        // The virtual destructor below makes this delete run the derived class's own, which
        // Controller relies on to close itself when its last reference goes.
        if (left == 0) delete this;
        return left;
    }
    virtual ~Object() = default;

private:
    // Tries the listed interfaces in order and stops at the first match; a pointer already set for
    // IUnknown passes through untouched. The static_cast matters because each further base sits at
    // its own address within the object.
    template <class I, class... Rest> void find(REFIID riid, void** out) {
        if (!*out && ::IsEqualIID(riid, I::iid)) *out = static_cast<I*>(this);
        if constexpr (sizeof...(Rest) > 0) find<Rest...>(riid, out);
    }
    // An object is born holding one reference, its creator's. make() hands that one to a ComPtr,
    // so nothing calls AddRef for it.
    std::atomic<ULONG> refs_{1};
};

// The way to create objects here: adopt() matches the count of one that a new object starts with.
// Counting it again would leave the object alive for good.
template <class T, class... A> ComPtr<T> make(A&&... a) { return ComPtr<T>::adopt(new T(std::forward<A>(a)...)); }

// Placeholders of a runtime interface: slots the window never calls.
#define STANDIN_UNUSED(name) \
    HRESULT STDMETHODCALLTYPE name() override { return E_NOTIMPL; }

// ---- Settings ---------------------------------------------------------------------------------

class Settings final : public Object<ICoreWebView2Settings3> {
public:
    // Unlike the other settings, which are only recorded, this one has an effect: WebView::post()
    // delivers nothing while it is false.
    bool web_messages = true;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // Every older form of the settings is the same object.
        if (out && (::IsEqualIID(riid, ICoreWebView2Settings::iid) || ::IsEqualIID(riid, ICoreWebView2Settings2::iid))) {
            *out = static_cast<ICoreWebView2Settings3*>(this);
            // This path skips Object::QueryInterface, so it has to add the caller's reference
            // itself.
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, out);
    }
    // Keeps the value for post() as well as recording it.
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
        web_messages = v != FALSE;
        return set(L"IsWebMessageEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set(L"IsStatusBarEnabled", v); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set(L"AreDevToolsEnabled", v); }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return set(L"AreHostObjectsAllowed", v); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set(L"IsZoomControlEnabled", v); }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
        return set(L"AreBrowserAcceleratorKeysEnabled", v);
    }
    STANDIN_UNUSED(unused_get_IsScriptEnabled)
    STANDIN_UNUSED(unused_put_IsScriptEnabled)
    STANDIN_UNUSED(unused_get_IsWebMessageEnabled)
    STANDIN_UNUSED(unused_get_AreDefaultScriptDialogsEnabled)
    STANDIN_UNUSED(unused_put_AreDefaultScriptDialogsEnabled)
    STANDIN_UNUSED(unused_get_IsStatusBarEnabled)
    STANDIN_UNUSED(unused_get_AreDevToolsEnabled)
    STANDIN_UNUSED(unused_get_AreDefaultContextMenusEnabled)
    STANDIN_UNUSED(unused_put_AreDefaultContextMenusEnabled)
    STANDIN_UNUSED(unused_get_AreHostObjectsAllowed)
    STANDIN_UNUSED(unused_get_IsZoomControlEnabled)
    STANDIN_UNUSED(unused_get_IsBuiltInErrorPageEnabled)
    STANDIN_UNUSED(unused_put_IsBuiltInErrorPageEnabled)
    STANDIN_UNUSED(unused_get_UserAgent)
    STANDIN_UNUSED(unused_put_UserAgent)
    STANDIN_UNUSED(unused_get_AreBrowserAcceleratorKeysEnabled)

private:
    // Records name and value as one entry: put_AreDevToolsEnabled(FALSE) adds
    // "AreDevToolsEnabled=0" to the "setting" log. Setting a value twice adds two entries, so the
    // log also keeps the order of the calls.
    HRESULT set(const wchar_t* name, BOOL v) {
        note(L"setting", std::wstring(name) + (v ? L"=1" : L"=0"));
        return S_OK;
    }
};

// ---- Requests and responses ---------------------------------------------------------------------

class Response final : public Object<ICoreWebView2WebResourceResponse> {
public:
    // These fields are filled by Environment::CreateWebResourceResponse and read directly by the
    // web view and the test functions, which is why the COM getters below can stay unimplemented.
    int status = 0;
    std::wstring reason, headers;
    std::string body;
    STANDIN_UNUSED(unused_get_Content)
    STANDIN_UNUSED(unused_put_Content)
    STANDIN_UNUSED(unused_get_Headers)
    STANDIN_UNUSED(unused_get_StatusCode)
    STANDIN_UNUSED(unused_put_StatusCode)
    STANDIN_UNUSED(unused_get_ReasonPhrase)
    STANDIN_UNUSED(unused_put_ReasonPhrase)
};

// Carries only the address. The window reaches it through RequestedArgs::get_Request while its
// handler runs.
class Request final : public Object<ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_text(uri_);
        return S_OK;
    }
    STANDIN_UNUSED(unused_put_Uri)
    STANDIN_UNUSED(unused_get_Method)
    STANDIN_UNUSED(unused_put_Method)
    STANDIN_UNUSED(unused_get_Content)
    STANDIN_UNUSED(unused_put_Content)
    STANDIN_UNUSED(unused_get_Headers)

private:
    std::wstring uri_;
};

// Lives for one round of handlers: WebView::request() builds it, passes it to each of them, then
// looks at `response`.
class RequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit RequestedArgs(std::wstring uri) : request_(make<Request>(std::move(uri))) {}
    // Stays empty unless a handler calls put_Response, and empty means that the window left the
    // request unanswered. If several handlers answer, the last one wins.
    ComPtr<ICoreWebView2WebResourceResponse> response;
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        *out = request_.get();
        // The caller gets a reference of its own; request_ keeps the object for as long as these
        // arguments live.
        request_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
        response = ComPtr<ICoreWebView2WebResourceResponse>(r);
        return S_OK;
    }
    STANDIN_UNUSED(unused_get_Response)
    STANDIN_UNUSED(unused_GetDeferral)
    STANDIN_UNUSED(unused_get_ResourceContext)

private:
    ComPtr<Request> request_;
};

// Both texts come straight from the test. The source need not be the address of the page loaded,
// so a test can post as any origin and see what the window does with it.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring message) : source_(std::move(source)), message_(std::move(message)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = co_text(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        *out = co_text(message_);
        return S_OK;
    }
    STANDIN_UNUSED(unused_get_WebMessageAsJson)

private:
    std::wstring source_, message_;
};

class StartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit StartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
    // Read by WebView::load() only after every handler has run, so a later handler can still
    // overturn an earlier one's choice.
    bool cancel = false;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
        cancel = c != FALSE;
        return S_OK;
    }
    STANDIN_UNUSED(unused_get_IsUserInitiated)
    STANDIN_UNUSED(unused_get_IsRedirected)
    STANDIN_UNUSED(unused_get_RequestHeaders)
    STANDIN_UNUSED(unused_get_Cancel)
    STANDIN_UNUSED(unused_get_NavigationId)

private:
    std::wstring uri_;
};

// Tells the window how a navigation ended; load() sets it to true only for a response with status
// 200.
class CompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
public:
    explicit CompletedArgs(bool ok) : ok_(ok) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
        *out = ok_;
        return S_OK;
    }
    STANDIN_UNUSED(unused_get_WebErrorStatus)
    STANDIN_UNUSED(unused_get_NavigationId)

private:
    bool ok_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    // Remains false when no handler speaks up, and standin_new_window() then reports 0.
    bool handled = false;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_text(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
        handled = h != FALSE;
        return S_OK;
    }
    STANDIN_UNUSED(unused_put_NewWindow)
    STANDIN_UNUSED(unused_get_NewWindow)
    STANDIN_UNUSED(unused_get_Handled)
    STANDIN_UNUSED(unused_get_IsUserInitiated)
    STANDIN_UNUSED(unused_GetDeferral)
    STANDIN_UNUSED(unused_get_WindowFeatures)

private:
    std::wstring uri_;
};

// "http://host/*" matches every address below that host.
bool matches(const std::wstring& pattern, const std::wstring& uri) {
    if (!pattern.empty() && pattern.back() == L'*') return uri.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return uri == pattern;
}

// Declared ahead because Controller::get_CoreWebView2 needs it before its definition.
bool failing(const wchar_t* what);

// ---- The web view --------------------------------------------------------------------------------

template <class H> struct Handlers {
    // Handlers are called in the order they were added. None is ever removed, since the remove_
    // methods are unused slots.
    std::vector<ComPtr<H>> list;
    HRESULT add(H* h, EventToken* token) {
        list.emplace_back(h);
        // Tokens count from 1: the first handler gets 1, the second 2. With no removal the list
        // only grows, so a token is never given out twice.
        if (token) token->value = static_cast<std::int64_t>(list.size());
        return S_OK;
    }
};

// Events run inside the call that raises them: request(), load(), post() and new_window() call
// each handler in turn and then read the answer from the arguments object. That is why they must
// run on the window's thread, from a posted closure or through on_ui().
class WebView final : public Object<ICoreWebView2> {
public:
    // Set by Controller::shut() and checked by both objects. It lives here because the web view
    // can outlive its controller when somebody still holds a reference to it.
    bool closed = false;
    ComPtr<Settings> settings = make<Settings>();
    Handlers<ICoreWebView2NavigationStartingEventHandler> starting;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> requested;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows;
    // Addresses the window has asked to answer for. They accumulate over the life of the view, and
    // request() consults them before calling any handler.
    std::vector<std::wstring> filters;
    std::wstring document; // the address of the page shown

    // Hands out the same settings object each time, so what the window sets through one pointer is
    // what post() sees.
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        if (closed) return kClosed;
        *out = settings.get();
        settings->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (closed) return kClosed;
        // Recorded at once, while the load itself waits for the message loop: a test can find the
        // entry before any navigation event has fired.
        note(L"navigate", uri);
        // Keeps the view alive until the posted closure runs. The address is copied into the
        // closure for the same reason, as the caller's string may be gone by then.
        ComPtr<WebView> self(this);
        later([self, u = std::wstring(uri)] { self->load(u); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventToken* t) override {
        return closed ? kClosed : starting.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h, EventToken* t) override {
        return closed ? kClosed : completed.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        if (closed) return kClosed;
        // The script's text goes into its own log, apart from the "script" log of ExecuteScript,
        // so a test can tell the two kinds apart.
        note(L"document-script", script);
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> h(handler);
        // The handler is optional, hence the check. Every script is given the same id, "1", which
        // does no harm as the call to remove one is not implemented.
        later([h] {
            if (h) h->Invoke(S_OK, L"1");
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (closed) return kClosed;
        note(L"script", script);
        ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> h(handler);
        // Answers the JSON text for a script without a result, whatever the script was.
        later([h] {
            if (h) h->Invoke(S_OK, L"null");
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, EventToken* t) override {
        return closed ? kClosed : messages.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h, EventToken* t) override {
        return closed ? kClosed : new_windows.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h, EventToken* t) override {
        return closed ? kClosed : requested.add(h, t);
    }
    // The resource context is ignored: a filter matches on the address alone.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext) override {
        if (closed) return kClosed;
        note(L"filter", uri);
        filters.emplace_back(uri);
        return S_OK;
    }

    // The page asks for `uri`: the window's handlers answer when a filter covers it.
    ComPtr<Response> request(const std::wstring& uri) {
        // With no filters at all none_of is true, so nothing is asked. An address without a
        // filter, an unanswered request and a closed view all look the same to the caller: an
        // empty pointer.
        if (closed || std::none_of(filters.begin(), filters.end(), [&](const auto& f) { return matches(f, uri); }))
            return {};
        // The arguments are held here while the handlers run, and the response they set is read
        // back once all have returned.
        auto args = make<RequestedArgs>(uri);
        for (const auto& h : requested.list) h->Invoke(this, args.get());
        if (!args->response) return {};
        // The downcast holds because responses are made by Environment::CreateWebResourceResponse,
        // which creates a Response. An object of another class passed to put_Response would break
        // it.
        return ComPtr<Response>(static_cast<Response*>(args->response.get()));
    }
    // A navigation: asked of the window first; then the document is requested and shown.
    bool load(const std::wstring& uri) {
        // Navigate() only posts its load, so the controller may have been closed in the meantime;
        // the events must not reach the window then.
        if (closed) return false;
        auto args = make<StartingArgs>(uri);
        for (const auto& h : starting.list) h->Invoke(this, args.get());
        // A cancelled navigation ends here: `document` keeps its old address, no request is made
        // and no completion event follows.
        if (args->cancel) return false;
        // The document goes through the same filters and handlers as any other resource of the
        // page.
        auto response = request(uri);
        document = uri;
        // A missing response or any status but 200, such as 404, completes as a failure. The load
        // still returns true, because false is kept for a navigation that did not take place.
        auto done = make<CompletedArgs>(response && response->status == 200);
        for (const auto& h : completed.list) h->Invoke(this, done.get());
        return true;
    }
    bool post(const std::wstring& source, const std::wstring& message) {
        // False tells the test that nobody received the message: the view is closed, web messages
        // are switched off, or no handler is listening.
        if (closed || !settings->web_messages || messages.list.empty()) return false;
        auto args = make<MessageArgs>(source, message);
        for (const auto& h : messages.list) h->Invoke(this, args.get());
        return true;
    }
    // Only asks the window; nothing is opened or loaded here, whatever the answer.
    bool new_window(const std::wstring& uri) {
        auto args = make<NewWindowArgs>(uri);
        for (const auto& h : new_windows.list) h->Invoke(this, args.get());
        return args->handled;
    }

    STANDIN_UNUSED(unused_get_Source)
    STANDIN_UNUSED(unused_NavigateToString)
    STANDIN_UNUSED(unused_remove_NavigationStarting)
    STANDIN_UNUSED(unused_add_ContentLoading)
    STANDIN_UNUSED(unused_remove_ContentLoading)
    STANDIN_UNUSED(unused_add_SourceChanged)
    STANDIN_UNUSED(unused_remove_SourceChanged)
    STANDIN_UNUSED(unused_add_HistoryChanged)
    STANDIN_UNUSED(unused_remove_HistoryChanged)
    STANDIN_UNUSED(unused_remove_NavigationCompleted)
    STANDIN_UNUSED(unused_add_FrameNavigationStarting)
    STANDIN_UNUSED(unused_remove_FrameNavigationStarting)
    STANDIN_UNUSED(unused_add_FrameNavigationCompleted)
    STANDIN_UNUSED(unused_remove_FrameNavigationCompleted)
    STANDIN_UNUSED(unused_add_ScriptDialogOpening)
    STANDIN_UNUSED(unused_remove_ScriptDialogOpening)
    STANDIN_UNUSED(unused_add_PermissionRequested)
    STANDIN_UNUSED(unused_remove_PermissionRequested)
    STANDIN_UNUSED(unused_add_ProcessFailed)
    STANDIN_UNUSED(unused_remove_ProcessFailed)
    STANDIN_UNUSED(unused_RemoveScriptToExecuteOnDocumentCreated)
    STANDIN_UNUSED(unused_CapturePreview)
    STANDIN_UNUSED(unused_Reload)
    STANDIN_UNUSED(unused_PostWebMessageAsJson)
    STANDIN_UNUSED(unused_PostWebMessageAsString)
    STANDIN_UNUSED(unused_remove_WebMessageReceived)
    STANDIN_UNUSED(unused_CallDevToolsProtocolMethod)
    STANDIN_UNUSED(unused_get_BrowserProcessId)
    STANDIN_UNUSED(unused_get_CanGoBack)
    STANDIN_UNUSED(unused_get_CanGoForward)
    STANDIN_UNUSED(unused_GoBack)
    STANDIN_UNUSED(unused_GoForward)
    STANDIN_UNUSED(unused_GetDevToolsProtocolEventReceiver)
    STANDIN_UNUSED(unused_Stop)
    STANDIN_UNUSED(unused_remove_NewWindowRequested)
    STANDIN_UNUSED(unused_add_DocumentTitleChanged)
    STANDIN_UNUSED(unused_remove_DocumentTitleChanged)
    STANDIN_UNUSED(unused_get_DocumentTitle)
    STANDIN_UNUSED(unused_AddHostObjectToScript)
    STANDIN_UNUSED(unused_RemoveHostObjectFromScript)
    STANDIN_UNUSED(unused_OpenDevToolsWindow)
    STANDIN_UNUSED(unused_add_ContainsFullScreenElementChanged)
    STANDIN_UNUSED(unused_remove_ContainsFullScreenElementChanged)
    STANDIN_UNUSED(unused_get_ContainsFullScreenElement)
    STANDIN_UNUSED(unused_remove_WebResourceRequested)
    STANDIN_UNUSED(unused_RemoveWebResourceRequestedFilter)
    STANDIN_UNUSED(unused_add_WindowCloseRequested)
    STANDIN_UNUSED(unused_remove_WindowCloseRequested)
};

// ---- The controller and its window -----------------------------------------------------------

// The page's drop target, as the runtime registers one on its window: the window replaces it with
// its own to receive dropped files.
class PageDropTarget final : public IDropTarget {
public:
    // This class has its own IUnknown methods because Object looks for an `iid` member in each
    // interface, while the system's IDropTarget is identified by the separate constant
    // IID_IDropTarget.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDropTarget)) {
            *out = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Accepts any drag as a copy, without looking at the data.
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        // An entry in this log means that the drop reached the page's target and not one the
        // window registered in its place.
        note(L"page-drop", L"dropped");
        *effect = DROPEFFECT_COPY;
        return S_OK;
    }

private:
    // The first reference belongs to the Controller, which gives it up in shut(). OLE takes one of
    // its own while the target is registered.
    std::atomic<ULONG> refs_{1};
};

class Controller;
// Plain pointers, without references. They stay valid because shut() takes a controller out of the
// list, and the destructor calls shut() before the memory goes.
std::vector<Controller*> g_controllers; // open ones

// One colour for all view windows, as view_proc keeps no state per window; the last controller to
// set a background decides it.
COLORREF g_paint = RGB(255, 255, 255);

LRESULT CALLBACK view_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // The window class has no background brush, so the default handling would leave the area
    // unpainted.
    if (msg == WM_ERASEBKGND) {
        RECT r;
        ::GetClientRect(hwnd, &r);
        // Made for each erase, so a changed g_paint shows at the next repaint.
        HBRUSH b = ::CreateSolidBrush(g_paint);
        ::FillRect(reinterpret_cast<HDC>(wp), &r, b);
        ::DeleteObject(b);
        // Nonzero tells Windows that the background has been erased and needs no further work.
        return 1;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Owns the child window, the page's drop target and a reference to the web view. All of them end
// in shut(), reached through Close() or through the last Release().
class Controller final : public Object<ICoreWebView2Controller2> {
public:
    explicit Controller(HWND parent) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = view_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VyreStandinWebView";
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        ::RegisterClassW(&wc);
        // Created visible but with no size; it covers nothing until put_Bounds places it. As a
        // child it is destroyed along with the parent, which shut() has to allow for.
        view = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                                 nullptr, wc.hInstance, nullptr);
        // Registering a drop target works only on a thread where OLE has been initialised, so the
        // window must call OleInitialize before it asks for a controller.
        drop_target = new PageDropTarget;
        ::RegisterDragDrop(view, drop_target);
        // Being last in the list makes this the controller the test functions act on, until a
        // newer one opens or this one closes.
        g_controllers.push_back(this);
    }
    // Releasing a controller without calling Close() closes it as well. After a Close() this does
    // nothing.
    ~Controller() override { shut(); }

    HWND view = nullptr;
    // The last rectangle the window asked for, all zeros before the first; standin_bounds() reads
    // it back.
    RECT bounds{};
    unsigned background = 0;
    // Created before the constructor's body runs and never replaced, so the methods can test
    // web->closed without checking for null.
    ComPtr<WebView> web = make<WebView>();
    IDropTarget* drop_target = nullptr;

    // Object knows only the id of the newer interface, ICoreWebView2Controller2. A query for the
    // base interface is answered here with the same object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out && ::IsEqualIID(riid, ICoreWebView2Controller::iid)) {
            *out = static_cast<ICoreWebView2Controller2*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, out);
    }
    // SW_SHOWNA shows the view without activating it, so the focus stays where it was.
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        if (web->closed) return kClosed;
        ::ShowWindow(view, visible ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    // The rectangle holds edges, while MoveWindow takes a size: {10, 20, 810, 620} becomes a view
    // of 800 by 600 at (10, 20).
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        if (web->closed) return kClosed;
        bounds = r;
        ::MoveWindow(view, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override { return web->closed ? kClosed : S_OK; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return web->closed ? kClosed : S_OK; }
    // The first call succeeds; any further one finds the view closed and gets kClosed.
    HRESULT STDMETHODCALLTYPE Close() override {
        if (web->closed) return kClosed;
        shut();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        if (web->closed) return kClosed;
        // The controller itself has been created by now, so the window meets this failure one step
        // later than a failed creation.
        if (failing(L"webview")) return E_FAIL;
        *out = web.get();
        web->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
        if (web->closed) return kClosed;
        // Packed as ARGB: alpha 255 with 16, 32, 48 gives 0xFF102030. The casts come before the
        // shifts so that an alpha of 128 or more does not run into the sign bit of an int.
        background = unsigned(c.a) << 24 | unsigned(c.r) << 16 | unsigned(c.g) << 8 | unsigned(c.b);
        // A COLORREF has no alpha, so the view is painted opaque; only `background` keeps the full
        // value.
        g_paint = RGB(c.r, c.g, c.b);
        ::InvalidateRect(view, nullptr, TRUE);
        return S_OK;
    }
    STANDIN_UNUSED(unused_get_IsVisible)
    STANDIN_UNUSED(unused_get_Bounds)
    STANDIN_UNUSED(unused_get_ZoomFactor)
    STANDIN_UNUSED(unused_put_ZoomFactor)
    STANDIN_UNUSED(unused_add_ZoomFactorChanged)
    STANDIN_UNUSED(unused_remove_ZoomFactorChanged)
    STANDIN_UNUSED(unused_SetBoundsAndZoomFactor)
    STANDIN_UNUSED(unused_add_MoveFocusRequested)
    STANDIN_UNUSED(unused_remove_MoveFocusRequested)
    STANDIN_UNUSED(unused_add_GotFocus)
    STANDIN_UNUSED(unused_remove_GotFocus)
    STANDIN_UNUSED(unused_add_LostFocus)
    STANDIN_UNUSED(unused_remove_LostFocus)
    STANDIN_UNUSED(unused_add_AcceleratorKeyPressed)
    STANDIN_UNUSED(unused_remove_AcceleratorKeyPressed)
    STANDIN_UNUSED(unused_get_ParentWindow)
    STANDIN_UNUSED(unused_put_ParentWindow)
    STANDIN_UNUSED(unused_get_DefaultBackgroundColor)

private:
    // The single way to close, shared by Close() and the destructor; the first check makes a
    // second run harmless.
    void shut() {
        if (web->closed) return;
        // Set before the window is torn down, so that calls arriving during the teardown, and
        // loads still waiting in the message queue, are refused.
        web->closed = true;
        g_controllers.erase(std::remove(g_controllers.begin(), g_controllers.end(), this), g_controllers.end());
        // The view may already be gone with its parent. Otherwise the drop target is revoked
        // first, as that needs a window which still exists.
        if (::IsWindow(view)) {
            ::RevokeDragDrop(view);
            ::DestroyWindow(view);
        }
        // Gives up the reference held since `new`. The one OLE took is its own to release.
        if (drop_target) drop_target->Release();
        drop_target = nullptr;
    }
};

// The newest controller still open, or null when there is none; the test functions check for that.
Controller* current() { return g_controllers.empty() ? nullptr : g_controllers.back(); }

// Reads the environment at every call, so a test can change the failure between two steps. With
// the variable unset the buffer stays empty and matches none of the words asked for.
bool failing(const wchar_t* what) {
    wchar_t value[64] = {};
    ::GetEnvironmentVariableW(L"VYRE_STANDIN_FAIL", value, 64);
    return std::wstring(value) == what;
}

class Environment final : public Object<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // An invalid parent is refused at once and the handler is never called; later failures go
        // through the handler.
        if (!::IsWindow(parent)) return E_INVALIDARG;
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> h(handler);
        later([h, parent] {
            // Checked again because the parent may have been destroyed while the message was
            // waiting.
            if (failing(L"controller") || !::IsWindow(parent)) {
                h->Invoke(E_FAIL, nullptr);
                return;
            }
            // This reference lasts only for the callback. A handler that wants to keep the
            // controller must add its own, or the controller closes as soon as the closure ends.
            auto c = make<Controller>(parent);
            h->Invoke(S_OK, c.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        auto r = make<Response>();
        r->status = status;
        r->reason = reason ? reason : L"";
        r->headers = headers ? headers : L"";
        // Without a stream the body stays empty. Otherwise the stream is drained from its current
        // position in pieces of up to 64 KiB, until a read fails or brings no bytes. The body is
        // copied, so nothing holds on to the stream afterwards.
        if (content) {
            char buf[65536];
            ULONG got = 0;
            while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) r->body.append(buf, got);
        }
        *out = r.get();
        // The local pointer drops its reference on return, so the caller needs one of its own.
        r->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
        *out = co_text(L"120.0.0.0 stand-in");
        return S_OK;
    }
    STANDIN_UNUSED(unused_add_NewBrowserVersionAvailable)
    STANDIN_UNUSED(unused_remove_NewBrowserVersionAvailable)
};

// Reads one text option through the getter passed in. `present` tells an option that was never set
// from one set to an empty text, which the returned string alone could not.
std::wstring option_text(ICoreWebView2EnvironmentOptions* options, HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*),
                         bool* present) {
    LPWSTR value = nullptr;
    *present = false;
    // No options, a failing getter and a null value all count as not set.
    if (!options || FAILED((options->*get)(&value)) || !value) return {};
    *present = true;
    // Copied first, because the getter's buffer is freed on the next line.
    std::wstring out(value);
    ::CoTaskMemFree(value);
    return out;
}

// Returns the full length even when the text is cut. With a cap of 4, "abcdef" is written as "abc"
// and a zero, and 6 is returned. A null buffer or a cap of 0 writes nothing and only asks for the
// length.
int copy_out(const std::wstring& text, wchar_t* out, int cap) {
    if (out && cap > 0) {
        const size_t n = std::min(text.size(), static_cast<size_t>(cap - 1));
        std::copy(text.data(), text.data() + n, out);
        out[n] = 0;
    }
    return static_cast<int>(text.size());
}

} // namespace

// ---- The runtime's entry point ---------------------------------------------------------------------

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL reuse, int runtime_type, LPCWSTR user_data_folder, IUnknown* options_unknown,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // The one error returned directly, since without a handler there is nobody to answer later.
    // Other failures return S_OK here and reach the handler as its result.
    if (!handler) return E_POINTER;
    // Must come before later(), which posts to the dispatcher.
    make_dispatcher();
    // A new environment starts with a clean record.
    g_logs.clear();
    note(L"open", std::wstring(L"reuse=") + (reuse ? L"1" : L"0"));
    note(L"open", L"runtime-type=" + std::to_wstring(runtime_type));
    note(L"open", std::wstring(L"user-data=") + (user_data_folder ? user_data_folder : L""));
    ComPtr<ICoreWebView2EnvironmentOptions> options;
    // Passing no options is allowed. An object that does not offer the options interface leaves
    // `options` empty and is treated the same way.
    if (options_unknown)
        options_unknown->QueryInterface(ICoreWebView2EnvironmentOptions::iid, reinterpret_cast<void**>(options.put()));
    // Decides the result below. A failure asked for by the test comes first, then options that
    // lack a target; a call without options succeeds.
    bool has_target = false;
    const std::wstring target =
        option_text(options.get(), &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion, &has_target);
    note(L"open", L"target=" + target);
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> h(handler);
    // The runtime refuses options without a target version.
    const HRESULT result = failing(L"environment") ? E_FAIL : options && !has_target ? E_INVALIDARG : S_OK;
    // The result is fixed at the time of the call and captured by value, as this function has
    // returned before the closure runs.
    later([h, result] {
        if (FAILED(result)) {
            h->Invoke(result, nullptr);
            return;
        }
        // As with the controller, the handler must take a reference if it wants the environment to
        // outlive the callback.
        auto env = make<Environment>();
        h->Invoke(S_OK, env.get());
    });
    return S_OK;
}

// ---- The tests' side ---------------------------------------------------------------------------------

extern "C" __declspec(dllexport) int __cdecl standin_count(const wchar_t* log) {
    // Asking for an unknown log creates it empty, so the answer is 0.
    return on_ui([&] { return static_cast<int>(g_logs[log].size()); });
}

extern "C" __declspec(dllexport) int __cdecl standin_entry(const wchar_t* log, int index, wchar_t* out, int cap) {
    return on_ui([&] {
        const auto& entries = g_logs[log];
        // The negative test comes first, as the cast would turn a negative index into a huge one.
        // -1 keeps a missing entry apart from an empty one, whose length is 0.
        if (index < 0 || static_cast<size_t>(index) >= entries.size()) return -1;
        return copy_out(entries[static_cast<size_t>(index)], out, cap);
    });
}

// The window's handlers have finished by the time this returns, so a test can check their effect
// straight away. 1 means delivered, 0 that nobody took the message.
extern "C" __declspec(dllexport) int __cdecl standin_post_message(const wchar_t* source, const wchar_t* message) {
    return on_ui([&] {
        Controller* c = current();
        return c && c->web->post(source, message) ? 1 : 0;
    });
}

extern "C" __declspec(dllexport) int __cdecl standin_request(const wchar_t* uri, wchar_t* headers, int headers_cap,
                                                            char* body, int body_cap, int* body_len) {
    return on_ui([&] {
        Controller* c = current();
        // Asks the window directly, without a navigation, so no navigation events fire.
        auto r = c ? c->web->request(uri) : ComPtr<Response>();
        *body_len = 0;
        // 0 stands for no open controller, no matching filter or no answer. The header and body
        // buffers are left as they were.
        if (!r) return 0;
        copy_out(r->headers, headers, headers_cap);
        // The body is bytes and gets no terminating zero, so *body_len says how much is valid. A
        // body of 10 bytes with a cap of 4 yields the first 4.
        const int n = static_cast<int>(std::min(r->body.size(), static_cast<size_t>(body_cap)));
        std::copy(r->body.data(), r->body.data() + n, body);
        *body_len = n;
        return r->status;
    });
}

extern "C" __declspec(dllexport) int __cdecl standin_navigate(const wchar_t* uri) {
    return on_ui([&] {
        Controller* c = current();
        // Inverted on purpose: 1 means that the window cancelled the navigation, 0 that it went
        // ahead or that no controller is open. It calls load() itself, so it runs at once and
        // leaves no entry in the "navigate" log.
        return c && !c->web->load(uri) ? 1 : 0;
    });
}

// 1 when the window marked the request as handled, 0 when it did not or when no controller is
// open.
extern "C" __declspec(dllexport) int __cdecl standin_new_window(const wchar_t* uri) {
    return on_ui([&] {
        Controller* c = current();
        return c && c->web->new_window(uri) ? 1 : 0;
    });
}

extern "C" __declspec(dllexport) unsigned __cdecl standin_background() {
    return on_ui([] {
        Controller* c = current();
        // 0 is also the value of an open controller whose background was never set.
        return c ? c->background : 0u;
    });
}

extern "C" __declspec(dllexport) int __cdecl standin_bounds(RECT* out) {
    return on_ui([&] {
        Controller* c = current();
        // Without a controller *out is left untouched, so the caller must check the result before
        // reading it.
        if (!c) return 0;
        *out = c->bounds;
        return 1;
    });
}

// Falls as soon as a controller is closed, even if the window still holds references to it.
extern "C" __declspec(dllexport) int __cdecl standin_open_controllers() {
    return on_ui([] { return static_cast<int>(g_controllers.size()); });
}

extern "C" __declspec(dllexport) HWND __cdecl standin_view_window() {
    return on_ui([] {
        Controller* c = current();
        // The handle still belongs to the controller and becomes invalid once that closes.
        return c ? c->view : static_cast<HWND>(nullptr);
    });
}
