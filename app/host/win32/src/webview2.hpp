/*
 * Lets the window call the runtime's objects, and the runtime call the window's, through abstract
 * structs whose virtual methods line up with the real vtables. Control starts at a
 * CreateEnvironmentEntry: its handler receives the environment, the environment makes a
 * controller, and the controller hands out the web view, which takes the event handlers. Creation
 * is asynchronous, so each of these steps has to begin in the handler of the one before it. Usual
 * COM ownership applies: interfaces returned through out-pointers are released by the caller, and
 * strings returned through LPWSTR* are freed with CoTaskMemFree.
 */
#pragma once
// The WebView2 runtime's COM interfaces, as far as the window calls them.
//
// Where the facts come from: each interface's id, the order of its methods and their signatures
// are the runtime's published binary interface, as Microsoft's WebView2 Win32 reference describes
// it (the interface ids and the method order of the IDL, checked against several independent
// bindings that agree). A vtable must hold every method of the real interface in its place, so a
// method the window never calls is declared as a placeholder named `unused_<name>`, without its
// parameters: nothing calls it, it only keeps the later slots where the runtime has them.
//
// The runtime's entry point that creates an environment (in EmbeddedBrowserWebView.dll) is not
// documented: its shape is the one that the open reimplementations of Microsoft's loader agree on.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objidl.h>

#include <cstdint>

namespace app::host::wv2 {

// An event handler's registration (the WinRT EventRegistrationToken).
struct EventToken {
    // Filled in by the add_ methods. The matching remove_ methods are placeholders here, so a
    // handler stays registered for as long as its web view lives.
    std::int64_t value;
};

// Colour of the web view before and under the page; passed by value.
struct Color {
    // The order is part of the binary layout: alpha comes first, so the opaque colour 0A 0B 0E is
    // written {0xFF, 0x0A, 0x0B, 0x0E}. Reordering the fields would still compile and show a wrong
    // colour.
    BYTE a, r, g, b;
};

// The underlying type is fixed to int so that the argument has the width the runtime reads. Zero
// matches requests of all kinds, from documents to images and scripts.
enum WebResourceContext : int { kWebResourceAll = 0 };
// Says that the program itself moves the focus into the page, as opposed to the player tabbing
// forwards or backwards into it.
enum MoveFocusReason : int { kMoveFocusProgrammatic = 0 };

// The environment creation entry point of the runtime's client library. `runtime_type` is 0 for
// the installed (Evergreen) runtime and 1 for a fixed-version folder; the first argument asks the
// runtime to reuse a browser process it runs already for the same data folder.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using CreateEnvironmentEntry = HRESULT(STDMETHODCALLTYPE*)(BOOL reuse_browser_process, int runtime_type,
                                                           LPCWSTR user_data_folder, IUnknown* options,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr int kRuntimeInstalled = 0;
// A folder named by the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER variable counts as this kind: the
// window's test sets that variable and expects a runtime type of 1.
inline constexpr int kRuntimeFixed = 1;

// Declared ahead because the handlers below take pointers to these types before their definitions;
// a pointer needs no more than the name.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// ---- Handlers the window implements ---------------------------------------------------------

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // The id that QueryInterface compares; one wrong digit and the object is refused with
    // E_NOINTERFACE. A static member and a type alias take no place in the vtable, so Invoke still
    // follows directly after IUnknown's slots 0 to 2, at slot 3.
    static constexpr GUID iid{0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
    using Signature = HRESULT(HRESULT, ICoreWebView2Environment*);
    // Check `error` first: on failure there is no environment to use. The pointer is lent for the
    // duration of the call, so a handler that keeps it must AddRef it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* environment) = 0;
};

// Receives the result of CreateCoreWebView2Controller, called back through the message loop of the
// thread that asked.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    static constexpr GUID iid{0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
    using Signature = HRESULT(HRESULT, ICoreWebView2Controller*);
    // Same contract as for the environment: test `error` before touching `controller`, and AddRef
    // it to keep it. Without a held reference the web view goes away once the runtime lets go.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) = 0;
};

// Reports that a document script is registered; documents loaded from then on run it.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    static constexpr GUID iid{0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
    using Signature = HRESULT(HRESULT, LPCWSTR);
    // `id` names the registered script for a later removal. The removing method is a placeholder
    // in ICoreWebView2 below, so there is no use for it here beyond the call.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
    static constexpr GUID iid{0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
    using Signature = HRESULT(HRESULT, LPCWSTR);
    // The result is JSON text, not the bare value: a script that yields the string ab arrives as
    // "ab" with its quotes, 1+1 arrives as 2, and undefined arrives as null.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result_as_json) = 0;
};

// The argument types of the events are defined after ICoreWebView2; the handlers only need their
// names.
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    static constexpr GUID iid{0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
    using Signature = HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*);
    // The message can come from a frame as well as from the page, so the handler has to look at
    // the source address in `args` before it acts on the text.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs;
// Called for requests that match a filter added with AddWebResourceRequestedFilter; registering
// the handler alone brings no calls.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    static constexpr GUID iid{0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
    using Signature = HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*);
    // The answer must be put into `args` before this returns: the deferral that would allow a
    // later answer is a placeholder here.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs;
// Called before the web view leaves for another address, which is the moment at which the move can
// still be refused.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    static constexpr GUID iid{0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
    using Signature = HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*);
    // The verdict is read from `args` when this returns, so put_Cancel has to be called inside it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs;
// Called at the end of a navigation, whether it loaded or failed; `args` tells which.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    static constexpr GUID iid{0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
    using Signature = HRESULT(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*);
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs;
// Called when the page asks for another window, by window.open or a link with a new target.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    static constexpr GUID iid{0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
    using Signature = HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*);
    // If `args` is not marked as handled by the time this returns, the runtime opens a browser
    // window of its own.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// The options the window hands to the environment's creation (implemented by the window).
struct ICoreWebView2EnvironmentOptions : IUnknown {
    // Here the direction is reversed: the runtime calls, and the window implements. No slot may be
    // a placeholder, because the runtime decides which of the eight it reads, at slots 3 to 10.
    static constexpr GUID iid{0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
    // The runtime frees the string it gets from this and the other string getters, so an
    // implementation must return a fresh CoTaskMemAlloc copy, not a pointer to its own buffer.
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    // How the runtime learns which version it has to be compatible with; runtime.hpp describes
    // where the window takes that version from.
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    // BOOL is a 32-bit int. A C++ bool in its place would write one byte and leave the other three
    // as they were.
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// ---- Objects of the runtime -----------------------------------------------------------------

struct ICoreWebView2Environment : IUnknown {
    // Five methods follow IUnknown, at slots 3 to 7. The runtime's later forms of this interface
    // append theirs, so an extension declared from it would start at slot 8.
    static constexpr GUID iid{0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    // The returned HRESULT covers only the start of the work; the controller, or the reason there
    // is none, comes to `handler` later. `parent` must be a live window, since the web view
    // becomes its child.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    // Unlike the controller, the response is ready when this returns, with a reference the caller
    // owns. `content` is the body as a stream, and `headers` is one string holding the header
    // lines separated by newlines.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                                LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
    // Placeholders at the end shift nothing in this struct, but they keep the count right for a
    // form that derives from it.
    virtual HRESULT STDMETHODCALLTYPE unused_add_NewBrowserVersionAvailable() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_NewBrowserVersionAvailable() = 0;
};

struct ICoreWebView2Controller : IUnknown {
    // The controller is the web view as a piece of the window: its place, visibility, focus and
    // end. What the page does belongs to ICoreWebView2, reached through the last method here.
    static constexpr GUID iid{0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsVisible() = 0;
    // The getter before it holds slot 3, which puts this at slot 4. Swapping such a pair still
    // compiles, but the call would then land in the getter with a number where it expects a
    // pointer.
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Bounds() = 0;
    // In the parent's client coordinates, and not adjusted by the runtime when the parent is
    // resized, so the window has to call it again on each new size. The RECT travels by value.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_ZoomFactor() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_ZoomFactor() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_ZoomFactorChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_ZoomFactorChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_SetBoundsAndZoomFactor() = 0;
    // Slot 12: the nine methods above it fill slots 3 to 11.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_MoveFocusRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_MoveFocusRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_GotFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_GotFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_LostFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_LostFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_AcceleratorKeyPressed() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_AcceleratorKeyPressed() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_ParentWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_ParentWindow() = 0;
    // Has to be called when the parent window moves: the web view's popups, such as the list of a
    // select box, are placed on the screen and would otherwise open at the old position.
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    // Ends the web view and its part of the browser at once. References may still be held
    // afterwards, but calls through them fail, so this comes last.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // This can fail although the controller was created, which the window's test provokes as a
    // stage of its own; the result needs its own check.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) = 0;
};

// Since runtime 86: the colour the web view shows where the page draws nothing.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    // Obtained from the controller by QueryInterface with this id. An older runtime answers
    // E_NOINTERFACE, so the window must be able to do without it.
    static constexpr GUID iid{0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
    // Slot 26, directly after the 25 at which the base interface ends. Deriving from it is what
    // carries the count on.
    virtual HRESULT STDMETHODCALLTYPE unused_get_DefaultBackgroundColor() = 0;
    // Slot 27. The runtime takes fully opaque or fully transparent colours and rejects an alpha
    // between the two.
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};

struct ICoreWebView2Settings : IUnknown {
    // Settings take effect with the next navigation, so they have to be made before the first
    // Navigate to hold for the first page. The eighteen methods fill slots 3 to 20.
    static constexpr GUID iid{0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsScriptEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_IsScriptEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsWebMessageEnabled() = 0;
    // The bridge depends on it: when off, what the page posts does not reach the web view's
    // message handler.
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_AreDefaultScriptDialogsEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_AreDefaultScriptDialogsEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsStatusBarEnabled() = 0;
    // The strip in the lower corner that shows a link's address under the pointer, a browser's
    // feature rather than an application's.
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_AreDevToolsEnabled() = 0;
    // Covers the player's ways in, by menu and by key.
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_AreDefaultContextMenusEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_AreDefaultContextMenusEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_AreHostObjectsAllowed() = 0;
    // Concerns native objects exposed to page scripts. The window's bridge works by messages and
    // scripts and does without them.
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsZoomControlEnabled() = 0;
    // Covers zooming by the player with Ctrl and the wheel or keys; the zoom factor of the
    // controller is a separate matter.
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsBuiltInErrorPageEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_IsBuiltInErrorPageEnabled() = 0;
};

struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    // Declared for its two slots, 21 and 22: without this step in the chain the methods of
    // ICoreWebView2Settings3 would sit two places too early.
    static constexpr GUID iid{0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
    virtual HRESULT STDMETHODCALLTYPE unused_get_UserAgent() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_UserAgent() = 0;
};

// Since runtime 92: the browser's own keys (reload, find, print, zoom, developer tools).
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    // Asked for by QueryInterface like the other later forms, and absent on older runtimes.
    static constexpr GUID iid{0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
    virtual HRESULT STDMETHODCALLTYPE unused_get_AreBrowserAcceleratorKeysEnabled() = 0;
    // Slot 24: 20 ends the first form, 21 and 22 are the second form's, and 23 is the getter.
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2 : IUnknown {
    // The longest table, slots 3 to 60. A placeholder dropped near the top moves every method
    // below it, and the calls would still compile; abi_test.cpp is what notices.
    static constexpr GUID iid{0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    // The result is a reference to the web view's live settings, not a copy. The later forms are
    // reached from it by QueryInterface.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Source() = 0;
    // Success means only that the navigation began. The outcome arrives at the NavigationCompleted
    // handler, and the NavigationStarting handler is asked about this address as about a link's.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_NavigateToString() = 0;
    // The web view takes its own reference to the handler, so the caller may release its one
    // afterwards. Register before the first Navigate, or that navigation goes by unseen.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_NavigationStarting() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_ContentLoading() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_ContentLoading() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_SourceChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_SourceChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_HistoryChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_HistoryChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                              EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_NavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_FrameNavigationStarting() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_FrameNavigationStarting() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_FrameNavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_FrameNavigationCompleted() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_ScriptDialogOpening() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_ScriptDialogOpening() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_PermissionRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_PermissionRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_ProcessFailed() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_ProcessFailed() = 0;
    // The script runs in each document created after registration, frames included, ahead of the
    // document's own scripts. A document already loading does not get it, so this belongs before
    // the first Navigate.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_RemoveScriptToExecuteOnDocumentCreated() = 0;
    // Runs in the document showing at that moment. This is the way from the program to the page:
    // answers and events go out as script calls, which is why the PostWebMessage methods below are
    // placeholders.
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_CapturePreview() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_Reload() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_PostWebMessageAsJson() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_PostWebMessageAsString() = 0;
    // The way from the page to the program. It delivers only while IsWebMessageEnabled is on in
    // the settings.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_WebMessageReceived() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_CallDevToolsProtocolMethod() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_BrowserProcessId() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_CanGoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_CanGoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_GoBack() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_GoForward() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_GetDevToolsProtocolEventReceiver() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_NewWindowRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_DocumentTitleChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_DocumentTitleChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_DocumentTitle() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_AddHostObjectToScript() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_RemoveHostObjectFromScript() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_OpenDevToolsWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_ContainsFullScreenElementChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_ContainsFullScreenElementChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_ContainsFullScreenElement() = 0;
    // Works together with AddWebResourceRequestedFilter below: the handler says what to do, the
    // filter says for which addresses, and both are needed.
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                               EventToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_WebResourceRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_RemoveWebResourceRequestedFilter() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_add_WindowCloseRequested() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_remove_WindowCloseRequested() = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // Valid for one message; texts read from it are the caller's own and may be kept.
    static constexpr GUID iid{0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
    // The address of the document that sent the message.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
    // Takes slot 4 so that TryGetWebMessageAsString stays at 5.
    virtual HRESULT STDMETHODCALLTYPE unused_get_WebMessageAsJson() = 0;
    // The message when the page posted a string; fails for any other value.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    static constexpr GUID iid{0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
    // The full address with its query, so a width appended as ?width=600 is still in it and has to
    // be split off before the path is looked up.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_Uri() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Method() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_Method() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Content() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_Content() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Headers() = 0;
};

// Made by ICoreWebView2Environment::CreateWebResourceResponse; the window only hands it back.
struct ICoreWebView2WebResourceResponse : IUnknown {
    // With placeholders throughout, only IUnknown's methods can be used: the status, headers and
    // body are set when it is made, and afterwards it is passed on and released.
    static constexpr GUID iid{0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
    virtual HRESULT STDMETHODCALLTYPE unused_get_Content() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_Content() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Headers() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_StatusCode() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_StatusCode() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_ReasonPhrase() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_ReasonPhrase() = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    static constexpr GUID iid{0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
    // Returns a new reference for the caller to release, as other interface getters do.
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Response() = 0;
    // Replaces the network's answer. If it is not called, the request goes on to the network,
    // which for a made-up host name fails.
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_GetDeferral() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_ResourceContext() = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    static constexpr GUID iid{0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
    // The address about to be loaded. After a redirect the event comes again with the new one, so
    // each has to be judged.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsUserInitiated() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsRedirected() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_RequestHeaders() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Cancel() = 0;
    // TRUE stops the navigation and leaves the current page in place. Without the call the
    // navigation goes ahead.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_NavigationId() = 0;
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    static constexpr GUID iid{0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
    // FALSE when the navigation failed. The reason is in the placeholder after it, which the
    // window does not read.
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_WebErrorStatus() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_NavigationId() = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    static constexpr GUID iid{0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
    // Where the new window was meant to lead, so that the address can be handed to something other
    // than a web view.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_put_NewWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_NewWindow() = 0;
    // TRUE tells the runtime that the request is dealt with. As no replacement window is given
    // through the placeholder put_NewWindow, none opens.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_Handled() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_IsUserInitiated() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_GetDeferral() = 0;
    virtual HRESULT STDMETHODCALLTYPE unused_get_WindowFeatures() = 0;
};

} // namespace app::host::wv2
