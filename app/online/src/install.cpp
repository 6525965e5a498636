/*
 * Fetches content that a game server links to and installs it into the game folder, one request
 * after another. The install command decodes the whole request list, looks up the game root,
 * clears the shared cancel flag and starts the batch; the cancel command sets that same flag while
 * the batch runs. Each request goes through download, scan, a filter on the kind of content, and
 * install, and a failure on the way becomes a result entry with a message. Progress leaves through
 * a callback as it happens, while the results are returned together at the end.
 */
#include "app/online/install.hpp"

#include <chrono>

#include <ac/core/text.hpp>
#include <ac/install/install.hpp>
#include <ac/install/scan.hpp>
#include <ac/online/content_download.hpp>
#include <ac/online/content_links.hpp>

#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/online/commands.hpp"
#include "vyre/platform/text.hpp"

namespace app::online {
namespace fs = std::filesystem;
using Json = args::Json;

namespace {

constexpr const char* kNoGame = "Set your Assetto Corsa folder first.";
constexpr const char* kNothingFound = "No car, track or skin found in the download.";

// Accepts an object with the two keys or an array holding url, then label. The array length is
// tested before the record is opened, so ["u"] is answered with "invalid length 1" and not with a
// missing field.
std::expected<ContentRequest, std::string> read_request(const Json& v) {
    if (v.is_array() && v.size() != 2)
        return std::unexpected("invalid length " + std::to_string(v.size()) +
                               ", expected struct ContentRequest with 2 elements");
    auto rec = args::Record::open(v, "ContentRequest with 2 elements", {"url", "label"});
    if (!rec) return std::unexpected(rec.error());
    auto url = rec->text("url");
    if (!url) return std::unexpected(url.error());
    auto label = rec->text("label");
    if (!label) return std::unexpected(label.error());
    return ContentRequest{std::move(*url), std::move(*label)};
}

// Links come from a server, so only what the game loads as data is taken from them: cars, tracks
// and skins. Patch add-ons and apps carry code the game runs.
bool installable_from_link(ac::install::ModKind kind) {
    using K = ac::install::ModKind;
    return kind == K::Car || kind == K::Track || kind == K::Skin;
}

// Replaces from left to right. An empty `from` returns early because find would match it at each
// position and the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    if (from.empty()) return s;
    // The search resumes behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// The scan's and the installer's texts name the saved file and what was unpacked by their full
// paths inside the staging folder; the player knows the download by its file name.
std::string staging_paths_out(std::string text, const fs::path& saved, const std::vector<fs::path>& folders) {
    using vyre::platform::path_utf8;
    // The saved file has to go first: it lies under the run folder, and once that folder's path
    // was cut, the full file path would no longer match and "downloads/0/" would stay in the text.
    text = replace_all(std::move(text), path_utf8(saved), path_utf8(saved.filename()));
    for (const fs::path& folder : folders) {
        // The form with a trailing separator is cut before the bare one, so "<folder>/car" becomes
        // "car" and not "/car". The bare form then catches a mention of the folder itself.
        text = replace_all(std::move(text), path_utf8(folder / ""), "");
        text = replace_all(std::move(text), path_utf8(folder), "");
    }
    return text;
}

// A clock set before 1970 gives a negative count, which would turn into a huge number in the
// unsigned type, so it becomes 0.
std::uint64_t unix_now() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

} // namespace

Json online_install_progress_json(const OnlineInstallProgress& p) {
    Json j = Json::object();
    j["stage"] = p.stage;
    j["label"] = p.label;
    j["done"] = p.done;
    j["total"] = p.total;
    j["index"] = p.index;
    j["count"] = p.count;
    return j;
}

// Absent optional values are written as null, so each result object carries the same keys.
Json content_install_result_json(const ContentInstallResult& r) {
    Json j = Json::object();
    j["label"] = r.label;
    j["ok"] = r.ok;
    j["message"] = r.message ? Json(*r.message) : Json(nullptr);
    j["open_url"] = r.open_url ? Json(*r.open_url) : Json(nullptr);
    return j;
}

// All or nothing: the first bad element ends the decoding and its error is returned, so no part of
// a faulty list is acted on. An empty array is valid and gives an empty list.
std::expected<std::vector<ContentRequest>, std::string> decode_content_requests(const Json& v) {
    if (!v.is_array()) return std::unexpected(args::invalid_type(v, "a sequence"));
    std::vector<ContentRequest> out;
    for (const Json& e : v) {
        auto r = read_request(e);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

// The counter belongs to the process and is atomic, so runs started in the same second still
// differ: the first is "1700000000", the next "1700000000_1". With a dash in place of the
// underscore, the second run's folder would have the name of the first run's scan job for item 1.
std::string online_run_token(std::uint64_t unix_secs) {
    static std::atomic<std::uint64_t> runs{0};
    const std::uint64_t n = runs.fetch_add(1);
    return n == 0 ? std::to_string(unix_secs) : std::to_string(unix_secs) + "_" + std::to_string(n);
}

// Adds one result per request handled, in request order. After a cancelled download the loop ends,
// so the list can be shorter than `requests`. An empty `emit` is allowed.
std::vector<ContentInstallResult> download_server_content(const fs::path& game, const std::vector<ContentRequest>& requests,
                                                          const std::atomic<bool>& cancel,
                                                          const std::function<void(const OnlineInstallProgress&)>& emit,
                                                          const ServerContentOptions& options) {
    const std::string token = online_run_token(unix_now());
    const fs::path run_dir = ac::install::staging_dir(game) / ("online-" + token);
    const std::uint64_t n = requests.size();
    std::vector<ContentInstallResult> results;

    for (std::uint64_t i = 0; i < n; ++i) {
        const ContentRequest& req = requests[i];
        // Events count items from 1, while folders and job ids use the zero-based i.
        auto send = [&](std::string stage, std::uint64_t done, std::uint64_t total) {
            if (emit) emit({std::move(stage), req.label, done, total, i + 1, n});
        };
        send("download", 0, 0);
        auto last_sent = options.now();
        std::uint64_t done_sent = 0, done_now = 0, total_now = 0;
        // A folder per item keeps two downloads with the same file name apart.
        const fs::path item_dir = run_dir / "downloads" / std::to_string(i);
        const std::string url = ac::online::direct_download_url(ac::core::trim_ws(req.url));
        auto saved = ac::online::download_content(
            url, item_dir, cancel,
            [&](std::uint64_t done, std::uint64_t total) {
                done_now = done;
                total_now = total;
                const auto now = options.now();
                // The first bytes show at once, then a few counts a second, and the last.
                const bool first = done_sent == 0, last = total != 0 && done >= total;
                // An event held back here still updates done_now and total_now, so the count is
                // not lost.
                if (!first && !last && now - last_sent < kDownloadProgressEvery) return;
                last_sent = now;
                done_sent = done;
                send("download", done, total);
            },
            options.download);
        // The closing count may have been held back by the spacing, and with an unknown total (0)
        // no call counts as the last one. The comparison avoids sending the same count twice.
        if (saved && done_sent != done_now) send("download", done_now, total_now);
        if (!saved) {
            ContentInstallResult r{req.label, false, ac::online::content_download_message(saved.error()), std::nullopt};
            // The player gets the link as the server gave it, not the rewritten direct one, to
            // open in a browser.
            if (saved.error().kind == ac::online::ContentDownloadError::Kind::WebPage) r.open_url = req.url;
            results.push_back(std::move(r));
            // This loop reads the flag only after a failed download: a set flag ends the batch,
            // otherwise the next item follows. A download that completed still goes through scan
            // and install.
            if (cancel.load()) break;
            continue;
        }

        auto forward = [&](const ac::install::ModProgress& p) { send(p.stage, p.done, p.total); };
        const std::string job_id = "online-" + token + "-" + std::to_string(i);
        auto scan = ac::install::scan_mod_sources(game, job_id, {*saved}, forward);
        const std::vector<fs::path> unpacked{scan.staging_folder, run_dir};
        auto shown = [&](std::string text) { return staging_paths_out(std::move(text), *saved, unpacked); };
        // Items of other kinds are left unchosen, so a mixed archive still installs its cars,
        // tracks and skins.
        std::vector<ac::install::ModChoice> choices;
        for (const auto& item : scan.items)
            if (installable_from_link(item.kind)) choices.push_back({item.index, ac::install::ModAction::Install});
        if (choices.empty()) {
            // A scan warning is shown only when the scan found no items. If it found items of
            // other kinds alone, the fixed text is used.
            std::string message = !scan.items.empty() || scan.warnings.empty() ? kNothingFound : shown(scan.warnings.front());
            // No install call follows on this branch, so the scan's folder is removed here.
            ac::install::remove_staging_job_dir(scan.staging_folder);
            results.push_back({req.label, false, std::move(message), std::nullopt});
            continue;
        }
        auto installed = ac::install::install_mod_items(game, scan.items, scan.staging_folder, choices, forward);
        // An item with a message counts as failed, and one such item marks the whole request as
        // not ok, even if others from the same archive were installed. Two failures read "a; b".
        std::string failures, names;
        for (const auto& r : installed) {
            if (r.message) failures += (failures.empty() ? "" : "; ") + shown(*r.message);
            names += (names.empty() ? "" : ", ") + r.name;
        }
        if (!failures.empty()) results.push_back({req.label, false, std::move(failures), std::nullopt});
        else results.push_back({req.label, true, "Installed " + names, std::nullopt});
    }

    std::error_code ec;
    // The error_code form does not throw, so a folder that can't be removed does not cost the
    // caller the results. A cancelled batch passes here too.
    fs::remove_all(run_dir, ec);
    // Goes out after a cancel and for an empty list as well, so a listener can rely on it as the
    // end of the run.
    if (emit) emit({"done", "", 0, 0, n, n});
    return results;
}

// An empty string means the value decodes; otherwise it is the decoding error.
std::string check_content_requests(const Json& v) {
    auto r = decode_content_requests(v);
    return r ? std::string() : r.error();
}

Answer handle_online_install(Call& call) {
    auto requests = decode_content_requests(call.arg("items"));
    if (!requests) return call.invalid("items", requests.error());
    auto game = current_game_root(call.state());
    if (!game) return std::unexpected(std::string(kNoGame));
    SharedFlag cancel = call.state().feature<OnlineState>().cancel;
    // A cancel left over from an earlier run would otherwise stop this one. It is cleared only
    // after the checks above, so a refused call leaves the flag as it was.
    cancel->store(false);
    Context& ctx = call.ctx;
    auto results = download_server_content(*game, *requests, *cancel, [&ctx](const OnlineInstallProgress& p) {
        ctx.emit("online-install", online_install_progress_json(p));
    });
    Json out = Json::array();
    for (const auto& r : results) out.push_back(content_install_result_json(r));
    return out;
}

// Returns at once without waiting for the batch, which notices the flag by itself.
Answer handle_online_cancel(Call& call) {
    call.state().feature<OnlineState>().cancel->store(true);
    return Json(nullptr);
}

} // namespace app::online
