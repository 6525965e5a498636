#include "ac/core/settings/page_model.hpp"

#include "ac/core/json.hpp"

namespace ac::core {

const char* impact_name(Impact impact) {
    return impact == Impact::Fps ? "fps" : "drift";
}

namespace {

void append_opt_string(std::string& out, const std::optional<std::string>& s) {
    if (s)
        append_json_string(out, *s);
    else
        out += "null";
}

void append_member(std::string& out, const char* name) {
    out += '"';
    out += name;
    out += "\":";
}

struct KindWriter {
    std::string& out;

    void operator()(const RangeKind& r) const {
        out += R"({"type":"range","min":)";
        out += format_f64(r.min);
        out += R"(,"max":)";
        out += format_f64(r.max);
        out += R"(,"step":)";
        out += r.step ? format_f64(*r.step) : std::string("null");
        out += R"(,"unit":)";
        append_json_string(out, r.unit);
        out += R"(,"percent":)";
        out += r.percent ? "true" : "false";
        out += '}';
    }
    void operator()(const ChoiceKind& c) const {
        out += R"({"type":"choice","options":[)";
        bool first = true;
        for (const auto& [value, label] : c.options) {
            if (!first) out += ',';
            first = false;
            out += '[';
            append_json_string(out, value);
            out += ',';
            append_json_string(out, label);
            out += ']';
        }
        out += "]}";
    }
    void operator()(const TextKind&) const { out += R"({"type":"text"})"; }
    void operator()(const ScriptKind& s) const {
        out += R"({"type":"script","file":)";
        append_json_string(out, s.file);
        out += R"(,"dir":)";
        append_json_string(out, s.dir);
        out += '}';
    }
    void operator()(const BoolKind&) const { out += R"({"type":"bool"})"; }
};

void write_field(std::string& out, const SettingField& f) {
    out += '{';
    append_member(out, "id");
    append_json_string(out, f.id);
    out += ',';
    append_member(out, "label");
    append_json_string(out, f.label);
    out += ',';
    append_member(out, "help");
    append_opt_string(out, f.help);
    out += ',';
    append_member(out, "kind");
    std::visit(KindWriter{out}, f.kind);
    out += ',';
    append_member(out, "value");
    append_json_string(out, f.value);
    out += ',';
    append_member(out, "default");
    append_opt_string(out, f.default_value);
    out += ',';
    append_member(out, "visible_if");
    write_visible_if(out, f.visible_if);
    out += ',';
    append_member(out, "impact");
    if (f.impact) {
        out += '"';
        out += impact_name(*f.impact);
        out += '"';
    } else {
        out += "null";
    }
    out += '}';
}

void write_group(std::string& out, const SettingGroup& g) {
    out += '{';
    append_member(out, "id");
    append_json_string(out, g.id);
    out += ',';
    append_member(out, "title");
    append_json_string(out, g.title);
    out += ',';
    append_member(out, "description");
    append_opt_string(out, g.description);
    out += ',';
    append_member(out, "module");
    append_opt_string(out, g.module);
    out += ',';
    append_member(out, "visible_if");
    write_visible_if(out, g.visible_if);
    out += ',';
    append_member(out, "fields");
    out += '[';
    for (std::size_t i = 0; i < g.fields.size(); ++i) {
        if (i) out += ',';
        write_field(out, g.fields[i]);
    }
    out += "]}";
}

} // namespace

void write_visible_if(std::string& out, const std::optional<VisibleIf>& visible_if) {
    if (!visible_if) {
        out += "null";
        return;
    }
    out += '{';
    append_member(out, "id");
    append_json_string(out, visible_if->id);
    out += ',';
    append_member(out, "equals");
    append_opt_string(out, visible_if->equals);
    out += '}';
}

std::string settings_page_json(const SettingsPage& page) {
    std::string out;
    out.reserve(256 + page.groups.size() * 1024);
    out += '{';
    append_member(out, "id");
    append_json_string(out, page.id);
    out += ',';
    append_member(out, "groups");
    out += '[';
    for (std::size_t i = 0; i < page.groups.size(); ++i) {
        if (i) out += ',';
        write_group(out, page.groups[i]);
    }
    out += "],";
    append_member(out, "unavailable");
    append_opt_string(out, page.unavailable);
    out += '}';
    return out;
}

} // namespace ac::core
