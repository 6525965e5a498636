// libFuzzer harness for the content links: the direct-download rewrite of a link and the file name
// chosen from a Content-Disposition value and the link. The input is split at its first newline
// into the header value and the link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ac/online/content_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = input.find('\n');
    const std::string_view header = nl == std::string_view::npos ? std::string_view() : input.substr(0, nl);
    const std::string_view link = nl == std::string_view::npos ? input : input.substr(nl + 1);
    const std::string url = ac::online::direct_download_url(link);
    for (const auto& disposition : {std::optional<std::string>(), std::optional<std::string>(std::string(header))}) {
        const std::string name = ac::online::download_file_name(disposition, url);
        // The name always stays one entry of its folder.
        if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            std::abort();
        (void)ac::online::has_archive_ending(name);
    }
    (void)ac::online::archive_ending(input);
    return 0;
}
