// The content tools: the installed cars and tracks, for the ids other tools take.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ac/core/cars.hpp"
#include "ac/core/tracks.hpp"
#include "ac/mcp/tools.hpp"
#include "text.hpp"

namespace ac::mcp {

namespace {

// Shorter than kNoGameFolder in tools.hpp, which also tells the player where to set the folder.
constexpr const char* kNoFolder = "Assetto Corsa folder not found.";

// An absent value becomes JSON null, so the key stays in the answer. Power and weight pass through
// here as text, not as numbers.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

} // namespace

ToolOutcome tool_list_cars(const ToolContext& ctx, const json& args) {
    if (!ctx.root) return std::unexpected(std::string(kNoFolder));
    // A missing query, or one that is not a string, becomes empty text and filters nothing.
    const std::string query = text::unicode_lower(text_arg(args, "query").value_or(""));
    const bool drift_only = flag_arg(args, "drift_only").value_or(false);
    const std::size_t limit = limit_arg(args, "limit", 1, 500, 100);
    json cars = json::array();
    for (const core::Car& car : core::scan_cars(*ctx.root).cars) {
        // Tested before the filters, so the limit counts cars accepted, not cars looked at.
        if (cars.size() >= limit) break;
        if (drift_only && !car.drift) continue;
        // The fields are searched as one text joined by spaces, so a query may run across them: "c
        // d" finds the id "abc" with the name "Def".
        if (!query.empty() && text::unicode_lower(car.id + " " + car.name + " " + car.brand.value_or("")).find(query) == std::string::npos)
            continue;
        cars.push_back(json{{"id", car.id},
                            {"name", car.name},
                            {"brand", opt(car.brand)},
                            {"power", opt(car.bhp)},
                            {"weight", opt(car.weight)},
                            {"drift", car.drift},
                            {"skins", car.skins.size()}});
    }
    // `count` is the number of cars returned, at most `limit`, not the number installed.
    return json{{"count", cars.size()}, {"cars", cars}};
}

ToolOutcome tool_list_tracks(const ToolContext& ctx, const json& args) {
    if (!ctx.root) return std::unexpected(std::string(kNoFolder));
    const std::string query = text::unicode_lower(text_arg(args, "query").value_or(""));
    const std::size_t limit = limit_arg(args, "limit", 1, 500, 100);
    json tracks = json::array();
    for (const core::Track& track : core::scan_tracks(*ctx.root).tracks) {
        if (tracks.size() >= limit) break;
        if (!query.empty()) {
            std::string text = track.id + " ";
            // Layout names follow the id, separated by spaces: "id North South". A match in one
            // name keeps the whole track, with all its layouts listed below.
            for (std::size_t i = 0; i < track.layouts.size(); ++i) text += (i ? " " : "") + track.layouts[i].name;
            if (text::unicode_lower(text).find(query) == std::string::npos) continue;
        }
        json layouts = json::array();
        for (const auto& l : track.layouts)
            layouts.push_back(json{{"id", l.layout_id}, {"name", l.name}, {"length", opt(l.length)}});
        tracks.push_back(json{{"id", track.id}, {"layouts", layouts}});
    }
    return json{{"count", tracks.size()}, {"tracks", tracks}};
}

} // namespace ac::mcp
