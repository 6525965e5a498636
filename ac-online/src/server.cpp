/*
 * Asks one game server over HTTP for its info, its entry list and its extended details, and turns
 * the answers into typed records and JSON. query_server runs the three requests side by side and
 * joins them before it combines the results, so one failing request does not discard the others.
 * The entry list is decoded strictly and reports the position of a wrong type, whereas
 * read_details is lenient and leaves out what does not fit. Content found in the details becomes a
 * flat list of items, each with either a download address or a note saying why there is none.
 */
#include "ac/online/server.hpp"

#include <algorithm>
#include <thread>

#include "ac/core/text.hpp"
#include "vyre/platform/thread.hpp"

namespace ac::online {

namespace {

using Kind = JsonValue::Kind;
using J = nlohmann::ordered_json;

constexpr std::uint64_t kQueryTimeoutSecs = 6;
constexpr std::uint64_t kInfoCap = 4ull * 1024 * 1024;
constexpr std::uint64_t kSlotsCap = 8ull * 1024 * 1024;
constexpr std::uint64_t kDetailsCap = 8ull * 1024 * 1024;

// Folds both sides, so neither argument needs to be lower case; bytes outside A to Z must match
// exactly.
bool same_ascii_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

// Reads the typed records of the entry list out of a document, with the reader's wording.
class SlotsDecoder {
public:
    // Keeps only a view of the body, which must outlive the decoder and be the very text the
    // values were read from, because error positions are worked out in it.
    explicit SlotsDecoder(std::string_view text) : text_(text) {}

    // Neither field is required, so an object without "Features" or "Cars" gives an empty list for
    // it. A failure anywhere below leaves its error in err_ and passes false up to here.
    std::expected<Slots, JsonError> slots(const JsonValue& v) {
        Slots out;
        if (!record(v, "Slots", {"Features", "Cars"}, {false, false}, [&](std::size_t field, const JsonValue& f) {
                return field == 0 ? strings(f, out.features) : slot_list(f, out.cars);
            }))
            return std::unexpected(err_);
        return out;
    }

private:
    std::string_view text_;
    JsonError err_;

    // Always returns false, so a check can record the error and leave in one statement. Callers
    // must stop at the first false, or a later failure would overwrite the first one.
    bool fail(std::uint32_t at, std::string message) {
        err_ = json_error_at(text_, at, std::move(message));
        return false;
    }
    bool invalid_type(const JsonValue& v, std::string_view expected) {
        return fail(v.end, "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected));
    }

    // A record given as an object (members in any order, others ignored, a repeat refused) or
    // as an array of all its fields in order. The member named `any_case` matches in any ASCII
    // letter case.
    template <typename Field>
    bool record(const JsonValue& v, std::string_view name, std::initializer_list<std::string_view> fields,
                std::initializer_list<bool> required, Field&& field, std::string_view any_case = {}) {
        const std::vector<std::string_view> names(fields);
        const std::vector<bool> needed(required);
        if (v.is_array()) {
            // In array form the length must match exactly, so all fields are present and
            // `required` is not consulted.
            if (v.items.size() != names.size())
                return fail(v.end, "invalid length " + std::to_string(v.items.size()) + ", expected struct " +
                                       std::string(name) + " with " + std::to_string(names.size()) + " elements");
            for (std::size_t k = 0; k < names.size(); ++k)
                if (!field(k, v.items[k])) return false;
            return true;
        }
        if (!v.is_object()) return invalid_type(v, "struct " + std::string(name));
        std::vector<bool> seen(names.size(), false);
        for (const JsonMember& m : v.members) {
            for (std::size_t k = 0; k < names.size(); ++k) {
                // Keys match by exact spelling except for the any_case field: "IsRequestedGuid" is
                // accepted for IsRequestedGUID, but "model" is not accepted for Model. A key that
                // matches no name falls through the loop and is ignored.
                if (m.key != names[k] && !(names[k] == any_case && same_ascii_letters(m.key, any_case))) continue;
                // Repeats are tracked by field and not by spelling, so an object holding both
                // IsRequestedGUID and IsRequestedGuid is refused as well.
                if (seen[k]) return fail(m.key_end, "duplicate field `" + m.key + "`");
                seen[k] = true;
                if (!field(k, m.value)) return false;
                break;
            }
        }
        // Missing fields are looked for only after all members are read, so a wrong type in a
        // member is reported ahead of a missing one.
        for (std::size_t k = 0; k < names.size(); ++k)
            if (needed[k] && !seen[k]) return fail(v.end, "missing field `" + std::string(names[k]) + "`");
        return true;
    }

    bool text(const JsonValue& v, std::string& out) {
        if (!v.is_string()) return invalid_type(v, "a string");
        out = v.s;
        return true;
    }
    // A slot's skin: some servers add a suffix after a '/' (01_world_record/ADAn); the skin's
    // folder is the part before it.
    bool skin_text(const JsonValue& v, std::string& out) {
        if (!text(v, out)) return false;
        // Without a slash, find gives npos, and erasing from there would throw; the min turns it
        // into the text's length, which erases nothing. "01_world_record/ADAn" becomes
        // "01_world_record".
        out.erase(std::min(out.find('/'), out.size()));
        return true;
    }
    bool optional_text(const JsonValue& v, std::optional<std::string>& out) {
        // Null is a valid answer here and clears the value, unlike in text, which refuses it.
        if (v.is_null()) {
            out.reset();
            return true;
        }
        if (!v.is_string()) return invalid_type(v, "a string");
        out = v.s;
        return true;
    }
    bool flag(const JsonValue& v, bool& out) {
        if (!v.is_bool()) return invalid_type(v, "a boolean");
        out = v.boolean;
        return true;
    }
    bool strings(const JsonValue& v, std::vector<std::string>& out) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        out.clear();
        for (const JsonValue& item : v.items) {
            out.emplace_back();
            if (!text(item, out.back())) return false;
        }
        return true;
    }
    bool slot_list(const JsonValue& v, std::vector<Slot>& out) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        out.clear();
        for (const JsonValue& item : v.items) {
            // A fresh Slot for each item means a field the server leaves out keeps its default and
            // never carries over from the previous car. Only Model must be present.
            Slot s;
            if (!record(item, "Slot", {"Model", "Skin", "DriverName", "IsConnected", "IsRequestedGUID"},
                        {true, false, false, false, false}, [&](std::size_t field, const JsonValue& f) {
                            switch (field) {
                            case 0: return text(f, s.model);
                            case 1: return skin_text(f, s.skin);
                            case 2: return optional_text(f, s.driver_name);
                            case 3: return flag(f, s.is_connected);
                            default: return flag(f, s.is_requested_guid);
                            }
                        },
                        // Servers spell it IsRequestedGUID or IsRequestedGuid.
                        "IsRequestedGUID"))
                return false;
            out.push_back(std::move(s));
        }
        return true;
    }
};

// A text member: the whole string when it holds more than white space.
std::optional<std::string> detail_text(const JsonValue& obj, std::string_view key) {
    const JsonValue* v = obj.get(key);
    // Trimming is only for the test; the value is returned with its white space, and a blank text
    // counts as missing.
    if (!v || !v->is_string() || ac::core::trim_ws(v->s).empty()) return std::nullopt;
    return v->s;
}

std::optional<double> detail_float(const JsonValue& obj, std::string_view key) {
    const JsonValue* v = obj.get(key);
    // A number written as a string is not converted, unlike in the lobby readers, and gives no
    // value.
    if (!v || !v->is_number()) return std::nullopt;
    return v->as_double();
}

const char* kind_name(ContentKind k) {
    switch (k) {
    case ContentKind::Car: return "car";
    case ContentKind::Skin: return "skin";
    case ContentKind::Track: return "track";
    case ContentKind::Weather: return "weather";
    }
    // Reached only for a value outside the four kinds.
    return "car";
}

J opt_text(const std::optional<std::string>& v) { return v ? J(*v) : J(nullptr); }
J opt_float(const std::optional<double>& v) { return v ? J(*v) : J(nullptr); }

// An exception that leaves a thread's function ends the whole program, so the request threads run
// their work through this and get an ordinary error result instead. The wrapped function must
// return an expected whose error is OnlineError.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        return std::unexpected(OnlineError{ServerNoAnswer{"crashed"}});
    }
}

} // namespace

// Accepts host names and dotted IPv4 text up to 253 characters. A colon or slash is refused, so
// "host:port", an IPv6 address or a path does not pass. It checks characters only: "..." passes
// here and is left to the resolver.
bool is_server_address(std::string_view ip) {
    if (ip.empty() || ip.size() > 253) return false;
    for (char c : ip) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::expected<Slots, JsonError> read_slots(std::string_view body) {
    // Broken JSON fails here; JSON that is well formed but of the wrong shape fails in the
    // decoder. Both give a JsonError, so callers handle them alike.
    auto doc = read_json(body);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return SlotsDecoder(body).slots(*doc);
}

// Replaces spaces and nothing else, so "my car" becomes "my%20car" while a "%" or "#" in an id
// goes into the address unchanged.
std::string escape_spaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ') out += "%20";
        else out += c;
    }
    return out;
}

// Decides where an item can be downloaded, and the order of the checks is the rule: the entry's
// own "url" first, then "cup", then the password, and last the default address. The item ends up
// with either a url or a note, never both.
ContentItem make_content_item(ContentKind kind, std::string id, std::optional<std::string> car,
                              const JsonValue* entry, std::string default_url, bool password) {
    ContentItem item;
    item.kind = kind;
    item.id = std::move(id);
    item.car = std::move(car);
    const bool is_obj = entry && entry->is_object();
    if (is_obj) {
        const JsonValue* v = entry->get("version");
        if (v && v->is_string() && !v->s.empty()) item.version = v->s;
    }
    if (is_obj) {
        // The presence of "url" settles the matter. When it is blank or not a string, the item
        // gets the note and the default address is not tried.
        if (const JsonValue* url = entry->get("url")) {
            std::string_view trimmed = url->is_string() ? ac::core::trim_ws(url->s) : std::string_view{};
            if (!trimmed.empty()) item.url = std::string(trimmed);
            else item.note = "The server owner did not share a download for this.";
            return item;
        }
        if (const JsonValue* cup = entry->get("cup"); cup && cup->is_bool() && cup->boolean) {
            item.note = "Only available through Ridirad Aduvode's update service.";
            return item;
        }
    }
    // Reached when the entry is no object or has neither a "url" nor a true "cup". The default
    // address points at the server itself, so it is withheld when the content has a password.
    if (password) item.note = "The server's download needs its password.";
    else item.url = std::move(default_url);
    return item;
}

ServerDetails read_details(const JsonValue& value, std::string_view ip, std::uint16_t port) {
    ServerDetails d;
    // A document that is no object gives empty details, not an error.
    if (!value.is_object()) return d;
    d.description = detail_text(value, "description").value_or(std::string());
    d.loading_image = detail_text(value, "loadingImageUrl");
    d.city = detail_text(value, "city");
    d.weather = detail_text(value, "currentWeatherId");
    d.ambient_temperature = detail_float(value, "ambientTemperature");
    d.road_temperature = detail_float(value, "roadTemperature");
    d.grip = detail_float(value, "grip");
    d.powered_by = detail_text(value, "poweredBy");
    const JsonValue* content = value.get("content");
    // Without a content object d.content stays unset, which differs from content that is present
    // but lists no items.
    if (!content || !content->is_object()) return d;

    ServerContent c;
    // Read before any item is made, because each item's download choice depends on it.
    if (const JsonValue* pw = content->get("password"); pw && pw->is_bool()) c.password = pw->boolean;
    const std::string base = "http://" + std::string(ip) + ":" + std::to_string(port) + "/content";
    if (const JsonValue* cars = content->get("cars"); cars && cars->is_object() && !cars->members.empty()) {
        for (const JsonMember* car : cars->sorted_members()) {
            c.items.push_back(make_content_item(ContentKind::Car, car->key, std::nullopt, &car->value,
                                                base + "/car/" + escape_spaces(car->key), c.password));
            // The car is already in the list at this point, so a car whose value is not an object
            // still appears, only without skins.
            if (!car->value.is_object()) continue;
            const JsonValue* skins = car->value.get("skins");
            if (!skins || !skins->is_object() || skins->members.empty()) continue;
            // Skins come right after their car and carry its id. Skin "red 1" of car "my car" gets
            // a default address ending in "/content/skin/my%20car/red%201".
            for (const JsonMember* skin : skins->sorted_members())
                c.items.push_back(make_content_item(
                    ContentKind::Skin, skin->key, car->key, &skin->value,
                    base + "/skin/" + escape_spaces(car->key) + "/" + escape_spaces(skin->key), c.password));
        }
    }
    // A track object gives one item even when it has no members, unlike cars and weather; its id
    // is empty because nothing here names the track.
    if (const JsonValue* track = content->get("track"); track && track->is_object())
        c.items.push_back(make_content_item(ContentKind::Track, "", std::nullopt, track, base + "/track", c.password));
    if (const JsonValue* weather = content->get("weather");
        weather && weather->is_object() && !weather->members.empty()) {
        for (const JsonMember* w : weather->sorted_members())
            c.items.push_back(make_content_item(ContentKind::Weather, w->key, std::nullopt, &w->value,
                                                base + "/weather/" + escape_spaces(w->key), c.password));
    }
    d.content = std::move(c);
    return d;
}

std::expected<LobbyServer, OnlineError> query_server_info(std::string_view ip, std::uint16_t port) {
    const std::string url = "http://" + std::string(ip) + ":" + std::to_string(port) + "/INFO";
    auto body = http_get_text(url, kQueryTimeoutSecs, kInfoCap);
    if (!body) return std::unexpected(OnlineError{ServerNoAnswer{std::move(body.error())}});
    auto doc = read_json(*body);
    if (!doc) return std::unexpected(OnlineError{UnexpectedAnswer{doc.error().text()}});
    LobbyServer s = parse_lobby_server(*doc);
    // The address that was asked replaces whatever ip the server reports about itself, so the
    // record always points at the server that answered.
    s.ip = std::string(ip);
    return s;
}

std::expected<Slots, OnlineError> query_server_slots(std::string_view ip, std::uint16_t port,
                                                     std::optional<std::uint64_t> guid) {
    // Without a player guid the request carries -1 in its place.
    const std::string id = guid ? std::to_string(*guid) : std::string("-1");
    // "%7C" is the percent-encoded "|", which may not appear bare in a URL.
    const std::string url = "http://" + std::string(ip) + ":" + std::to_string(port) + "/JSON%7C" + id;
    auto body = http_get_text(url, kQueryTimeoutSecs, kSlotsCap);
    if (!body) return std::unexpected(OnlineError{ServerNoAnswer{std::move(body.error())}});
    auto slots = read_slots(*body);
    if (!slots) return std::unexpected(OnlineError{UnexpectedAnswer{slots.error().text()}});
    return std::move(*slots);
}

// The two layers mean different things: an empty optional says there was no port and nothing was
// asked, while an error inside it says the request was made and failed.
std::optional<std::expected<ServerDetails, OnlineError>> query_server_details(std::optional<std::uint16_t> port,
                                                                               std::string_view ip) {
    if (!port) return std::nullopt;
    const std::string url = "http://" + std::string(ip) + ":" + std::to_string(*port) + "/api/details?guid=-1";
    using Result = std::expected<ServerDetails, OnlineError>;
    auto body = http_get_text(url, kQueryTimeoutSecs, kDetailsCap);
    if (!body) return Result(std::unexpected(OnlineError{ServerNoAnswer{std::move(body.error())}}));
    auto doc = read_json(*body);
    if (!doc) return Result(std::unexpected(OnlineError{UnexpectedAnswer{doc.error().text()}}));
    return Result(read_details(*doc, ip, *port));
}

ServerQueryResult query_server(std::string_view ip, std::uint16_t cport, std::optional<std::uint16_t> ext_port,
                               std::optional<std::uint64_t> guid) {
    // An owned copy that the threads below only read.
    const std::string addr(ip);
    // Starting values that the threads replace with their own result or error.
    std::expected<LobbyServer, OnlineError> info = std::unexpected(OnlineError{ServerNoAnswer{"crashed"}});
    std::expected<Slots, OnlineError> slots = std::unexpected(OnlineError{ServerNoAnswer{"crashed"}});
    std::optional<std::expected<ServerDetails, OnlineError>> details;
    {
        // Each thread writes to its own variable, so no lock is needed. The closing brace of this
        // block joins all three, and only after that may info, slots and details be read.
        std::jthread a([&] {
            vyre::platform::run_thread_start_hook();
            info = guarded([&] { return query_server_info(addr, cport); });
        });
        std::jthread b([&] {
            vyre::platform::run_thread_start_hook();
            slots = guarded([&] { return query_server_slots(addr, cport, guid); });
        });
        std::jthread c([&] {
            vyre::platform::run_thread_start_hook();
            try {
                details = query_server_details(ext_port, addr);
            } catch (...) {
                // An exception here leaves details empty, as if there were no port to ask.
                details.reset();
            }
        });
    }
    ServerQueryResult out;
    if (info) out.info = std::move(*info);
    if (slots) out.slots = std::move(*slots);
    if (details && *details) out.details = std::move(**details);
    // Only one error is reported, and a failed info request takes precedence over failed slots. A
    // details failure is not reported; out.details just stays unset. An error can therefore stand
    // next to usable slots or details.
    if (!info) out.error = fmt_online_error(info.error());
    else if (!slots) out.error = fmt_online_error(slots.error());
    return out;
}

ServerQueryResult query_server(std::string_view ip, std::uint16_t cport, std::optional<std::uint16_t> ext_port) {
    return query_server(ip, cport, ext_port, steam_player_guid());
}

// Writes the same key names that read_slots expects, so the output can be read back. An unknown
// driver is written as null, which optional_text accepts.
J serialize_slots(const Slots& slots) {
    J cars = J::array();
    for (const Slot& s : slots.cars) {
        J o = J::object();
        o["Model"] = s.model;
        o["Skin"] = s.skin;
        o["DriverName"] = opt_text(s.driver_name);
        o["IsConnected"] = s.is_connected;
        o["IsRequestedGUID"] = s.is_requested_guid;
        cars.push_back(std::move(o));
    }
    J o = J::object();
    o["Features"] = slots.features;
    o["Cars"] = std::move(cars);
    return o;
}

// The keys here differ from those read_details takes in: "loadingImageUrl" comes out as
// "loading_image" and "currentWeatherId" as "weather". Missing values are written as null, but a
// missing description is an empty string.
J serialize_details(const ServerDetails& d) {
    J o = J::object();
    o["description"] = d.description;
    o["loading_image"] = opt_text(d.loading_image);
    o["city"] = opt_text(d.city);
    o["weather"] = opt_text(d.weather);
    o["ambient_temperature"] = opt_float(d.ambient_temperature);
    o["road_temperature"] = opt_float(d.road_temperature);
    o["grip"] = opt_float(d.grip);
    o["powered_by"] = opt_text(d.powered_by);
    // Null means the server sent no content object, while an object with an empty "items" array
    // means it sent one that listed nothing.
    if (d.content) {
        J items = J::array();
        for (const ContentItem& it : d.content->items) {
            J i = J::object();
            i["kind"] = kind_name(it.kind);
            i["id"] = it.id;
            i["car"] = opt_text(it.car);
            i["version"] = opt_text(it.version);
            i["url"] = opt_text(it.url);
            i["note"] = opt_text(it.note);
            items.push_back(std::move(i));
        }
        J c = J::object();
        c["items"] = std::move(items);
        c["password"] = d.content->password;
        o["content"] = std::move(c);
    } else {
        o["content"] = nullptr;
    }
    return o;
}

// All four keys are written every time, with null for a part that failed or was not asked for, so
// a reader can test the value and need not check whether the key exists.
J serialize_server_query_result(const ServerQueryResult& r) {
    J o = J::object();
    o["info"] = r.info ? serialize_lobby_server(*r.info) : J(nullptr);
    o["slots"] = r.slots ? serialize_slots(*r.slots) : J(nullptr);
    o["details"] = r.details ? serialize_details(*r.details) : J(nullptr);
    o["error"] = opt_text(r.error);
    return o;
}

} // namespace ac::online
