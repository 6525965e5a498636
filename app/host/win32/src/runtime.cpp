/*
 * Finds a WebView2 runtime and starts the browser environment from it. load_runtime must succeed
 * first: its Runtime carries the entry point, the version and the fixed flag, which
 * start_environment passes on along with an options object naming the target version. The
 * environment, or the reason there is none, comes through the done callback; the returned HRESULT
 * is only that of the starting call.
 */
#include "runtime.hpp"

#include "vyre/platform/webview_runtime.hpp"

namespace app::host::wv2 {
namespace {

// The first runtime with every interface the window calls.
constexpr const wchar_t* kFirstRuntime = L"86.0.616.0";

// The options handed to the runtime. Every text the window does not set is answered as none, as
// the runtime expects; the target version must be there, or the runtime refuses to start.
class Options final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    explicit Options(std::wstring target) : target_(std::move(target)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return none(value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return none(value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        if (!value) return E_POINTER;
        *value = co_text(target_);
        // A null copy is reported as out of memory, so success always comes with a version text.
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }


private:
    // Null together with S_OK means that the setting has no value; an error code would instead say
    // that the reading failed.
    static HRESULT none(LPWSTR* value) {
        if (!value) return E_POINTER;
        *value = nullptr;
        return S_OK;
    }
    std::wstring target_;
};

} // namespace

std::expected<Runtime, LoadFailure> load_runtime() {
    auto found = vyre::platform::find_webview_runtime();
    // The flag tells the two failures apart: false when no runtime was found, true when one was
    // found but its entry point could not be had. run_window chooses its message by it.
    if (!found) return std::unexpected(LoadFailure{false, found.error()});
    auto entry = vyre::platform::webview_environment_entry(*found);
    if (!entry) return std::unexpected(LoadFailure{true, entry.error()});
    return Runtime{reinterpret_cast<CreateEnvironmentEntry>(*entry), found->version, found->fixed};
}

std::wstring target_version(const Runtime& runtime) {
    // A runtime that reports no version still needs a target, so the oldest usable one stands in.
    if (runtime.version.empty()) return kFirstRuntime;
    return std::wstring(runtime.version.begin(), runtime.version.end()); // digits and dots only
}

HRESULT start_environment(const Runtime& runtime, const std::filesystem::path& user_data, EnvironmentDone done) {
    // Both local pointers let go when this function returns; under COM's rules the runtime takes
    // its own references to whatever it keeps longer.
    auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(new Options(target_version(runtime)));
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [done = std::move(done)](HRESULT result, ICoreWebView2Environment* environment) {
            // A failed start also goes to done, with its code in result. S_OK only says that the
            // callback was handled.
            done(result, environment);
            return S_OK;
        });
    return runtime.create(TRUE, runtime.fixed ? kRuntimeFixed : kRuntimeInstalled, user_data.c_str(), options.get(),
                          handler.get());
}

} // namespace app::host::wv2
