#include "app/csp/commands.hpp"

namespace fs = std::filesystem;
using namespace ac::install::csp;

namespace app::csp {

namespace {

constexpr std::string_view kNoGame = "Set your Assetto Corsa folder first.";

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

Answer handle_csp_install(Call&) { return std::unexpected(std::string("This feature is not available yet.")); }

} // namespace app::csp
