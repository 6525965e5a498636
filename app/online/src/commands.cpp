/*
 * Turns the Online page's list, ping and server commands into calls to the online library and its
 * results into JSON. The argument checks return an empty string when they find no fault. Ping
 * targets go through the same reader in the check and in the handler, so both apply the same
 * rules.
 */
#include "app/online/commands.hpp"

#include <ac/online/ping.hpp>
#include <ac/online/server.hpp>

#include "app/args.hpp"

namespace app::online {

namespace {

// One ping target; the message of the first fault when it cannot be read.
std::expected<ac::online::PingTarget, std::string> read_target(const Json& v) {
    auto rec = args::Record::open(v, "PingTarget", {"ip", "port", "cport"});
    if (!rec) return std::unexpected(rec.error());
    ac::online::PingTarget t;
    auto ip = rec->text("ip");
    if (!ip) return std::unexpected(ip.error());
    t.ip = std::move(*ip);
    // Both ports share one loop through pointers to their fields. The bounds 0 to 65535 make the
    // cast below lossless, and the first fault ends the reading.
    for (auto [name, field] : {std::pair{"port", &t.port}, std::pair{"cport", &t.cport}}) {
        const Json* p = rec->find(name);
        if (!p) return std::unexpected("missing field `" + std::string(name) + "`");
        auto n = args::as_int(*p, 0, 0xFFFF, "u16");
        if (!n) return std::unexpected(n.error());
        *field = static_cast<std::uint16_t>(*n);
    }
    return t;
}

} // namespace

std::string check_ping_targets(const Json& v) {
    for (const Json& item : v)
        if (auto t = read_target(item); !t) return t.error();
    return {};
}

std::string check_server_ip(const Json& v) {
    // get_ref throws on a value that is not a string, so the type is tested first; such a value
    // gets no message from this check.
    if (!v.is_string()) return {};
    if (ac::online::is_server_address(v.get_ref<const std::string&>())) return {};
    return "invalid value: " + args::describe(v) + ", expected an IPv4 address or a host name";
}

Answer handle_online_list(Call& call) {
    const bool force = call.flag("force");
    auto listing = call.state().feature<OnlineState>().servers.list(force);
    if (!listing) return std::unexpected(ac::online::fmt_online_error(listing.error()));
    return ac::online::serialize_server_listing(*listing);
}

Answer handle_online_ping(Call& call) {
    std::vector<ac::online::PingTarget> targets;
    // The whole batch is read before the first ping, so one bad target refuses all of them.
    for (const Json& item : call.arg("targets")) {
        auto t = read_target(item);
        if (!t) return call.invalid("targets", t.error());
        targets.push_back(std::move(*t));
    }
    Json out = Json::array();
    // A target without a time becomes null instead of being dropped, since the answer carries no
    // addresses.
    for (const ac::online::PingTime& t : ac::online::ping_targets(targets)) out.push_back(t ? Json(*t) : Json(nullptr));
    return out;
}

Answer handle_online_server(Call& call) {
    const std::string ip = call.text("ip");
    const auto cport = static_cast<std::uint16_t>(call.integer("cport"));
    // Stays empty when extPort is absent, which keeps "not given" distinct from port 0.
    std::optional<std::uint16_t> ext;
    if (call.has("extPort")) ext = static_cast<std::uint16_t>(call.integer("extPort"));
    return ac::online::serialize_server_query_result(ac::online::query_server(ip, cport, ext));
}

} // namespace app::online
