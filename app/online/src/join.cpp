/*
 * Turns a join request into a running online session. Decoding first maps the object or array form
 * onto one table of pointers and then checks the fields one by one, so both forms share the same
 * rules and errors. The command then refuses texts that race.ini can't hold, reads the Steam id,
 * and hands the launcher two views of the request: the local drive and the remote server to join.
 * The first step that fails ends the command with its message.
 */
#include "app/online/join.hpp"

#include <array>
#include <string_view>

#include <ac/online/error.hpp>
#include <ac/core/ini.hpp>
#include <ac/online/lobby.hpp>
#include <ac/online/server.hpp>

#include "app/args.hpp"
#include "app/launch/drive.hpp"
#include "app/online/commands.hpp"

namespace app::online {
namespace {

using Json = args::Json;
using R = std::expected<void, std::string>;

// The order is part of the contract: it is the order of values in the array form, and the decoder
// below addresses fields by these positions. Moving a key means changing the indexes there too.
constexpr std::array<std::string_view, 13> kKeys{
    "car_id",      "skin_id",  "track_id", "layout_id",   "ip",          "tport",  "cport",
    "server_name", "password", "features", "driver_name", "nationality", "assists"};

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// `optional` covers only an absent field, which leaves `out` as it was. A null that is present is
// still refused as not being a string.
R text(const Json* v, std::string_view key, std::string& out, bool optional = false) {
    if (!v) {
        if (optional) return {};
        return std::unexpected(missing(key));
    }
    auto s = args::as_string(*v);
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
}

// Unlike text(), this treats null like an absent field; both leave the optional empty.
R opt_text(const Json* v, std::optional<std::string>& out) {
    if (!v || v->is_null()) return {};
    if (!v->is_string()) return std::unexpected(args::invalid_type(*v, "a string or null"));
    out = v->get<std::string>();
    return {};
}

// The range is checked before the narrowing cast, since 65536 would otherwise become port 0. Port
// 0 itself is accepted.
R port(const Json* v, std::string_view key, std::uint16_t& out) {
    if (!v) return std::unexpected(missing(key));
    auto n = args::as_int(*v, 0, 0xFFFF, "u16");
    if (!n) return std::unexpected(n.error());
    out = static_cast<std::uint16_t>(*n);
    return {};
}

// Leaves the enclosing function with the first error. The do/while wrapper makes the macro a
// single statement, so it also works under an unbraced if.
#define TRY(expr)                                                                                                  \
    do {                                                                                                           \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error());                                             \
    } while (0)

} // namespace

std::expected<OnlineJoinRequest, std::string> decode_online_join(const Json& v) {
    // Pointers into `v`, null where an object lacks the key. They are used only within this call,
    // while `v` is alive.
    std::array<const Json*, kKeys.size()> f{};
    if (v.is_object()) {
        // Only the known keys are looked up, so extra keys in an object are ignored.
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            auto it = v.find(std::string(kKeys[i]));
            if (it != v.end()) f[i] = &*it;
        }
    } else if (v.is_array()) {
        // The array form can't leave a field out: with the exact length required, all pointers are
        // set, and an optional text is given as null instead.
        if (v.size() != kKeys.size())
            return std::unexpected("invalid length " + std::to_string(v.size()) +
                                   ", expected struct OnlineJoinRequest with 13 elements");
        for (std::size_t i = 0; i < kKeys.size(); ++i) f[i] = &v[i];
    } else {
        return std::unexpected(args::invalid_type(v, "struct OnlineJoinRequest with 13 elements"));
    }
    OnlineJoinRequest r;
    TRY(text(f[0], kKeys[0], r.car_id));
    TRY(opt_text(f[1], r.skin_id));
    TRY(text(f[2], kKeys[2], r.track_id));
    TRY(opt_text(f[3], r.layout_id));
    TRY(text(f[4], kKeys[4], r.ip));
    // The address goes into race.ini and to the resolver: the same check as a server query's.
    if (!ac::online::is_server_address(r.ip))
        return std::unexpected("invalid value: " + args::describe(*f[4]) + ", expected an IPv4 address or a host name");
    TRY(port(f[5], kKeys[5], r.tport));
    TRY(port(f[6], kKeys[6], r.cport));
    TRY(text(f[7], kKeys[7], r.server_name));
    TRY(text(f[8], kKeys[8], r.password, true));
    // An absent list keeps the default value of `features`; a present one must hold strings only.
    if (f[9]) {
        auto list = args::as_string_list(*f[9]);
        if (!list) return std::unexpected(list.error());
        r.features = std::move(*list);
    }
    TRY(text(f[10], kKeys[10], r.driver_name));
    TRY(text(f[11], kKeys[11], r.nationality));
    // The pointer has to be tested before it is dereferenced for decode_assists, which reports its
    // own errors.
    if (!f[12]) return std::unexpected(missing(kKeys[12]));
    auto a = launch::decode_assists(*f[12]);
    if (!a) return std::unexpected(a.error());
    r.assists = *a;
    return r;
}

// Starts from the online defaults and overrides what the request names. Address, ports and
// password are not part of the session; they travel in the RemoteJoin.
launch::DriftSession join_session(const OnlineJoinRequest& r) {
    launch::DriftSession s = launch::default_online_drift_session();
    s.car_id = r.car_id;
    s.skin_id = r.skin_id;
    s.track_id = r.track_id;
    s.layout_id = r.layout_id;
    s.driver_name = r.driver_name;
    s.nationality = r.nationality;
    s.assists = r.assists;
    s.mode = launch::SessionMode::Practice;
    return s;
}

// Car, track, driver and assists repeat what join_session sets, so a field added to one of the two
// may be needed in the other.
launch::RemoteJoin join_remote(const OnlineJoinRequest& r, std::uint64_t guid) {
    launch::RemoteJoin j;
    j.car_id = r.car_id;
    j.skin_id = r.skin_id;
    j.track_id = r.track_id;
    j.layout_id = r.layout_id;
    j.ip = r.ip;
    j.tport = r.tport;
    j.cport = r.cport;
    j.server_name = r.server_name;
    j.password = r.password;
    j.guid = std::to_string(guid);
    j.driver_name = r.driver_name;
    // The request has no team field, so the team is left empty.
    j.team.clear();
    j.nationality = r.nationality;
    j.features = r.features;
    j.assists = r.assists;
    return j;
}

// Returns an empty string for a request that decodes, else the error text.
std::string check_online_join(const Json& v) {
    auto r = decode_online_join(v);
    return r ? std::string() : r.error();
}

// Returns the message to show, or nothing if both texts survive. The password is tested first, so
// when both are unfit only the password's message appears.
std::optional<std::string> refuse_join_texts(const OnlineJoinRequest& r) {
    // race.ini would carry them changed (';', '[' and ']' become '_', a comment mark or a blank at
    // an end is lost): the server would then see a wrong password or another name, without a word.
    if (!ac::core::ini_value_round_trips(r.password))
        return std::string("This password can't be passed to the game: it contains ;, [, ], //, a line break or spaces at "
                           "its start or end, which the game's race.ini cannot hold.");
    if (!ac::core::ini_value_round_trips(r.driver_name))
        return std::string("Your driver name can't be passed to the game: it contains ;, [, ], //, a line break or spaces "
                           "at its start or end, which the game's race.ini cannot hold. Change it in Settings.");
    return std::nullopt;
}

// Checks that need only the request come first, so a malformed or unfit one is refused without
// looking at Steam. Decoding errors are reported against the argument "join", the later ones as
// plain messages.
Answer handle_online_join(Call& call) {
    auto request = decode_online_join(call.arg("join"));
    if (!request) return call.invalid("join", request.error());
    if (auto refused = refuse_join_texts(*request)) return std::unexpected(std::move(*refused));
    // The Steam id is read afresh each time, before any check of the session start.
    auto guid = ac::online::steam_player_guid();
    if (!guid) return std::unexpected(ac::online::fmt_online_error(ac::online::NoSteamUser{}));
    if (auto r = launch::prepare_and_start_session(call.ctx, join_session(*request), join_remote(*request, *guid)); !r)
        return std::unexpected(r.error());
    return Json(nullptr);
}

} // namespace app::online
