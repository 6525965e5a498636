#pragma once
// The functions of libcurl the HTTP client calls, reached as each system reaches the library
// (Linux: opened on the first transfer; Windows: linked in).
#include <curl/curl.h>

#include <expected>
#include <string>

namespace vyre::platform::http {

struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The library's functions, set up once per process before the first transfer, or why they could
// not be had.
const std::expected<Curl, std::string>& curl_library();

} // namespace vyre::platform::http
