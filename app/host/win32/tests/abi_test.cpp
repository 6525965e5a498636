// The declared interfaces put each method the window calls in the slot the runtime has it in. A
// probe object whose every slot answers its own number stands in for the runtime's object, so a
// placeholder too many or too few in a declaration shows as a wrong number. The expected numbers
// count the runtime's methods in the order of its interface definitions (IUnknown's three first).
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "webview2.hpp"

using namespace app::host::wv2;

namespace {

template <int N> HRESULT STDMETHODCALLTYPE answer_slot() { return N; }

template <std::size_t... I> std::array<void*, sizeof...(I)> slot_table(std::index_sequence<I...>) {
    return {reinterpret_cast<void*>(&answer_slot<static_cast<int>(I)>)...};
}

struct Probe {
    void** vtable;
};

template <class I> I* probe() {
    static std::array<void*, 96> table = slot_table(std::make_index_sequence<96>{});
    static Probe p{table.data()};
    return reinterpret_cast<I*>(&p);
}

} // namespace

TEST(WebView2Interfaces, MethodsSitInTheRuntimesSlots) {
    auto* env = probe<ICoreWebView2Environment>();
    EXPECT_EQ(env->CreateCoreWebView2Controller(nullptr, nullptr), 3);
    EXPECT_EQ(env->CreateWebResourceResponse(nullptr, 0, nullptr, nullptr, nullptr), 4);
    EXPECT_EQ(env->get_BrowserVersionString(nullptr), 5);

    auto* controller = probe<ICoreWebView2Controller2>();
    EXPECT_EQ(controller->put_IsVisible(TRUE), 4);
    EXPECT_EQ(controller->put_Bounds(RECT{}), 6);
    EXPECT_EQ(controller->MoveFocus(kMoveFocusProgrammatic), 12);
    EXPECT_EQ(controller->NotifyParentWindowPositionChanged(), 23);
    EXPECT_EQ(controller->Close(), 24);
    EXPECT_EQ(controller->get_CoreWebView2(nullptr), 25);
    EXPECT_EQ(controller->put_DefaultBackgroundColor(Color{}), 27); // after the 26 of the first form

    auto* web = probe<ICoreWebView2>();
    EXPECT_EQ(web->get_Settings(nullptr), 3);
    EXPECT_EQ(web->Navigate(nullptr), 5);
    EXPECT_EQ(web->add_NavigationStarting(nullptr, nullptr), 7);
    EXPECT_EQ(web->add_NavigationCompleted(nullptr, nullptr), 15);
    EXPECT_EQ(web->AddScriptToExecuteOnDocumentCreated(nullptr, nullptr), 27);
    EXPECT_EQ(web->ExecuteScript(nullptr, nullptr), 29);
    EXPECT_EQ(web->add_WebMessageReceived(nullptr, nullptr), 34);
    EXPECT_EQ(web->add_NewWindowRequested(nullptr, nullptr), 44);
    EXPECT_EQ(web->add_WebResourceRequested(nullptr, nullptr), 55);
    EXPECT_EQ(web->AddWebResourceRequestedFilter(nullptr, kWebResourceAll), 57);

    auto* settings = probe<ICoreWebView2Settings3>();
    EXPECT_EQ(settings->put_IsWebMessageEnabled(TRUE), 6);
    EXPECT_EQ(settings->put_IsStatusBarEnabled(TRUE), 10);
    EXPECT_EQ(settings->put_AreDevToolsEnabled(TRUE), 12);
    EXPECT_EQ(settings->put_AreHostObjectsAllowed(TRUE), 16);
    EXPECT_EQ(settings->put_IsZoomControlEnabled(TRUE), 18);
    EXPECT_EQ(settings->put_AreBrowserAcceleratorKeysEnabled(TRUE), 24); // after the user agent of the second form

    EXPECT_EQ(probe<ICoreWebView2WebMessageReceivedEventArgs>()->get_Source(nullptr), 3);
    EXPECT_EQ(probe<ICoreWebView2WebMessageReceivedEventArgs>()->TryGetWebMessageAsString(nullptr), 5);
    EXPECT_EQ(probe<ICoreWebView2WebResourceRequest>()->get_Uri(nullptr), 3);
    EXPECT_EQ(probe<ICoreWebView2WebResourceRequestedEventArgs>()->get_Request(nullptr), 3);
    EXPECT_EQ(probe<ICoreWebView2WebResourceRequestedEventArgs>()->put_Response(nullptr), 5);
    EXPECT_EQ(probe<ICoreWebView2NavigationStartingEventArgs>()->get_Uri(nullptr), 3);
    EXPECT_EQ(probe<ICoreWebView2NavigationStartingEventArgs>()->put_Cancel(TRUE), 8);
    EXPECT_EQ(probe<ICoreWebView2NavigationCompletedEventArgs>()->get_IsSuccess(nullptr), 3);
    EXPECT_EQ(probe<ICoreWebView2NewWindowRequestedEventArgs>()->get_Uri(nullptr), 3);
    EXPECT_EQ(probe<ICoreWebView2NewWindowRequestedEventArgs>()->put_Handled(TRUE), 6);

    // Handlers: the one method after IUnknown's.
    EXPECT_EQ(probe<ICoreWebView2WebMessageReceivedEventHandler>()->Invoke(nullptr, nullptr), 3);
    EXPECT_EQ(probe<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>()->Invoke(S_OK, nullptr), 3);

    // The options the window implements: the runtime reads them by these slots.
    auto* options = probe<ICoreWebView2EnvironmentOptions>();
    EXPECT_EQ(options->get_AdditionalBrowserArguments(nullptr), 3);
    EXPECT_EQ(options->get_Language(nullptr), 5);
    EXPECT_EQ(options->get_TargetCompatibleBrowserVersion(nullptr), 7);
    EXPECT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(nullptr), 9);
    EXPECT_EQ(options->put_AllowSingleSignOnUsingOSPrimaryAccount(FALSE), 10);
}
