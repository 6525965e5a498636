#include "ac/install/csp/installed_log.hpp"

#include <charconv>
#include <chrono>
#include <system_error>

#include <xxhash.h>

#include "ac/core/json.hpp"
#include "ac/core/text.hpp"
#include "vyre/platform/file.hpp"
#include "vyre/platform/fs.hpp"

namespace fs = std::filesystem;

namespace ac::install::csp {

namespace {

// An unsigned decimal with at most one leading '+'; none for anything else or an overflow.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

} // namespace

std::optional<InstalledLog> parse_installed_log_text(std::string_view bytes) {
    if (!ac::core::is_valid_utf8(bytes)) return std::nullopt;
    InstalledLog log;
    InstalledLogSection* section = &log.main;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t nl = bytes.find('\n', pos);
        std::string_view raw = bytes.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string_view line = ac::core::trim_ws(raw);
        if (line.empty() || line.front() == '#') continue;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = ac::core::trim_ws(line.substr(0, colon));
        std::string_view value = ac::core::trim_ws(line.substr(colon + 1));
        if (key == "version") continue;
        if (key == "build") {
            log.build = read_unsigned<std::uint32_t>(value);
            continue;
        }
        if (key == "chunk") {
            log.chunk = std::string(value);
            section = &log.data;
            continue;
        }
        if (key == "file") {
            std::string_view parts[4];
            std::size_t count = 0;
            std::string_view rest = value;
            while (count < 3) {
                std::size_t c = rest.find(':');
                if (c == std::string_view::npos) break;
                parts[count++] = rest.substr(0, c);
                rest.remove_prefix(c + 1);
            }
            parts[count++] = rest;
            if (count == 4)
                section->files.push_back({std::string(ac::core::trim_ws(parts[0])), std::string(ac::core::trim_ws(parts[1])),
                                          read_unsigned<std::uint64_t>(ac::core::trim_ws(parts[3])).value_or(0), false});
        } else if (key == "directory") {
            section->directories.emplace_back(value);
        }
        section->lines.emplace_back(line);
    }
    return log;
}

std::optional<InstalledLog> parse_installed_log(const fs::path& path) {
    auto bytes = vyre::platform::read_file(path);
    if (!bytes) return std::nullopt;
    return parse_installed_log_text(*bytes);
}

Xxh32::Xxh32() : state_(XXH32_createState()) {
    if (!state_) throw std::bad_alloc();
    XXH32_reset(static_cast<XXH32_state_t*>(state_), 0);
}
Xxh32::~Xxh32() { XXH32_freeState(static_cast<XXH32_state_t*>(state_)); }
void Xxh32::update(std::string_view bytes) { XXH32_update(static_cast<XXH32_state_t*>(state_), bytes.data(), bytes.size()); }
std::uint32_t Xxh32::digest() const { return XXH32_digest(static_cast<const XXH32_state_t*>(state_)); }

std::string xxh32_text(std::string_view bytes) { return std::to_string(XXH32(bytes.data(), bytes.size(), 0)); }

std::uint64_t log_modified_time(const fs::path& file) {
    auto info = vyre::platform::path_info(file, true);
    if (!info || info->kind == vyre::platform::PathKind::missing) return 0;
    return info->modified.seconds > 0 ? static_cast<std::uint64_t>(info->modified.seconds) : 0;
}

std::string log_directory_line(std::string_view path) { return "directory: " + std::string(path); }

std::string log_file_line(std::string_view path, std::string_view hash, std::uint64_t size, std::uint64_t modified) {
    std::string line = "file: ";
    line += path;
    line += ':';
    line += hash;
    line += ':';
    line += std::to_string(size);
    line += ':';
    line += std::to_string(modified);
    return line;
}

std::string format_installed_log(std::string_view version, std::uint32_t build, const std::vector<std::string>& main_lines,
                                 const std::optional<std::string>& chunk, const std::vector<std::string>& data_lines) {
    std::string out = "# Generated automatically during last patch installation via Vyre Ridirad Aduvode.\n"
                      "# Do not edit, unless you have to for some reason.\n";
    out += "version: ";
    out += version;
    out += "\nbuild: " + std::to_string(build) + "\n";
    for (const auto& l : main_lines) out += l + "\n";
    if (chunk) {
        out += "chunk: " + *chunk + "\n";
        for (const auto& l : data_lines) out += l + "\n";
    }
    return out;
}

std::expected<void, std::string> write_installed_log(const fs::path& path, std::string_view text) {
    return vyre::platform::write_file_atomic(path, text);
}

} // namespace ac::install::csp
