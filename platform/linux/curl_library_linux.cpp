#include "curl_library.hpp"

#include <dlfcn.h>

#include <type_traits>

namespace vyre::platform::http {

namespace {
constexpr const char* kCurlLibrary = "libcurl.so.4";
} // namespace

// libcurl is opened on the first transfer, not linked: it brings a dozen TLS, LDAP and SSH
// libraries that every start would otherwise load and relocate before the window could open.
const std::expected<Curl, std::string>& curl_library() {
    static const std::expected<Curl, std::string> loaded = []() -> std::expected<Curl, std::string> {
        void* lib = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            return std::unexpected(std::string("The network library (") + kCurlLibrary + ") could not be loaded" +
                                   (why ? std::string(": ") + why : std::string()));
        }
        Curl c;
        bool complete = true;
        const auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            complete = complete && fn != nullptr;
        };
        bind(c.global_init, "curl_global_init");
        bind(c.easy_init, "curl_easy_init");
        bind(c.easy_cleanup, "curl_easy_cleanup");
        bind(c.easy_setopt, "curl_easy_setopt");
        bind(c.easy_getinfo, "curl_easy_getinfo");
        bind(c.easy_perform, "curl_easy_perform");
        bind(c.easy_strerror, "curl_easy_strerror");
        bind(c.slist_append, "curl_slist_append");
        bind(c.slist_free_all, "curl_slist_free_all");
        if (!complete)
            return std::unexpected(std::string("The network library (") + kCurlLibrary + ") lacks a function it should have");
        // Once per process, before any transfer, as the library asks.
        c.global_init(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    return loaded;
}

} // namespace vyre::platform::http
