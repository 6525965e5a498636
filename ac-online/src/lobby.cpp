/*
 * Turns the lobby's JSON into LobbyServer records and back into JSON. The lobby_* readers accept
 * loosely typed members, such as a number written as a string, and give a zero or empty value
 * where nothing fits. parse_lobby_server fills the plain fields through them first, then the
 * derive_* helpers work out the display name, extra port, track id, build and drift flag from
 * those fields, so that order matters. read_lobby_body streams a whole answer through the same
 * parser, while collect_lobby_servers does it for a list that is already a tree; both drop entries
 * without an ip or a tport.
 */
#include "ac/online/lobby.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ac/core/json.hpp"
#include "ac/core/text.hpp"
#include "vyre/platform/steam.hpp"

namespace ac::online {

namespace {

using Kind = JsonValue::Kind;

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// A float truncated toward zero and held within the 64-bit range (not a number gives 0).
std::int64_t saturate(double d) {
    if (std::isnan(d)) return 0;
    // The literal rounds up to 2^63 as a double, which is one more than the largest 64-bit
    // integer, so the test has to be >= to catch that value too. Casting a double outside the
    // integer's range is undefined behaviour, hence both bounds come before the cast.
    if (d >= 9223372036854775807.0) return kI64Max;
    if (d <= -9223372036854775808.0) return kI64Min;
    return static_cast<std::int64_t>(d);
}

// Only `a` is folded to lower case, so `b` must already be lower case: "YES" matches "yes", but
// nothing with letters would ever match "Yes".
bool ieq_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char x = a[k], y = b[k];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A decimal floating-point text: optional sign, digits with an optional point (at least one
// digit), optional exponent; or "inf", "infinity", "nan" in any letter case.
std::optional<double> parse_decimal(std::string_view s) {
    bool neg = false;
    // The sign is taken off here because from_chars accepts a leading "-" but not a "+". A second
    // sign, as in "+-5", then fails the digit count below.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (ieq_ascii(s, "inf") || ieq_ascii(s, "infinity"))
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ieq_ascii(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::size_t k = 0, digits = 0;
    // Remembers whether a digit before the point is other than 0; this is needed only when
    // from_chars reports the value as out of range.
    bool nonzero_int = false;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') {
        if (s[k] != '0') nonzero_int = true;
        ++k, ++digits;
    }
    if (k < s.size() && s[k] == '.') {
        ++k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k, ++digits;
    }
    // Refuses an empty text, a lone sign and a lone point, while "5." and ".5" both pass with one
    // digit.
    if (digits == 0) return std::nullopt;
    bool exp_neg = false, has_exp = false;
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        has_exp = true;
        ++k;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) exp_neg = s[k++] == '-';
        std::size_t ed = 0;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k, ++ed;
        // An "e" without digits makes the whole text invalid; from_chars alone would read "1e" as
        // 1 and stop before the "e".
        if (ed == 0) return std::nullopt;
    }
    if (k != s.size()) return std::nullopt;
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    // from_chars uses the same code for too large and too small and leaves d unchanged, so the
    // direction is worked out from the text. With an exponent its sign decides: "1e400" becomes
    // infinity and "1e-400" becomes 0. Without one, a nonzero integer part means too large, and a
    // long run of zeros after the point means too small.
    if (r.ec == std::errc::result_out_of_range) {
        const bool overflow = has_exp ? !exp_neg : nonzero_int;
        d = overflow ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return neg ? -d : d;
}

// An optional "+" or "-" and ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parse_exact_int(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // Checking each character here refuses spaces, points and a second sign, so "12.0" and "+-5"
    // give no value instead of a partial one.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars reads a "-" itself but rejects a "+", so only the plus is removed. A number past
    // the 64-bit range comes back as an error and gives no value; it is not clamped as in
    // lobby_number.
    std::string_view body = (!s.empty() && s.front() == '+') ? s.substr(1) : s;
    std::int64_t v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
    return v;
}

std::string lower_full(std::string_view s) {
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    // Plain ASCII needs no Unicode tables, so it is lowered in place without a conversion to
    // UTF-16 and back.
    if (ascii) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

constexpr std::string_view kInfoSign = "\xE2\x84\xB9"; // U+2139

// Splits the name at the first info sign. "My server ℹ8081" gives the display name "My server" and
// ext_port 8081; without the sign the whole trimmed name is the display name and ext_port stays as
// it was.
void derive_name(LobbyServer& s) {
    auto at = s.name.find(kInfoSign);
    if (at == std::string::npos) {
        s.display_name = std::string(ac::core::trim_ws(s.name));
        return;
    }
    s.display_name = std::string(ac::core::trim_ws(std::string_view(s.name).substr(0, at)));
    std::string_view after = ac::core::trim_ws(std::string_view(s.name).substr(at + kInfoSign.size()));
    // Only the leading digits count, so text after the port is ignored. With no digit right after
    // the sign and its white space, ext_port is left alone.
    std::size_t n = 0;
    while (n < after.size() && after[n] >= '0' && after[n] <= '9') ++n;
    if (n == 0) return;
    std::uint32_t v = 0;
    auto r = std::from_chars(after.data(), after.data() + n, v);
    // A number above 65535 leaves ext_port unset, whether it fits 32 bits (70000) or overflows
    // them and makes from_chars fail.
    if (r.ec == std::errc() && v <= 65535) s.ext_port = static_cast<std::uint16_t>(v);
}

// Without the "csp/" prefix the trimmed track is the id. With it, the text is cut at each "/../":
// "csp/2144/../H/../spa" gives the pieces "2144", "H" and "spa", so track_id is "spa" and
// csp_build is 2144.
void derive_track(LobbyServer& s) {
    std::string_view track = s.track;
    if (!track.starts_with("csp/")) {
        s.track_id = std::string(ac::core::trim_ws(track));
        return;
    }
    std::string_view rest = track.substr(4);
    std::vector<std::string_view> pieces;
    for (;;) {
        auto at = rest.find("/../");
        if (at == std::string_view::npos) {
            pieces.push_back(rest);
            break;
        }
        pieces.push_back(rest.substr(0, at));
        rest = rest.substr(at + 4);
    }
    s.track_id = std::string(ac::core::trim_ws(pieces.back()));
    // A single piece, as in "csp/spa", is already the track id and carries no build.
    if (pieces.size() < 2) return;
    std::string_view first = pieces.front();
    // The build is what stands before the first slash of the first piece. It must be all digits
    // after an optional "+" and fit 32 bits, otherwise csp_build stays unset.
    first = first.substr(0, first.find('/'));
    if (!first.empty() && first.front() == '+') first.remove_prefix(1);
    if (first.empty()) return;
    for (char c : first)
        if (c < '0' || c > '9') return;
    std::uint32_t v = 0;
    auto r = std::from_chars(first.data(), first.data() + first.size(), v);
    if (r.ec == std::errc() && r.ptr == first.data() + first.size()) s.csp_build = v;
}

void derive_drift(LobbyServer& s) {
    // The spaces between the parts stop a match from forming across two of them, such as a name
    // ending in "dri" followed by a track starting with "ft".
    std::string all = s.name;
    all += ' ';
    all += s.track;
    all += ' ';
    for (std::size_t k = 0; k < s.cars.size(); ++k) {
        if (k) all += ' ';
        all += s.cars[k];
    }
    s.drift = lower_full(all).find("drift") != std::string::npos;
}

} // namespace

// Strings come back untrimmed and numbers as text. A missing member, null, boolean, array or
// object gives an empty string, which for the ip means the entry is dropped later.
std::string lobby_text(const JsonValue* v) {
    if (!v) return {};
    switch (v->kind) {
    case Kind::String: return v->s;
    case Kind::Int: return std::to_string(v->i);
    case Kind::UInt: return std::to_string(v->u);
    case Kind::Float: return ac::core::format_f64(v->f);
    default: return {};
    }
}

std::int64_t lobby_number(const JsonValue* v) {
    if (!v) return 0;
    switch (v->kind) {
    case Kind::Int: return v->i;
    // Any UInt counts as the 64-bit maximum, whatever value it holds, so lobby_port turns it into
    // 0.
    case Kind::UInt: return kI64Max;
    case Kind::Float: return saturate(v->f);
    case Kind::Bool: return v->boolean ? 1 : 0;
    case Kind::String: {
        // Text goes through a double, so "12.9" gives 12, " 8081 " gives 8081 and "inf" gives the
        // maximum. Text that is no number gives 0.
        auto d = parse_decimal(ac::core::trim_ws(v->s));
        return d ? saturate(*d) : 0;
    }
    default: return 0;
    }
}

// Out-of-range values become 0 rather than wrapping, so 70000 does not turn into port 4464. Zero
// is also what a missing port gives, and the list readers drop an entry whose tport is 0.
std::uint16_t lobby_port(const JsonValue* v) {
    std::int64_t n = lobby_number(v);
    return n >= 0 && n <= 65535 ? static_cast<std::uint16_t>(n) : 0;
}

std::uint32_t lobby_count(const JsonValue* v) {
    std::int64_t n = lobby_number(v);
    // Negative counts become 0. Larger ones keep their low 32 bits, so the saturated 64-bit
    // maximum comes out as 4294967295.
    return n < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(n));
}

std::vector<std::string> lobby_text_list(const JsonValue* v) {
    std::vector<std::string> out;
    if (!v || !v->is_array()) return out;
    for (const JsonValue& item : v->items)
        if (item.is_string()) out.push_back(item.s);
    return out;
}

// Stricter than lobby_number: integers and exact integer strings are kept, and other items are
// skipped instead of becoming 0. The result can therefore be shorter than the array, and its
// positions need not match.
std::vector<std::int64_t> lobby_int_list(const JsonValue* v) {
    std::vector<std::int64_t> out;
    if (!v || !v->is_array()) return out;
    for (const JsonValue& item : v->items) {
        if (item.kind == Kind::Int) out.push_back(item.i);
        else if (item.kind == Kind::String)
            if (auto n = parse_exact_int(item.s)) out.push_back(*n);
    }
    return out;
}

bool lobby_flag(const JsonValue* v) {
    if (!v) return false;
    switch (v->kind) {
    case Kind::Bool: return v->boolean;
    case Kind::Int: return v->i != 0;
    case Kind::UInt: return v->u != 0;
    case Kind::Float: return v->f != 0.0;
    case Kind::String: {
        std::string_view t = ac::core::trim_ws(v->s);
        // Only these three words are true, in any letter case and with white space around them;
        // "2" or "on" as text is false, although the number 2 is true.
        return ieq_ascii(t, "1") || ieq_ascii(t, "yes") || ieq_ascii(t, "true");
    }
    default: return false;
    }
}

LobbyServer parse_lobby_server(const JsonValue& entry) {
    LobbyServer s;
    // One pass over the members; a repeated key takes its last value, as a lookup would.
    const JsonValue *ip = nullptr, *port = nullptr, *tport = nullptr, *cport = nullptr, *name = nullptr,
                    *clients = nullptr, *maxclients = nullptr, *track = nullptr, *cars = nullptr,
                    *timeofday = nullptr, *session = nullptr, *sessiontypes = nullptr, *durations = nullptr,
                    *timeleft = nullptr, *country = nullptr, *pass = nullptr, *timed = nullptr, *pickup = nullptr,
                    *l = nullptr;
    for (const JsonMember& m : entry.members) {
        const std::string& k = m.key;
        const JsonValue* v = &m.value;
        // Choosing by key length first leaves at most four string comparisons for a member. A new
        // key must go under the case for its exact length, and also into the key set in
        // read_lobby_body, or the streamed list never delivers it.
        switch (k.size()) {
        case 1: if (k == "l") l = v; break;
        case 2: if (k == "ip") ip = v; break;
        case 4:
            if (k == "port") port = v;
            else if (k == "name") name = v;
            else if (k == "cars") cars = v;
            else if (k == "pass") pass = v;
            break;
        case 5:
            if (k == "tport") tport = v;
            else if (k == "cport") cport = v;
            else if (k == "track") track = v;
            else if (k == "timed") timed = v;
            break;
        case 6: if (k == "pickup") pickup = v; break;
        case 7:
            if (k == "clients") clients = v;
            else if (k == "session") session = v;
            else if (k == "country") country = v;
            break;
        case 8: if (k == "timeleft") timeleft = v; break;
        case 9:
            if (k == "timeofday") timeofday = v;
            else if (k == "durations") durations = v;
            break;
        case 10: if (k == "maxclients") maxclients = v; break;
        case 12: if (k == "sessiontypes") sessiontypes = v; break;
        default: break;
        }
    }
    s.ip = lobby_text(ip);
    s.port = lobby_port(port);
    s.tport = lobby_port(tport);
    s.cport = lobby_port(cport);
    s.name = lobby_text(name);
    s.clients = lobby_count(clients);
    s.maxclients = lobby_count(maxclients);
    s.track = lobby_text(track);
    s.cars = lobby_text_list(cars);
    // Going through the unsigned type keeps the low 32 bits, so a small negative such as -1 stays
    // -1 and an oversized value wraps instead of clamping.
    s.timeofday = static_cast<std::int32_t>(static_cast<std::uint32_t>(lobby_number(timeofday)));
    s.session = static_cast<std::int32_t>(static_cast<std::uint32_t>(lobby_number(session)));
    for (std::int64_t n : lobby_int_list(sessiontypes))
        s.sessiontypes.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(n)));
    s.durations = lobby_int_list(durations);
    s.timeleft = lobby_number(timeleft);
    s.country = lobby_text_list(country);
    s.pass = lobby_flag(pass);
    s.timed = lobby_flag(timed);
    s.pickup = lobby_flag(pickup);
    s.l = lobby_flag(l);
    // The derived fields come last because they read the name, track and cars set above.
    derive_name(s);
    derive_track(s);
    derive_drift(s);
    return s;
}

std::vector<LobbyServer> collect_lobby_servers(const JsonValue& list) {
    std::vector<LobbyServer> out;
    if (!list.is_array()) return out;
    out.reserve(list.items.size());
    for (const JsonValue& item : list.items) {
        if (!item.is_object()) continue;
        LobbyServer s = parse_lobby_server(item);
        // Neither field has a usable default: an empty ip or a tport of 0 also stands for a
        // missing or unreadable member.
        if (s.ip.empty() || s.tport == 0) continue;
        out.push_back(std::move(s));
    }
    return out;
}

// The ordered JSON type keeps members in the order they are added, so moving a line here changes
// the output. The derived fields follow the plain ones, and an unset ext_port or csp_build is
// written as null, so the key is there in either case.
nlohmann::ordered_json serialize_lobby_server(const LobbyServer& s) {
    using J = nlohmann::ordered_json;
    J o = J::object();
    o["ip"] = s.ip;
    o["port"] = s.port;
    o["tport"] = s.tport;
    o["cport"] = s.cport;
    o["name"] = s.name;
    o["clients"] = s.clients;
    o["maxclients"] = s.maxclients;
    o["track"] = s.track;
    o["cars"] = s.cars;
    o["timeofday"] = s.timeofday;
    o["session"] = s.session;
    o["sessiontypes"] = s.sessiontypes;
    o["durations"] = s.durations;
    o["timeleft"] = s.timeleft;
    o["country"] = s.country;
    o["pass"] = s.pass;
    o["timed"] = s.timed;
    o["pickup"] = s.pickup;
    o["l"] = s.l;
    o["display_name"] = s.display_name;
    o["ext_port"] = s.ext_port ? J(*s.ext_port) : J(nullptr);
    o["track_id"] = s.track_id;
    o["csp_build"] = s.csp_build ? J(*s.csp_build) : J(nullptr);
    o["drift"] = s.drift;
    return o;
}

std::optional<std::uint64_t> steam_player_guid() {
    auto user = vyre::platform::steam_active_user_value();
    // An active user of 0 is treated the same as having none, so callers get no guid rather than
    // the bare base number.
    if (!user || *user == 0) return std::nullopt;
    // The value is widened before the addition because the sum does not fit in 32 bits: a user
    // value of 1 gives 76561197960265729.
    return static_cast<std::uint64_t>(*user) + 76561197960265728ull;
}

// The number goes up by one each 30 seconds and starts over after 1440 steps, which is 12 hours:
// 90 seconds gives 3 and 43200 gives 0 again. Requests within the same half minute carry the same
// number.
std::uint32_t lobby_request_number(std::uint64_t unix_secs) {
    return static_cast<std::uint32_t>((unix_secs / 30) % 1440);
}

// Sets exactly one part of the result: not_a_list when the body does not start like an array,
// error when reading the array fails, or servers, which may be an empty list. fetch_lobby_servers
// relies on this to choose between the next host and giving up.
LobbyBodyResult read_lobby_body(std::string_view body) {
    LobbyBodyResult out;
    std::string_view lead = ac::core::trim_ws(body);
    if (lead.empty() || lead.front() != '[') {
        // The first 160 characters of the body as it came.
        std::size_t k = 0, chars = 0;
        while (k < body.size() && chars < 160) {
            unsigned char c = static_cast<unsigned char>(body[k]);
            // The lead byte gives the length of a UTF-8 character, so the cut falls between
            // characters of valid text. The excerpt is at most 640 bytes, and the min keeps a
            // character cut off at the end from running past the body.
            std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            k = std::min(body.size(), k + n);
            ++chars;
        }
        out.not_a_list = std::string(body.substr(0, k));
        return out;
    }
    // Entries go straight into server records, one at a time: the answer is never held as a tree.
    static const std::set<std::string, std::less<>> kKeys = {
        "ip",      "port",    "tport",        "cport",     "name",     "clients", "maxclients",
        "track",   "cars",    "timeofday",    "session",   "sessiontypes", "durations", "timeleft",
        "country", "pass",    "timed",        "pickup",    "l"};
    RecordFilter filter;
    // Members outside the set are dropped by the reader before a record is built. The set's
    // transparent comparison looks up the string_view without making a temporary string.
    filter.keep_member = [](std::string_view key) { return kKeys.contains(key); };
    filter.max_items = kMaxLobbyListItems;
    std::vector<LobbyServer> servers;
    auto read = read_json_records(body, filter, [&](JsonValue&& item) {
        // Once the server limit is reached, further records are ignored without an error, and the
        // servers already gathered are kept.
        if (!item.is_object() || servers.size() >= kMaxLobbyServers) return;
        LobbyServer s = parse_lobby_server(item);
        if (s.ip.empty() || s.tport == 0) return;
        servers.push_back(std::move(s));
    });
    // A failure part way through discards the servers gathered so far, so a caller never takes a
    // cut-off list for a full one.
    if (!read) {
        out.error = read.error().text();
        return out;
    }
    // The vector grew without a reserve, so this asks for the spare capacity to be given back
    // before the list is handed on.
    servers.shrink_to_fit();
    out.servers = std::move(servers);
    return out;
}

} // namespace ac::online
