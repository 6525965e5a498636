// On Windows libcurl is linked in, statically: its TLS is the system's own (Schannel), so it brings
// no other library to load.
#include "curl_library.hpp"

namespace vyre::platform::http {

const std::expected<Curl, std::string>& curl_library() {
    static const std::expected<Curl, std::string> linked = [] {
        Curl c;
        c.global_init = curl_global_init;
        c.easy_init = curl_easy_init;
        c.easy_cleanup = curl_easy_cleanup;
        c.easy_setopt = curl_easy_setopt;
        c.easy_getinfo = curl_easy_getinfo;
        c.easy_perform = curl_easy_perform;
        c.easy_strerror = curl_easy_strerror;
        c.slist_append = curl_slist_append;
        c.slist_free_all = curl_slist_free_all;
        // Once per process, before any transfer, as the library asks.
        c.global_init(CURL_GLOBAL_DEFAULT);
        return std::expected<Curl, std::string>(c);
    }();
    return linked;
}

} // namespace vyre::platform::http
