// Loading the runtime and creating an environment and a web view, against the stand-in runtime.
#include <gtest/gtest.h>

#include <shlwapi.h>

#include <chrono>
#include <functional>

#include "runtime.hpp"
#include "standin_api.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace app::host::wv2;
namespace fs = std::filesystem;

namespace {

// Runs this thread's message loop until `done` holds (the stand-in answers through it); gives up
// after a minute so that a broken answer fails the test instead of hanging it.
bool pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // The condition is tested before any waiting, so one that already holds returns at once
    // without touching the queue. Each turn then waits for new input, but at most 50 ms, so `done`
    // and the deadline are looked at again even when no message comes.
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        // The queue is emptied before waiting again: the wait above does not wake for messages
        // that were already there when the queue was last examined, so one left behind could sit
        // until the 50 ms run out.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return true;
}

struct StandInFolder {
    StandInFolder() {
        const fs::path folder = vyre::platform::current_exe_path().parent_path() / "standin-runtime";
        ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.c_str());
    }
    ~StandInFolder() {
        ::SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
        ::SetEnvironmentVariableW(L"VYRE_STANDIN_FAIL", nullptr);
    }
};

// A message-only window is never shown, yet gives the controller a real parent handle. STATIC is a
// system class, so nothing has to be registered. The caller destroys the window.
HWND message_window() {
    return ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

} // namespace

TEST(WebView2Runtime, MissingWhenNothingIsInstalled) {
    // Wine has no WebView2 runtime; with no folder named, nothing is found.
    auto runtime = load_runtime();
    ASSERT_FALSE(runtime);
    EXPECT_FALSE(runtime.error().found);
    EXPECT_EQ(runtime.error().detail, "the Microsoft Edge WebView2 Runtime is not installed");
}

TEST(WebView2Runtime, EnvironmentWebViewAndARequestThroughTheStandIn) {
    StandInFolder standin;
    auto runtime = load_runtime();
    ASSERT_TRUE(runtime) << runtime.error().detail;
    EXPECT_TRUE(runtime->fixed);

    const fs::path data = vyre::testing::current_home().root() / "webview";
    bool answered = false;
    // Starts as a failure code, so the S_OK expected below can only have come from the handler.
    HRESULT result = E_PENDING;
    ComPtr<ICoreWebView2Environment> env;
    // S_OK here means only that the request was accepted; the outcome comes through the handler.
    // It writes to locals by reference, so they must live until it has run.
    ASSERT_EQ(start_environment(*runtime, data,
                                [&](HRESULT r, ICoreWebView2Environment* e) {
                                    answered = true;
                                    result = r;
                                    // COM only lends the pointer for the length of the callback,
                                    // so `env` needs its own reference to be used afterwards.
                                    env = ComPtr<ICoreWebView2Environment>(e);
                                }),
              S_OK);
    EXPECT_FALSE(answered) << "the runtime answers later, through the message loop";
    ASSERT_TRUE(pump_until([&] { return answered; }));
    ASSERT_EQ(result, S_OK);
    ASSERT_TRUE(env);

    standin::StandIn s;
    EXPECT_EQ(s.entry(L"open", 1), L"runtime-type=1");
    EXPECT_EQ(s.entry(L"open", 2), L"user-data=" + data.native());
    EXPECT_EQ(s.entry(L"open", 3), L"target=86.0.616.0") << "the stand-in carries no version: the first runtime's";

    HWND parent = message_window();
    ComPtr<ICoreWebView2Controller> controller;
    // The flag is reused. Left true from the environment's answer, it would end the next
    // pump_until at once, with `controller` still empty.
    answered = false;
    auto made = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [&](HRESULT r, ICoreWebView2Controller* c) {
            answered = true;
            result = r;
            controller = ComPtr<ICoreWebView2Controller>(c);
            return S_OK;
        });
    ASSERT_EQ(env->CreateCoreWebView2Controller(parent, made.get()), S_OK);
    ASSERT_TRUE(pump_until([&] { return answered; }));
    ASSERT_EQ(result, S_OK);
    ComPtr<ICoreWebView2> web;
    ASSERT_EQ(controller->get_CoreWebView2(web.put()), S_OK);
    ASSERT_TRUE(controller.as<ICoreWebView2Controller2>()) << "the second form of the controller";

    // A resource request of the filtered origin is answered by the handler, through a response the
    // environment makes from a stream.
    ASSERT_EQ(web->AddWebResourceRequestedFilter(L"http://app.localhost/*", kWebResourceAll), S_OK);
    auto on_request = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
        [&](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            args->get_Request(request.put());
            CoText uri;
            request->get_Uri(uri.put());
            const std::wstring address = uri.str();
            std::string body = "hello ";
            for (wchar_t c : address) body.push_back(static_cast<char>(c));
            // SHCreateMemStream copies the bytes, so `body` may go when the handler returns. The
            // stream comes with a reference already counted, hence adopt.
            auto stream = ComPtr<IStream>::adopt(
                ::SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
            ComPtr<ICoreWebView2WebResourceResponse> response;
            env->CreateWebResourceResponse(stream.get(), 200, L"OK", L"Content-Type: text/plain", response.put());
            return args->put_Response(response.get());
        });
    EventToken token{};
    ASSERT_EQ(web->add_WebResourceRequested(on_request.get(), &token), S_OK);
    auto r = s.request(L"http://app.localhost/x");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello http://app.localhost/x");
    EXPECT_EQ(r.header(L"content-type"), L"text/plain");
    // The handler would answer 200 to whatever address it was given, so status 0 shows that the
    // filter kept this request from it.
    EXPECT_EQ(s.request(L"http://elsewhere.example/").status, 0) << "outside the filter: not the window's";

    EXPECT_EQ(s.open_controllers(), 1);
    ASSERT_EQ(controller->Close(), S_OK);
    EXPECT_EQ(s.open_controllers(), 0);
    EXPECT_NE(web->Navigate(L"http://app.localhost/"), S_OK) << "a closed web view refuses";
    ::DestroyWindow(parent);
}

TEST(WebView2Runtime, AFailedCreationIsAnswered) {
    StandInFolder standin;
    ::SetEnvironmentVariableW(L"VYRE_STANDIN_FAIL", L"environment");
    auto runtime = load_runtime();
    ASSERT_TRUE(runtime) << runtime.error().detail;
    bool answered = false;
    // Starts as success, the reverse of the test above, so that E_FAIL must come from the handler.
    HRESULT result = S_OK;
    // Even with the failure switched on, the call itself returns S_OK; the error arrives later,
    // with a null environment.
    ASSERT_EQ(start_environment(*runtime, vyre::testing::current_home().root() / "webview",
                                [&](HRESULT r, ICoreWebView2Environment* e) {
                                    answered = true;
                                    result = r;
                                    EXPECT_EQ(e, nullptr);
                                }),
              S_OK);
    ASSERT_TRUE(pump_until([&] { return answered; }));
    EXPECT_EQ(result, E_FAIL);
}
