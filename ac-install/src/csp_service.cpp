/*
 * Talks to the CSP release service and compares what it offers with what is installed. The list is
 * fetched into memory under a size cap, parsed strictly and sorted by build, newest first;
 * choosing the latest release depends on that order. The installed side is put together from the
 * manifest, the install log and the marker of an unfinished install, and make_csp_check joins both
 * sides into one answer. The request settings and URL helpers are shared with the archive
 * downloads, so a change to them affects both.
 */
#include "ac/install/csp/service.hpp"

#include <algorithm>
#include <limits>

#include "ac/core/csp/modules.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/json.hpp"
#include "ac/core/root.hpp"
#include "ac/core/text.hpp"
#include "ac/install/csp/installed_log.hpp"
#include "vyre/platform/file.hpp"

namespace fs = std::filesystem;
namespace http = vyre::platform::http;

namespace ac::install::csp {

namespace {

// 16 MiB, or 16,777,216 bytes; a list of exactly this size is still accepted.
constexpr std::size_t kMaxListBytes = 16u << 20;

// Prefers the standard phrase for the code and falls back to the server's own, as in `http status:
// 404 Not Found`. If both are empty, the number stands alone.
std::string status_text(const http::ResponseHead& head) {
    std::string s = "http status: " + std::to_string(head.status);
    auto reason = http::canonical_reason(head.status);
    std::string r = reason.empty() ? head.reason : std::string(reason);
    if (!r.empty()) s += " " + r;
    return s;
}

std::string type_name(const ac::core::json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean";
    // Floats are tested before the general number case, which would match them too. Scalars that
    // can be wrong by value are quoted, so -3 reads as integer `-3`.
    if (v.is_number_float()) return "floating point `" + ac::core::dump_json(v) + "`";
    if (v.is_number_integer() && !v.is_number_unsigned()) return "integer `" + ac::core::dump_json(v) + "`";
    if (v.is_number()) return "integer `" + ac::core::dump_json(v) + "`";
    if (v.is_string()) return "string";
    if (v.is_array()) return "sequence";
    return "map";
}

// Reads release `index` of the list; a fault names the release and the member.
std::expected<Release, std::string> read_release(const ac::core::json& v, std::size_t index) {
    // Counted from one for the reader: index 0 is reported as release 1.
    const std::string where = " in release " + std::to_string(index + 1);
    if (!v.is_object()) return std::unexpected("invalid type: " + type_name(v) + ", expected struct Release" + where);
    // The member must exist, so callers test `contains` first. Negative numbers and floats are
    // refused, even a whole one such as 5.0, and so is a value above max: a build of 4294967296 is
    // one too many for 32 bits.
    auto u64 = [&](const char* name, std::uint64_t max, const char* want) -> std::expected<std::uint64_t, std::string> {
        const auto& m = v.at(name);
        if (!m.is_number_unsigned() || m.get<std::uint64_t>() > max)
            return std::unexpected("invalid value: " + type_name(m) + ", expected " + want + " for `" + name + "`" + where);
        return m.get<std::uint64_t>();
    };
    Release r;
    if (!v.contains("version")) return std::unexpected("missing field `version`" + where);
    if (!v.contains("build")) return std::unexpected("missing field `build`" + where);
    if (!v.at("version").is_string())
        return std::unexpected("invalid type: " + type_name(v.at("version")) + ", expected a string for `version`" + where);
    r.version = v.at("version").get<std::string>();
    auto build = u64("build", std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!build) return std::unexpected(build.error());
    r.build = static_cast<std::uint32_t>(*build);
    // Both sizes may be absent and then keep the default of Release, but a null is an error here,
    // unlike for `chunk` below.
    for (const char* name : {"size", "chunkSize"}) {
        if (!v.contains(name)) continue;
        auto n = u64(name, std::numeric_limits<std::uint64_t>::max(), "u64");
        if (!n) return std::unexpected(n.error());
        (std::string_view(name) == "size" ? r.size : r.chunk_size) = *n;
    }
    // A null chunk counts as no chunk, and run_csp_install then fetches no data archive.
    if (v.contains("chunk") && !v.at("chunk").is_null()) {
        if (!v.at("chunk").is_string())
            return std::unexpected("invalid type: " + type_name(v.at("chunk")) + ", expected a string for `chunk`" + where);
        r.chunk = v.at("chunk").get<std::string>();
    }
    if (v.contains("tags")) {
        const auto& t = v.at("tags");
        if (!t.is_array()) return std::unexpected("invalid type: " + type_name(t) + ", expected a sequence for `tags`" + where);
        for (const auto& tag : t) {
            if (!tag.is_string()) return std::unexpected("invalid type: " + type_name(tag) + ", expected a string in `tags`" + where);
            r.tags.push_back(tag.get<std::string>());
        }
    }
    if (v.contains("changelog")) {
        if (!v.at("changelog").is_string())
            return std::unexpected("invalid type: " + type_name(v.at("changelog")) + ", expected a string for `changelog`" + where);
        r.changelog = v.at("changelog").get<std::string>();
    }
    return r;
}

// The JSON reader's syntax messages name the position as "parse error at line L, column C: what";
// they are shown as "what at line L column C".
std::string position_last(std::string message) {
    constexpr std::string_view head = "parse error at line ";
    if (!message.starts_with(head)) return message;
    auto comma = message.find(", column ", head.size());
    auto colon = message.find(": ", head.size());
    // A message without both markers in the expected order is passed on unchanged rather than cut
    // in the wrong place.
    if (comma == std::string::npos || colon == std::string::npos || colon < comma) return message;
    std::string line = message.substr(head.size(), comma - head.size());
    std::string column = message.substr(comma + 9, colon - comma - 9);
    return message.substr(colon + 2) + " at line " + line + " column " + column;
}

bool has_tag(const Release& r, std::string_view tag) { return std::ranges::find(r.tags, tag) != r.tags.end(); }

} // namespace

// Io puts the path in `text` and the system's message in `os`; Unreachable uses `text` for the
// reason. The other kinds have fixed wording and ignore both.
std::string fmt_csp_error(const CspError& e) {
    switch (e.kind) {
    case CspErrorKind::Unreachable: return "Could not reach the CSP server: " + e.text;
    case CspErrorKind::Damaged: return "The download was incomplete or damaged. Try again.";
    case CspErrorKind::Cancelled: return "Cancelled.";
    case CspErrorKind::DwriteInUse: return "Could not replace dwrite.dll. Close Assetto Corsa and try again.";
    case CspErrorKind::Io: return e.text + ": " + e.os;
    }
    // Reached only by a value outside the listed kinds. With no default label, a compiler can warn
    // when a new kind is not handled.
    return {};
}

// Used for the small release list as well as for large archives, so limits set here have to suit
// both.
http::Request csp_http_agent(std::string url) {
    http::Request req;
    req.url = std::move(url);
    req.connect_timeout = std::chrono::seconds(15);
    req.timeout = std::chrono::milliseconds(0);
    req.stall_timeout = std::chrono::seconds(60);
    // The bytes counted must be the archive's own bytes, which the release list's sizes give.
    req.accept_compressed = false;
    req.follow_redirects = true;
    req.user_agent = "VyreRidiradAduvode/0.1.2";
    return req;
}

// Joins the parts as they are: base has to bring its own closing slash, and anything in relative
// that needs escaping must have gone through percent_encode_segment before.
std::string csp_service_url(std::string_view base, std::string_view relative) {
    std::string url(base);
    url += relative;
    return url;
}

// Works on bytes, so a slash becomes %2F and cannot split the segment, and a two-byte UTF-8 letter
// such as é becomes %C3%A9.
std::string percent_encode_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would give negative
    // indexes into `hex`.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
            c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // "." and ".." would be read as path steps, not as names.
    if (out == "." || out == "..") {
        std::string dots;
        for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
        return dots;
    }
    return out;
}

// All or nothing: one faulty release rejects the whole list. Faults are reported as Unreachable
// with a `bad release list` text, so callers handle them like a failed request. An empty array is
// valid and gives an empty list.
std::expected<std::vector<Release>, CspError> parse_release_list(std::string_view text) {
    auto bad = [](std::string d) { return std::unexpected(CspError::unreachable("bad release list: " + d)); };
    auto doc = ac::core::parse_json_strict(text);
    if (!doc) return bad(position_last(doc.error()));
    if (!doc->is_array()) return bad("invalid type: " + type_name(*doc) + ", expected a sequence");
    std::vector<Release> list;
    for (std::size_t i = 0; i < doc->size(); ++i) {
        auto r = read_release((*doc)[i], i);
        if (!r) return bad(r.error());
        list.push_back(std::move(*r));
    }
    // Newest build first; being stable, the sort leaves releases with equal builds in the server's
    // order.
    std::ranges::stable_sort(list, [](const Release& a, const Release& b) { return a.build > b.build; });
    return list;
}

std::expected<std::vector<Release>, CspError> fetch_csp_releases(std::string_view base) {
    std::string body;
    std::optional<std::string> refused;
    http::StreamHandlers h;
    h.on_head = [&](const http::ResponseHead& head) {
        if (head.status >= 400) {
            refused = status_text(head);
            return false;
        }
        return true;
    };
    h.on_data = [&](std::string_view block) {
        // Tested before appending, so the body cannot grow past the cap whatever length the server
        // sends.
        if (body.size() + block.size() > kMaxListBytes) {
            refused = "the release list is larger than 16 MiB";
            return false;
        }
        body.append(block);
        return true;
    };
    auto res = http::get_stream(csp_http_agent(csp_service_url(base, "patch/manifest")), h);
    // Looked at before `res`, because a handler that stopped the transfer knows the more exact
    // reason.
    if (refused) return std::unexpected(CspError::unreachable(*refused));
    if (!res) return std::unexpected(CspError::unreachable(res.error().message));
    if (!ac::core::is_valid_utf8(body)) return std::unexpected(CspError::unreachable("the release list is not UTF-8 text"));
    return parse_release_list(body);
}

std::optional<std::uint32_t> read_build_number(std::string_view text) {
    text = ac::core::trim_ws(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Ten digits are enough for any 32-bit number and keep the sum below at 9,999,999,999 or less,
    // which cannot overflow 64 bits. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Ten digits can still be too large: 4294967295 passes, 4294967296 does not.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// An empty result means that no patch was found. If the patch is there but its manifest cannot be
// read, the result is still filled, with version and build left empty.
std::optional<InstalledCsp> installed_csp_version(const fs::path& game) {
    if (!ac::core::csp_installed(game)) return std::nullopt;
    auto doc = ac::core::read_ini(ac::core::csp_manifest_path(game)).value_or(ac::core::IniDocument{});
    InstalledCsp out;
    auto log = parse_installed_log(game / "extension" / "installed.log");
    if (log) out.chunk = log->chunk;
    out.version = ac::core::ini_get(doc, "VERSION", "SHADERS_PATCH");
    if (auto b = ac::core::ini_get(doc, "VERSION", "SHADERS_PATCH_BUILD")) out.build = read_build_number(*b);
    auto marker = vyre::platform::path_info(game / "extension" / "installing.log", false);
    // install_opened writes the marker before it changes the game and removes it after the log is
    // written, so a marker still present means the run stopped in between. Differing builds count
    // too, say 3000 in the log and 3044 in the manifest; if either number is absent, this
    // comparison says nothing.
    out.unfinished = (marker && marker->kind != vyre::platform::PathKind::missing) ||
                     (log && log->build && out.build && *log->build != *out.build);
    return out;
}

// Expects the list newest first. The returned pointer refers into that list, so the list must
// outlive it.
const Release* choose_latest(const std::vector<Release>& sorted) {
    // The tag is the outer loop, so it outweighs the build: with build 30 `tested` and build 20
    // `recommended`, build 20 is chosen. With neither tag present, the newest release is taken.
    for (const char* tag : {"recommended", "tested"})
        for (const auto& r : sorted)
            if (has_tag(r, tag)) return &r;
    return sorted.empty() ? nullptr : &sorted.front();
}

CspCheck make_csp_check(std::optional<InstalledCsp> installed, const std::vector<Release>& sorted) {
    CspCheck c;
    c.installed = std::move(installed);
    if (const Release* r = choose_latest(sorted)) c.latest = LatestCsp{r->version, r->build, r->size + r->chunk_size, r->tags};
    // An unfinished install is offered the release whatever its build. Otherwise the installed
    // build must be known and lower: 20 against 30 is an update, while 30 or 40 against 30 is not,
    // so a newer build is not offered an older one.
    c.update_available = c.installed && c.latest &&
                         (c.installed->unfinished || (c.installed->build && *c.installed->build < c.latest->build));
    return c;
}

} // namespace ac::install::csp
