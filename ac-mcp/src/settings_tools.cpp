// The settings tools: one page's settings, a search over every page, and a validated batch of
// changes. They reach settings only through the settings pages, never raw INI keys.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "ac/core/error.hpp"
#include "ac/core/json.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/settings/apply.hpp"
#include "ac/core/settings/pages.hpp"
#include "ac/mcp/tools.hpp"
#include "text.hpp"

namespace ac::mcp {

namespace {

// Page ids that tool_get_settings accepts and settings_index walks, in this order. The order
// matters: an id found on several pages keeps the label, group and module of the earliest one, so
// csp_all comes last and the curated CSP pages win over it.
constexpr const char* kPages[] = {"graphics", "controls", "audio", "camera", "csp_drift", "csp_perf", "csp_all"};

// Unicode white space trimmed at both ends.
std::vector<std::string> split_words(const std::string& s) {
    // Half-open scan: `start` is the byte offset of the word being read, or -1 between words. For
    // "ffb  gain" the first space closes bytes 0 to 3, the second finds no open word, and "gain"
    // opens at 5 and is taken by the check after the loop.
    std::vector<std::string> words;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t i = 0, start = -1;
    while (i < n) {
        // U8_NEXT moves `i` past the whole character, so its first byte is kept here to end the
        // word before a white space of several bytes.
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // Ill-formed UTF-8 gives a negative `c`. It counts as part of a word, so such bytes stay
        // in the search term instead of splitting it.
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && start >= 0) {
            words.push_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    if (start >= 0) words.push_back(s.substr(static_cast<std::size_t>(start)));
    return words;
}

std::optional<double> read_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double v = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    // std::from_chars takes a leading minus but no plus, so the plus is stepped over by hand. A
    // lone "+" then leaves an empty range, which fails as no number.
    if (*b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    // The whole text must be used up: "12px" and "1,5" stop early and are refused, and "1e999" is
    // out of range. The words "inf" and "nan" do parse, so a caller that needs a finite value must
    // test for it.
    if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
    return v;
}

bool differs_from_default(const core::SettingField& f) {
    // Without a known default nothing can be called changed, so changed_only leaves such a field
    // out.
    if (!f.default_value) return false;
    const std::string v = text::trim_unicode(f.value), d = text::trim_unicode(*f.default_value);
    auto a = read_number(v), b = read_number(d);
    // Numbers are compared by value, so "1.0" equals a default of "1". The tolerance absorbs
    // rounding from decimal text; a pair with just one number in it falls through to the
    // comparison without case.
    if (a && b) return std::fabs(*a - *b) > 1e-9;
    return text::ascii_lower(v) != text::ascii_lower(d);
}

bool group_matches_module(const core::SettingGroup& g, const std::optional<std::string>& module) {
    if (!module) return true;
    if (g.module && text::ascii_lower(*g.module) == text::ascii_lower(*module)) return true;
    // A group whose own module name doesn't match can still belong by its first field's id: module
    // "Weather" accepts a group that opens with "csp:weather:...". Only the first field is looked
    // at, and an empty group never matches this way.
    return !g.fields.empty() && text::ascii_lower(g.fields.front().id).starts_with("csp:" + text::ascii_lower(*module) + ":");
}

// The JSON text of a number as a value of `set_settings` gives it ("1.0" stays "1.0").
std::string number_text(const json& v) { return core::dump_json(v); }

} // namespace

// Builds the one shape that both tool_get_settings and tool_search_settings return. Optional parts
// are left out when absent, not written as null, so a reader must test for the key.
json describe_setting(const core::SettingField& f, const std::string& group, const std::optional<std::string>& module) {
    json d = json::object();
    d["id"] = f.id;
    d["name"] = f.label;
    d["group"] = group;
    d["value"] = f.value;
    if (module) d["module"] = *module;
    if (f.default_value) d["default"] = *f.default_value;
    if (f.help) d["help"] = *f.help;
    if (f.impact) d["impact"] = core::impact_name(*f.impact);
    // The branches are chosen at compile time by the kind held in the variant. The last one takes
    // whatever the first three don't name, so a kind added to the variant shows up as "text"
    // without a build error.
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, core::BoolKind>) {
                d["type"] = "switch (0/1)";
            } else if constexpr (std::is_same_v<K, core::RangeKind>) {
                d["type"] = "range";
                d["min"] = k.min;
                d["max"] = k.max;
                if (k.step) d["step"] = *k.step;
                // The percent flag wins over a unit text: the value is sent as a fraction, and the
                // unit string says so to keep a client from sending 50 for 50%.
                if (k.percent) d["unit"] = "fraction (0.5 = 50%)";
                else if (!k.unit.empty()) d["unit"] = k.unit;
            } else if constexpr (std::is_same_v<K, core::ChoiceKind>) {
                d["type"] = "choice";
                json options = json::array();
                // An option whose label equals its value becomes a plain string; the others become
                // a value and label pair. One list can therefore mix both forms.
                for (const auto& [value, label] : k.options)
                    options.push_back(value == label ? json(value) : json{{"value", value}, {"label", label}});
                d["options"] = std::move(options);
            } else {
                d["type"] = "text";
            }
        },
        f.kind);
    return d;
}

// Rebuilds every page on each call, so the values are those read at that moment. The fields are
// copied into the result, which makes it independent of the pages built here.
std::vector<IndexedSetting> settings_index(const core::EditPaths& paths) {
    std::vector<IndexedSetting> index;
    std::unordered_set<std::string> seen;
    for (const char* page : kPages) {
        const core::SettingsPage built = core::build_settings_page(paths, page);
        for (const auto& g : built.groups)
            for (const auto& f : g.fields)
                if (seen.insert(f.id).second) index.push_back({f, g.title, g.module});
    }
    return index;
}

ToolOutcome tool_get_settings(const ToolContext& ctx, const json& args) {
    auto page = text_arg(args, "page");
    if (!page) return std::unexpected(std::string("page is required"));
    if (std::find(std::begin(kPages), std::end(kPages), *page) == std::end(kPages))
        return std::unexpected("Unknown page " + *page + ". Use list_settings_pages.");
    const auto module = text_arg(args, "module");
    // A missing or non-boolean flag counts as false.
    const bool changed_only = flag_arg(args, "changed_only").value_or(false);
    auto paths = context_edit_paths(ctx);
    if (!paths) return std::unexpected(paths.error());
    const core::SettingsPage built = core::build_settings_page(*paths, *page);
    if (built.unavailable) return std::unexpected(*built.unavailable);

    // The full listing is refused only when neither filter is given; the answer is then a success
    // with module names to choose from, not an error.
    if (*page == "csp_all" && !module && !changed_only) {
        json modules = json::array();
        // Only a repeat of the name just added is dropped, so a module whose groups follow each
        // other is listed once. Groups without a module add nothing.
        for (const auto& g : built.groups)
            if (g.module && (modules.empty() || modules.back() != *g.module)) modules.push_back(*g.module);
        return json{{"note", "csp_all is large: pass `module`, set changed_only, or use search_settings."},
                    {"modules", modules}};
    }
    json settings = json::array();
    for (const auto& g : built.groups) {
        if (!group_matches_module(g, module)) continue;
        for (const auto& f : g.fields)
            if (!changed_only || differs_from_default(f)) settings.push_back(describe_setting(f, g.title, g.module));
    }
    return json{{"page", *page}, {"count", settings.size()}, {"settings", settings}};
}

ToolOutcome tool_search_settings(const ToolContext& ctx, const json& args) {
    // A missing or non-string query becomes empty text and ends in the same error as one made of
    // blanks. Lower-casing comes before splitting because the texts searched below are lower-cased
    // by the same function.
    const std::vector<std::string> words = split_words(text::unicode_lower(text_arg(args, "query").value_or("")));
    if (words.empty()) return std::unexpected(std::string("query is required"));
    const std::size_t limit = limit_arg(args, "limit", 1, 100, 30);
    auto paths = context_edit_paths(ctx);
    if (!paths) return std::unexpected(paths.error());
    const auto index = settings_index(*paths);

    struct Match {
        int score;
        std::size_t at;
    };
    // Positions in the index are sorted rather than the settings themselves, so ranking moves two
    // small numbers and not whole fields.
    std::vector<Match> matches;
    for (std::size_t i = 0; i < index.size(); ++i) {
        const auto& s = index[i];
        const std::string label = text::unicode_lower(s.field.label);
        // Every word must occur somewhere in this joined text, as a plain substring: "cam" finds
        // "camera". The spaces keep a word from matching across the end of one part and the start
        // of the next.
        const std::string text = text::unicode_lower(label + " " + s.field.help.value_or("") + " " + s.group + " " +
                                               s.module.value_or("") + " " + s.field.id);
        int score = 0;
        bool all = true;
        for (const auto& w : words) {
            if (text.find(w) == std::string::npos) {
                all = false;
                break;
            }
            // A hit in the label is worth more than one in the help, group, module or id. "field
            // view" against the label "Field of view" with no module scores 10 + 10 + 3 = 23;
            // found only in the help it scores 3.
            if (label.find(w) != std::string::npos) score += 10;
        }
        if (!all) continue;
        if (!s.module) score += 3;
        matches.push_back({score, i});
    }
    // The stable sort leaves equal scores in index order, that is page order, so the same query
    // gives the same list while the pages stay the same.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.score > b.score; });
    json settings = json::array();
    for (std::size_t i = 0; i < matches.size() && i < limit; ++i) {
        const auto& s = index[matches[i].at];
        settings.push_back(describe_setting(s.field, s.group, s.module));
    }
    // `total` counts all matches, before the limit, so a client can tell that the list was cut.
    return json{{"total", matches.size()}, {"settings", settings}};
}

ToolOutcome tool_set_settings(const ToolContext& ctx, const json& args) {
    // Points into `args` without copying; it stays valid because `args` outlives the call.
    const json* changes = args.is_object() && args.contains("changes") ? &args["changes"] : nullptr;
    if (!changes || !changes->is_array()) return std::unexpected(std::string("changes must be a list of {id, value}"));
    if (changes->empty() || changes->size() > 50) return std::unexpected(std::string("Send between 1 and 50 changes."));
    auto paths = context_edit_paths(ctx);
    if (!paths) return std::unexpected(paths.error());
    const auto index = settings_index(*paths);
    std::unordered_map<std::string, std::size_t> by_id;
    for (std::size_t i = 0; i < index.size(); ++i) by_id.emplace(index[i].field.id, i);

    // Checking and writing are two phases. The loop only fills `pairs` or `errors`, and the
    // settings are applied after it when `errors` is empty, so one bad entry stops the whole batch
    // and the client hears of all problems at once.
    std::vector<std::string> errors;
    core::SettingPairs pairs;
    json changed = json::array();
    bool controls = false;
    for (const json& element : *changes) {
        std::string id;
        const json* value = nullptr;
        if (element.is_object()) {
            if (auto it = element.find("id"); it != element.end() && it->is_string()) id = it->get<std::string>();
            if (auto it = element.find("value"); it != element.end()) value = &*it;
        }
        std::string text;
        // Each JSON form is brought to text first, so that the checks by kind below need one input
        // type. A null, list or object is reported like an absent value.
        if (value && value->is_boolean()) text = value->get<bool>() ? "1" : "0";
        else if (value && value->is_number()) text = number_text(*value);
        else if (value && value->is_string()) text = value->get<std::string>();
        else {
            errors.push_back(id + ": value is missing");
            continue;
        }
        auto found = by_id.find(id);
        if (found == by_id.end()) {
            errors.push_back(id + ": unknown setting id (use search_settings)");
            continue;
        }
        const IndexedSetting& s = index[found->second];
        const std::string trimmed = text::trim_unicode(text);
        std::optional<std::string> stored;
        std::string error;
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, core::BoolKind>) {
                    const std::string t = text::ascii_lower(trimmed);
                    if (t == "1" || t == "on" || t == "yes" || t == "true") stored = "1";
                    else if (t == "0" || t == "off" || t == "no" || t == "false") stored = "0";
                    else error = id + ": expected 0 or 1";
                } else if constexpr (std::is_same_v<K, core::RangeKind>) {
                    auto n = read_number(trimmed);
                    if (!n) {
                        error = id + ": expected a number between " + message_number(k.min) + " and " + message_number(k.max);
                    } else if (!std::isfinite(*n) || *n < k.min - 1e-9 || *n > k.max + 1e-9) {
                        error = id + ": " + message_number(*n) + " is outside " + message_number(k.min) + ".." +
                                message_number(k.max);
                    } else {
                        stored = core::format_ini_float(*n);
                    }
                } else if constexpr (std::is_same_v<K, core::ChoiceKind>) {
                    const std::string t = text::ascii_lower(trimmed);
                    // A client may send the value or the label, in either case, but the option's
                    // own value is what gets stored: with value "0" and label "Off", "off" stores
                    // "0". The first matching option wins.
                    for (const auto& [v, label] : k.options)
                        if (text::ascii_lower(v) == t || text::ascii_lower(label) == t) {
                            stored = v;
                            break;
                        }
                    if (!stored) {
                        std::string values;
                        for (const auto& [v, label] : k.options) values += (values.empty() ? "" : ", ") + v;
                        error = id + ": \u201C" + trimmed + "\u201D is not one of " + values;
                    }
                } else {
                    // Trimming has already removed line breaks at the ends, so only one inside the
                    // text is refused; an INI value ends with its line.
                    if (trimmed.find_first_of("\r\n") != std::string::npos) error = id + ": value must be one line";
                    else stored = trimmed;
                }
            },
            s.field.kind);
        if (!stored) {
            errors.push_back(error);
            continue;
        }
        pairs.emplace_back(id, *stored);
        // `from` is the value in the index read before the batch, so a second change to the same
        // id reports the same `from` as the first.
        changed.push_back(json{{"id", id}, {"name", s.field.label}, {"from", s.field.value}, {"to", *stored}});
        // One controls id in the batch is enough for change_notice to consider the live-reload
        // message for the whole answer.
        if (id.starts_with("ac:doc:controls:")) controls = true;
    }
    if (!errors.empty()) {
        std::string msg = "Nothing was changed. Fix these first:";
        for (const auto& e : errors) msg += "\n- " + e;
        return std::unexpected(msg);
    }
    if (auto written = core::apply_setting_values(*paths, pairs); !written) return std::unexpected(written.error());
    return json{{"changed", changed}, {"note", change_notice(ctx, controls)}};
}

} // namespace ac::mcp
