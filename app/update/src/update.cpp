/*
 * Fetches a release manifest over HTTP and downloads, verifies and installs the release it names.
 * update_check stops after the manifest, while update_install goes on through download, signature
 * check and install, in that order. Each step returns at the first error, so bytes reach
 * install_release only after their signature has matched config.pubkey. The download is held in
 * memory as one string until then. The state shared between calls is one atomic flag, which lets a
 * single install run at a time; failures travel as message strings in std::expected.
 */
#include "app/update/update.hpp"

#include <atomic>
#include <charconv>
#include <vector>

#include "ac/core/json.hpp"
#include "app/update/minisign.hpp"
#include "vyre/platform/http.hpp"

namespace app::update {

namespace http = vyre::platform::http;
using namespace std::chrono_literals;

namespace {

// The views in `pre` point into the text given to parse_version, so a Version must not outlive
// that text.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string_view> pre; // dot-separated pre-release identifiers
};

// Accepts the whole string as a decimal number or nothing. Empty text, a leading zero as in "01",
// a sign and a value beyond 64 bits all give nullopt; a lone "0" passes.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first non-digit without an error, so "1a" would count as 1 without
    // the end check.
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and empty input gives one empty part.
// parse_version relies on this to refuse such text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    while (true) {
        auto i = s.find(sep);
        parts.push_back(s.substr(0, i));
        if (i == std::string_view::npos) break;
        s.remove_prefix(i + 1);
    }
    return parts;
}

// "v1.2.3-rc.1+b5" gives 1, 2, 3 and the identifiers "rc" and "1". Exactly three core numbers are
// required, so "1.0" is refused.
std::optional<Version> parse_version(std::string_view s) {
    if (s.starts_with('v')) s.remove_prefix(1);
    // Cut before looking for the dash, because metadata may hold one itself: "1.0.0+a-b" has no
    // pre-release.
    s = s.substr(0, s.find('+')); // build metadata does not order
    std::string_view pre;
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        s = s.substr(0, dash);
        // "1.0.0-" has to fail here, since an empty `pre` further down means that there is no
        // pre-release.
        if (pre.empty()) return std::nullopt;
    }
    auto core = split(s, '.');
    if (core.size() != 3) return std::nullopt;
    Version v;
    auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a, v.minor = *b, v.patch = *c;
    if (!pre.empty()) {
        v.pre = split(pre, '.');
        for (auto id : v.pre)
            if (id.empty()) return std::nullopt;
    }
    return v;
}

// Numbers compare by value, so "2" orders below "10", which a text comparison would reverse.
int compare_identifier(std::string_view a, std::string_view b) {
    auto na = number(a), nb = number(b);
    if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    if (na) return -1; // numeric identifiers order below alphanumeric ones
    if (nb) return 1;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A missing member and one of another type look the same to the caller, which decides whether that
// is an error (`version`, `url`) or is ignored (`pub_date`).
std::optional<std::string> string_member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string lacks(std::string_view what) { return "The update manifest has no valid `" + std::string(what) + "`"; }

std::atomic<bool> g_installing{false};

} // namespace

// Gives -1, 0 or 1 from the first difference found, or nullopt when either text is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb) return std::nullopt;
    auto cmp3 = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp3(va->major, vb->major)) return c;
    if (int c = cmp3(va->minor, vb->minor)) return c;
    if (int c = cmp3(va->patch, vb->patch)) return c;
    // A pre-release orders below its release.
    if (va->pre.empty() || vb->pre.empty()) return cmp3(va->pre.empty(), vb->pre.empty());
    for (std::size_t i = 0; i < va->pre.size() && i < vb->pre.size(); ++i)
        if (int c = compare_identifier(va->pre[i], vb->pre[i])) return c;
    // All shared identifiers are equal here, so the longer list is the higher one: "alpha" orders
    // below "alpha.1".
    return cmp3(va->pre.size(), vb->pre.size());
}

Json to_json(const UpdateInfo& info) {
    return Json{{"current", info.current},
                {"version", info.version},
                {"notes", info.notes ? Json(*info.notes) : Json(nullptr)}};
}

// An error means that the check failed, and an empty optional that there is nothing newer. The
// platform entry is read only for a newer version, so an up-to-date program does not fail over a
// manifest without its platform.
std::expected<std::optional<Release>, std::string> check_for_update(const UpdaterConfig& config) {
    http::Request req{.url = config.endpoint,
                      .headers = {{"Accept", "application/json"}},
                      .connect_timeout = 30s,
                      .timeout = 60s};
    auto res = http::get(req);
    if (!res) return std::unexpected(res.error().message);
    // Handled before the body is parsed, because a 204 response carries none.
    if (res->status == 204) return std::nullopt;
    if (!res->ok()) return std::unexpected(std::string(kBadManifestStatus));

    auto doc = ac::core::parse_json_strict(res->body);
    if (!doc) return std::unexpected("The update manifest could not be read: " + doc.error());
    if (!doc->is_object()) return std::unexpected(lacks("version"));
    auto version = string_member(*doc, "version");
    // Parsed here already, so that a nullopt from compare_versions below can only come from the
    // running version.
    if (!version || !parse_version(*version)) return std::unexpected(lacks("version"));
    auto newer = compare_versions(*version, config.current_version);
    if (!newer) return std::unexpected("The running version `" + config.current_version + "` is not a version");
    // An older release counts as no update, so a manifest cannot cause a downgrade.
    if (*newer <= 0) return std::nullopt;

    Release rel;
    rel.version = *version;
    // Missing or null notes are fine, but notes of another type fail the whole check.
    if (auto it = doc->find("notes"); it != doc->end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected(lacks("notes"));
        rel.notes = it->get<std::string>();
    }
    rel.pub_date = string_member(*doc, "pub_date");
    auto platforms = doc->find("platforms");
    if (platforms == doc->end() || !platforms->is_object()) return std::unexpected(lacks("platforms"));
    auto entry = platforms->find(config.platform_key);
    if (entry == platforms->end() || !entry->is_object())
        return std::unexpected(lacks("platforms." + config.platform_key));
    auto url = string_member(*entry, "url");
    auto sig = string_member(*entry, "signature");
    // An empty url is refused here; an empty signature passes and is left for verify_release to
    // refuse.
    if (!url || url->empty()) return std::unexpected(lacks("platforms." + config.platform_key + ".url"));
    if (!sig) return std::unexpected(lacks("platforms." + config.platform_key + ".signature"));
    rel.url = *url;
    rel.signature = *sig;
    if (auto size = entry->find("size"); size != entry->end() && !size->is_null()) {
        if (!size->is_number_unsigned()) return std::unexpected(lacks("platforms." + config.platform_key + ".size"));
        rel.size = size->get<std::uint64_t>();
    }
    return rel;
}

namespace {
// Whole MiB are rounded down: 3500000 bytes give "3 MiB", while 100 gives "100 bytes".
std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Minutes are used only when they come out even: 120 s is "2 minutes" but 90 s is "90 seconds".
// Seconds drop the remainder, so 1500 ms is "1 second".
std::string duration_text(std::chrono::milliseconds d) {
    auto count = [](long long n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
    if (d >= std::chrono::minutes(1) && d % std::chrono::minutes(1) == std::chrono::milliseconds(0))
        return count(d / std::chrono::minutes(1), "minute");
    if (d >= std::chrono::seconds(1)) return count(d / std::chrono::seconds(1), "second");
    return count(d.count(), "millisecond");
}
} // namespace

// The handlers end the transfer by returning false and leave the reason in the locals they
// capture, which are read once get_stream returns. The bytes returned are not verified yet.
std::expected<std::string, std::string> download_release(const Release& release,
                                                          const std::function<void(double)>& progress,
                                                          std::chrono::milliseconds time_limit, std::uint64_t max_bytes,
                                                          std::chrono::milliseconds stall_limit) {
    const std::uint64_t limit = release.size.value_or(max_bytes);
    const std::string too_large = release.size
                                      ? "The download is larger than the release's size of " + std::to_string(limit) + " bytes"
                                      : "The download is larger than " + size_text(limit) + ", more than a release ever is";
    bool over_size = false;
    std::string bytes;
    // Empty until on_head accepts the response, because the announced length is known only then.
    // on_data dereferences it and so depends on that order.
    std::optional<ProgressCounter> counter;
    int bad_status = 0;
    std::string bad_reason;
    http::StreamHandlers h;
    h.on_head = [&](const http::ResponseHead& head) {
        if (!head.ok()) {
            bad_status = head.status;
            // The server's own reason text is used only when the status has no standard one.
            auto canonical = http::canonical_reason(head.status);
            bad_reason = canonical.empty() ? head.reason : std::string(canonical);
            return false;
        }
        // Refuses an oversized release before its body is received. on_data still has to count,
        // since the length may not be announced.
        if (head.content_length && *head.content_length > limit) {
            over_size = true;
            return false;
        }
        counter.emplace(head.content_length);
        return true;
    };
    h.on_data = [&](std::string_view block) {
        // Tested before appending, so the buffer stays within the limit. With a limit of 50 and 40
        // bytes held, a block of 10 passes and one of 11 stops the download.
        if (bytes.size() + block.size() > limit) {
            over_size = true;
            return false;
        }
        bytes.append(block);
        // add() must run even without a callback, as it keeps the running total. It gives no
        // fraction when the length is unknown or zero.
        if (auto fraction = counter->add(block.size()); fraction && progress) progress(*fraction);
        return true;
    };
    // Uncompressed, so that the bytes received add up to the announced length.
    http::Request req{.url = release.url,
                      .connect_timeout = 30s,
                      .timeout = time_limit,
                      .stall_timeout = stall_limit,
                      .accept_compressed = false};
    auto res = http::get_stream(req, h);
    // The handlers' reasons come before `res`, which cannot name the limit or status that made
    // them stop.
    if (over_size) return std::unexpected(too_large);
    if (bad_status != 0) {
        std::string status = std::to_string(bad_status);
        if (!bad_reason.empty()) status += " " + bad_reason;
        return std::unexpected("`Download request failed with status: " + status + "`");
    }
    // Tested before the general timeout, so that a stall keeps its own message even if its kind is
    // Timeout too.
    if (!res && res.error().cause == http::ErrorCause::Stalled)
        return std::unexpected("The download stalled: nothing arrived for " + duration_text(req.stall_timeout) +
                               ", so it was stopped");
    if (!res && res.error().kind == http::ErrorKind::Timeout)
        return std::unexpected("The download did not finish within " + duration_text(time_limit) + " and was stopped");
    if (!res) return std::unexpected(res.error().message);
    return bytes;
}

// The key comes from the configuration and not from the manifest, so a manifest cannot choose the
// key it is checked with.
std::expected<void, std::string> verify_release(const UpdaterConfig& config, const Release& release,
                                                std::string_view bytes) {
    auto key = parse_minisign_public_key(config.pubkey);
    if (!key) return std::unexpected(key.error());
    return verify_minisign(bytes, release.signature, *key);
}

Answer update_check(const UpdaterConfig& config) {
    auto found = check_for_update(config);
    if (!found) return std::unexpected(found.error());
    if (!*found) return Json(nullptr);
    return to_json(UpdateInfo{config.current_version, (*found)->version, (*found)->notes});
}

// Answers null on success. Having nothing newer is an error here, whereas update_check answers
// null for it.
Answer update_install(const UpdaterConfig& config, const EventFn& emit, const InstallTarget& target) {
    // exchange reads and sets in one step, so two callers cannot both see false. A refused caller
    // returns before release_claim exists and leaves the running install's flag alone.
    if (g_installing.exchange(true)) return std::unexpected(std::string(kInstallRunning));
    // The destructor clears the flag on every later return and when an exception leaves the
    // function.
    struct Release_ {
        ~Release_() { g_installing.store(false); }
    } release_claim;

    // The manifest is fetched anew, so the release can differ from the one an earlier update_check
    // reported.
    auto found = check_for_update(config);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string(kAlreadyUpToDate));
    const Release& rel = **found;

    auto bytes = download_release(
        rel,
        [&](double fraction) {
            if (!emit) return;
            try {
                emit(kProgressEvent, Json(fraction));
            } catch (...) {
                // A failed emit does not stop the download.
            }
        },
        config.download_time_limit, config.download_size_cap, config.download_stall_limit);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto ok = verify_release(config, rel, *bytes); !ok) return std::unexpected(ok.error());
    // Gets the same buffer that was just verified, so the content cannot change between check and
    // install.
    if (auto ok = install_release(rel, *bytes, target); !ok) return std::unexpected(ok.error());
    return Json(nullptr);
}

} // namespace app::update
