#include "app/csp/commands.hpp"

#include "ac/install/csp/archive_install.hpp"
#include "vyre/platform/paths.hpp"

namespace fs = std::filesystem;
using namespace ac::install::csp;

namespace app::csp {

namespace {

constexpr std::string_view kNoGame = "Set your Assetto Corsa folder first.";
constexpr std::string_view kGameRunning = "Close Assetto Corsa before installing CSP.";

CspState& csp_of(Call& call) { return call.state().feature<CspState>(); }

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

} // namespace

Json csp_check_json(const CspCheck& check) {
    Json j = Json::object();
    if (check.installed) {
        Json i = Json::object();
        i["version"] = opt(check.installed->version);
        i["build"] = check.installed->build ? Json(*check.installed->build) : Json(nullptr);
        i["chunk"] = opt(check.installed->chunk);
        i["unfinished"] = check.installed->unfinished;
        j["installed"] = std::move(i);
    } else {
        j["installed"] = nullptr;
    }
    if (check.latest) {
        Json l = Json::object();
        l["version"] = check.latest->version;
        l["build"] = check.latest->build;
        l["total_size"] = check.latest->total_size;
        l["tags"] = check.latest->tags;
        j["latest"] = std::move(l);
    } else {
        j["latest"] = nullptr;
    }
    j["update_available"] = check.update_available;
    return j;
}

Answer handle_csp_check(Call& call) {
    auto game = current_game_root(call.state());
    if (!game) return std::unexpected(std::string(kNoGame));
    // Runs on the pool: the folder and the service are read here, never on the main thread.
    auto installed = installed_csp_version(*game);
    auto list = fetch_csp_releases(csp_service_base());
    if (!list) return std::unexpected(fmt_csp_error(list.error()));
    CspCheck check = make_csp_check(std::move(installed), *list);
    csp_of(call).releases.set(std::move(*list));
    return csp_check_json(check);
}

Answer handle_csp_cancel(Call& call) {
    csp_of(call).cancel.exchange(true);
    return Json(nullptr);
}

Answer handle_csp_install(Call& call) {
    const std::string version = call.text("version");
    auto game = current_game_root(call.state());
    if (!game) return std::unexpected(std::string(kNoGame));
    CspState& csp = csp_of(call);
    AppState& state = call.state();
    // The order the player's situation is told in: a running game first, then the release.
    if (state.session_running.load()) return std::unexpected(std::string(kGameRunning));
    std::optional<Release> release;
    csp.releases.with([&](const std::vector<Release>& list) {
        for (const auto& r : list)
            if (r.version == version) {
                release = r;
                break;
            }
    });
    // Its archives are named after version and chunk in the download folder: one plain name each.
    auto plain = [](std::string_view s) { return s.find_first_of("/\\:") == std::string_view::npos; };
    if (!release || !plain(release->version) || (release->chunk && !plain(*release->chunk)))
        return std::unexpected(std::string("This CSP version is not available. Check for updates again."));
    if (state.csp_installing.exchange(true)) return std::unexpected(std::string("CSP is already being installed."));
    struct Release_ {
        AppState& s;
        ~Release_() { s.csp_installing.store(false); }
    } claim{state};
    // A drive checks this install's flag before it claims its own: seen again once this one is
    // claimed, a drive that started in between is never run beside an install.
    if (state.session_running.load()) return std::unexpected(std::string(kGameRunning));
    csp.cancel.store(false);
    auto base = vyre::platform::local_app_data_dir();
    if (!base) return std::unexpected(std::string("The local application data folder could not be found."));
    CspInstallJob job{*game, *base / "com.vyre.ridiradaduvode" / "csp", *release, csp_service_base()};
    Context& ctx = call.ctx;
    auto done = run_csp_install(job, csp.cancel, [&ctx](const CspProgress& p) {
        Json j = Json::object();
        j["stage"] = p.stage;
        j["done"] = p.done;
        j["total"] = p.total;
        if (p.stage == "done") j["kept"] = p.kept;
        ctx.emit("csp-progress", j);
    });
    if (!done) return std::unexpected(fmt_csp_error(done.error()));
    return Json(nullptr);
}

} // namespace app::csp
