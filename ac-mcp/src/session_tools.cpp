// The drive-setup tools: the conditions and assists the Drive button uses next, read and changed
// through the same drive preferences (session.json) the window keeps.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ac/core/session_prefs.hpp"
#include "ac/core/tracks.hpp"
#include "ac/mcp/tools.hpp"
#include "text.hpp"

namespace ac::mcp {

namespace {

using core::SessionPrefs;

// The order matters to detect_assist_preset, which returns the first name that fits.
constexpr const char* kAssistPresets[] = {"drift", "gamer", "intermediate", "pro"};
constexpr const char* kGripLevels[] = {"optimum", "fast", "green", "slow", "old", "dusty"};

// JSON has no way to write infinity or NaN, so these become null.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// A decimal number and nothing else; non-finite texts ("nan", "inf") are not numbers here.
std::optional<double> finite_number(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars does not accept a leading plus sign, so it is skipped by hand.
    if (first != last && *first == '+') ++first;
    double v = 0;
    auto r = std::from_chars(first, last, v);
    // Text left over after the number, as in "12h", is an error, and so is a number out of range.
    // from_chars does read "inf" and "nan", hence the last test.
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return std::nullopt;
    return v;
}

// The reverse of level_of for 0, 1 and 2; a higher value also reads as "on".
const char* level_name(std::uint8_t level) { return level == 0 ? "off" : level == 1 ? "factory" : "on"; }

std::optional<std::uint8_t> level_of(const std::string& text) {
    const std::string t = text::ascii_lower(text);
    if (t == "off") return 0;
    if (t == "factory") return 1;
    if (t == "on") return 2;
    return std::nullopt;
}

std::string time_text(double hour) {
    auto clamp_u32 = [](double v) {
        // Written as "not above 0" so that NaN lands here too. Casting NaN, a negative or a too
        // large double to an unsigned integer is undefined, so these cases are settled before the
        // cast.
        if (!(v > 0)) return std::uint64_t{0};
        if (v > 4294967295.0) return std::uint64_t{4294967295u};
        return static_cast<std::uint64_t>(v);
    };
    const double h = std::floor(hour);
    // The minutes are the fraction of the hour: 13.5 gives 13 and 0.5 * 60 = 30, so "13:30".
    const std::uint64_t hh = clamp_u32(h), mm = clamp_u32(std::round((hour - h) * 60));
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(hh), static_cast<unsigned long long>(mm));
    return buf;
}

std::vector<core::Weather> weathers(const ToolContext& ctx) {
    return ctx.root ? core::list_weathers(*ctx.root) : std::vector<core::Weather>{};
}

SessionPrefs load_or_default(const ToolContext& ctx) {
    if (ctx.app_dir.empty()) return core::default_session_prefs();
    return core::load_session_prefs(ctx.app_dir).value_or(core::default_session_prefs());
}

} // namespace

// From 08:00 to 18:00 the ambient temperature is scaled by a curve; at other hours the result runs
// in a straight line between the curve's two end values. A coefficient of 0 gives the same result
// as 1.
double road_temperature(double hour, double ambient, double coeff) {
    const double s = 3600.0 * hour;
    if (s >= 28800.0 && s <= 64800.0) {
        // Runs from 0.04167 at 08:00 to 0.45837 at 18:00.
        const double u = (s / 3600.0 - 7.0) * 0.04167;
        const double k = coeff == 0.0 ? 5.33332 : 5.33332 * coeff;
        return (std::sin(0.9 * u) * ((1.0 - u) * k * (std::sin(6.0 * u) * std::exp(-6.0 * u) + 0.25)) + 1.0) * ambient;
    }
    const double k = 5.33332 * coeff;
    // `a` is the day curve at 08:00 and `b` at 18:00, with the sine and exponential factors
    // already worked out. A change to the curve needs new numbers here, or the temperature would
    // jump at those two times. The first number of each pair is the result for a coefficient of 1.
    const double a = coeff == 0.0 ? 1.0848352376482615 * ambient
                                  : (0.95833 * k * 0.4426896351276661 * 0.03749420944616373 + 1.0) * ambient;
    const double b = coeff == 0.0 ? 1.3177775476146663 * ambient
                                  : (k * 0.54163 * 0.274380406549782 * 0.4009311137886721 + 1.0) * ambient;
    // Evening hours count as negative seconds before midnight, so the line runs unbroken from
    // 18:00 (-21600, giving `b`) to 08:00 (28800, giving `a`). At midnight with 20 degrees and
    // coefficient 1, `a` is about 21.7, `b` about 26.4 and the result about 24.4.
    const double s2 = s > 64800.0 ? s - 86400.0 : s;
    return a + (s2 - 28800.0) * (b - a) / -50400.0;
}

std::string detect_assist_preset(const SessionPrefs& prefs) {
    for (const char* name : kAssistPresets) {
        // The preset is applied to a copy; if that changes nothing, the preferences already match
        // it. Fields a preset leaves alone are equal anyway, so only those it sets decide.
        SessionPrefs copy = prefs;
        core::apply_assist_preset(copy, name);
        if (copy == prefs) return name;
    }
    return "custom";
}

json session_setup_view(const ToolContext& ctx, const SessionPrefs& p) {
    const auto list = weathers(ctx);
    // Used when the weather is not in the list, which is also the case when the game folder is
    // unknown and the list is empty.
    double coeff = 1.0;
    for (const auto& w : list)
        if (w.id == p.weather) {
            coeff = w.temperature_coeff;
            break;
        }
    const double road = std::round(road_temperature(p.hour, p.ambient, coeff));
    json setup = json::object();
    // The tools use other words than the file: "drift" is shown as drift_challenge and any other
    // stored mode as free_roam. tool_update_session_setup translates back.
    setup["mode"] = p.mode == "drift" ? "drift_challenge" : "free_roam";
    setup["duration_minutes"] = p.duration;
    setup["time"] = time_text(p.hour);
    setup["weather"] = p.weather;
    setup["temperature_c"] = number(p.ambient);
    // Tested before the cast, as turning a non-finite double into an integer is undefined.
    setup["road_temperature_c"] = std::isfinite(road) ? json(static_cast<std::int64_t>(road)) : json(nullptr);
    setup["track_grip"] = p.track_state;
    setup["wind_kmh"] = number(p.wind);
    setup["wind_from_deg"] = number(p.wind_dir);
    setup["penalties"] = p.penalties;
    setup["assist_preset"] = detect_assist_preset(p);
    setup["auto_shifting"] = p.auto_shifter;
    setup["auto_clutch"] = p.auto_clutch;
    setup["auto_blip"] = p.auto_blip;
    setup["ideal_line"] = p.ideal_line;
    setup["traction_control"] = level_name(p.tc);
    setup["abs"] = level_name(p.abs);
    setup["stability_control_pct"] = number(p.stability);
    setup["mechanical_damage_pct"] = number(p.damage);
    setup["fuel_consumption_x"] = number(p.fuel);
    setup["tyre_wear_x"] = number(p.tyre_wear);
    setup["slipstream_x"] = number(p.slipstream);
    setup["tyre_blankets"] = p.blankets;
    json ws = json::array();
    // Both id and name are given, since tool_update_session_setup takes either.
    for (const auto& w : list) ws.push_back(json{{"id", w.id}, {"name", w.name}});
    return json{{"setup", setup},
                {"weathers", ws},
                {"track_grip_levels", json(std::vector<std::string>(std::begin(kGripLevels), std::end(kGripLevels)))},
                {"assist_presets", json(std::vector<std::string>(std::begin(kAssistPresets), std::end(kAssistPresets)))}};
}

ToolOutcome tool_get_session_setup(const ToolContext& ctx, const json&) { return session_setup_view(ctx, load_or_default(ctx)); }

ToolOutcome tool_update_session_setup(const ToolContext& ctx, const json& args) {
    // The changes are made to this copy and saved in one step at the end, so a bad argument leaves
    // the stored setup untouched, even if earlier arguments were fine.
    SessionPrefs p = load_or_default(ctx);
    if (args.is_object()) {
        auto get = [&](const char* key) -> const json* {
            auto it = args.find(key);
            return it == args.end() ? nullptr : &*it;
        };
        // An argument of the wrong type is treated as if it were missing; only `wind_from` answers
        // with an error in that case.
        auto text = [&](const char* key) -> std::optional<std::string> {
            const json* v = get(key);
            return v && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
        };
        auto num = [&](const char* key) -> std::optional<double> {
            const json* v = get(key);
            return v && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
        };
        auto flag = [&](const char* key, bool& field) {
            if (const json* v = get(key); v && v->is_boolean()) field = v->get<bool>();
        };
        // Applied before the single assists, so those given in the same call win over the preset:
        // "pro" with `auto_clutch: true` keeps the clutch help on.
        if (auto preset = text("assist_preset"))
            if (!core::apply_assist_preset(p, *preset)) return std::unexpected("Unknown assist preset " + *preset + ".");
        // Any text other than the two drift words means practice, so "free_roam" needs no case of
        // its own.
        if (auto mode = text("mode")) p.mode = (*mode == "drift" || *mode == "drift_challenge") ? "drift" : "practice";
        if (auto d = num("duration_minutes")) {
            // Brings the value into the range of a 32-bit integer before the cast: -5 gives 0 and
            // 12.9 gives 12. NaN passes through clamp unchanged and is caught on the next line.
            const double c = std::clamp(*d, 0.0, 4294967295.0);
            p.duration = std::isnan(c) ? 0u : static_cast<std::uint32_t>(std::trunc(c));
        }
        if (auto t = text("time")) {
            const auto colon = t->find(':');
            if (colon == std::string::npos) return std::unexpected(std::string("time must be HH:MM"));
            auto h = finite_number(text::trim_unicode(t->substr(0, colon)));
            auto m = finite_number(text::trim_unicode(t->substr(colon + 1)));
            if (!h || !m) return std::unexpected(std::string("time must be HH:MM"));
            // "9:30" becomes 9 + 30 / 60 = 9.5, the decimal hour that time_text and
            // road_temperature work with.
            p.hour = *h + *m / 60.0;
        }
        if (auto w = text("weather")) {
            const auto list = weathers(ctx);
            // Points into `list`, so the id has to be copied out before the list goes out of
            // scope.
            const core::Weather* found = nullptr;
            for (const auto& x : list)
                if (text::ascii_lower(x.id) == text::ascii_lower(*w)) {
                    found = &x;
                    break;
                }
            // Names are tried only after the ids of the whole list, so an exact id wins over
            // another weather that has the same text as its name.
            if (!found)
                for (const auto& x : list)
                    if (text::ascii_lower(x.name) == text::ascii_lower(*w)) {
                        found = &x;
                        break;
                    }
            if (!found) {
                std::string names;
                for (const auto& x : list) names += (names.empty() ? "" : ", ") + x.name;
                return std::unexpected("Unknown weather \u201C" + *w + "\u201D. Options: " + names);
            }
            p.weather = found->id;
        }
        if (auto v = num("temperature_c")) p.ambient = *v;
        if (auto g = text("track_grip")) p.track_state = text::ascii_lower(*g);
        if (auto v = num("wind_kmh")) p.wind = *v;
        // Takes a number, a compass point or a number as text: 225, "SW" and "225" all give 225
        // degrees.
        if (const json* wf = get("wind_from")) {
            static const std::pair<const char*, double> kCompass[] = {{"n", 0},    {"ne", 45},  {"e", 90},  {"se", 135},
                                                                      {"s", 180},  {"sw", 225}, {"w", 270}, {"nw", 315}};
            const std::string msg = "wind_from must be degrees or N/NE/E/SE/S/SW/W/NW";
            if (wf->is_number()) {
                p.wind_dir = wf->get<double>();
            } else if (wf->is_string()) {
                const std::string t = text::ascii_lower(text::trim_unicode(wf->get<std::string>()));
                std::optional<double> deg;
                for (auto [name, d] : kCompass)
                    if (t == name) deg = d;
                // Compass words are tried first; text that is neither a word nor a complete number
                // is refused.
                if (!deg) deg = finite_number(t);
                if (!deg) return std::unexpected(msg);
                p.wind_dir = *deg;
            } else {
                return std::unexpected(msg);
            }
        }
        flag("penalties", p.penalties);
        flag("auto_shifting", p.auto_shifter);
        flag("auto_clutch", p.auto_clutch);
        flag("auto_blip", p.auto_blip);
        flag("ideal_line", p.ideal_line);
        flag("tyre_blankets", p.blankets);
        if (auto tc = text("traction_control")) {
            // The stored level is 0, 1 or 2; an unknown word is refused rather than taken as
            // "off".
            auto l = level_of(*tc);
            if (!l) return std::unexpected(std::string("traction_control: off, factory or on"));
            p.tc = *l;
        }
        if (auto abs = text("abs")) {
            auto l = level_of(*abs);
            if (!l) return std::unexpected(std::string("abs: off, factory or on"));
            p.abs = *l;
        }
        if (auto v = num("stability_control_pct")) p.stability = *v;
        if (auto v = num("mechanical_damage_pct")) p.damage = *v;
        if (auto v = num("fuel_consumption_x")) p.fuel = *v;
        if (auto v = num("tyre_wear_x")) p.tyre_wear = *v;
        if (auto v = num("slipstream_x")) p.slipstream = *v;
    }
    // Runs once, after all arguments, so that it sees the final combination. The file and the
    // reply then both hold the normalized values.
    p = core::normalize_session_prefs(p);
    // Comes after the arguments were read, so a bad argument is reported first, even without an
    // app folder.
    if (ctx.app_dir.empty()) return std::unexpected(std::string("App folder not found."));
    if (auto saved = core::save_session_prefs(ctx.app_dir, p); !saved) return std::unexpected(saved.error());
    json view = session_setup_view(ctx, p);
    view["note"] = "Saved. Used the next time the player presses Drive (the app picks it up when its window is focused).";
    return view;
}

} // namespace ac::mcp
