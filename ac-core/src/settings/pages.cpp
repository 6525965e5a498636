/*
 * Chooses how a settings page is built from its id and fills in the fields. Catalogue pages are
 * built here from fixed groups plus the current INI values, while the three CSP pages go to
 * build_csp_page, which calls back into build_csp_field for each option.
 */
#include "ac/core/settings/pages.hpp"

#include "ac/core/settings/catalogue.hpp"
#include "ac/core/settings/setting_id.hpp"

namespace ac::core {

namespace {

SettingsPage build_catalogue_page(const EditPaths& paths, std::string_view id,
                                  const std::vector<CatalogueGroup>& groups) {
    SettingsPage page;
    page.id = std::string(id);
    const CspDefaults no_defaults;
    // One reader serves the whole page, so entries from the same INI file share a single read.
    // With empty defaults, a CSP setting that the player's file lacks yields nothing and falls
    // back to the recommended value below.
    SettingReader reader(paths, no_defaults);
    for (const auto& g : groups) {
        SettingGroup group;
        group.id = g.id;
        group.title = g.title;
        group.description = g.description;
        group.visible_if = g.shown_when;
        for (const auto& e : g.entries) {
            SettingField field;
            field.id = e.id;
            field.label = e.label;
            field.help = e.help;
            field.kind = e.kind;
            field.value = reader.value(e.id).value_or(e.recommended);
            field.default_value = e.recommended;
            field.impact = e.impact;
            group.fields.push_back(std::move(field));
        }
        page.groups.push_back(std::move(group));
    }
    return page;
}

} // namespace

// The catalogue is asked first, so it wins if it ever has a page with a CSP page's id. An unknown
// id gives a page without groups and without an unavailable message.
SettingsPage build_settings_page(const EditPaths& paths, std::string_view page) {
    if (auto groups = catalogue_page(page)) return build_catalogue_page(paths, page, *groups);
    if (page == "csp_all") return build_csp_page(paths, page, nullptr);
    if (page == "csp_perf") return build_csp_page(paths, page, &csp_perf_rows());
    if (page == "csp_drift") return build_csp_page(paths, page, &csp_drift_rows());
    return SettingsPage{std::string(page), {}, std::nullopt};
}

SettingField build_csp_field(const std::string& module, const IniDocument& user, const CspOption& option,
                             std::optional<Impact> impact) {
    SettingField field;
    const std::string prefix = "csp:" + module + ":" + option.section + ":";
    field.id = prefix + option.key;
    field.label = option.label;
    field.help = option.help;
    field.kind = option.kind;
    // The player's value wins over the module's default. Quotes are stripped from both value and
    // default, so '1' in the file and 1 as default compare as equal.
    field.value = unquoted_value(ini_get(user, option.section, option.key).value_or(option.default_value));
    field.default_value = unquoted_value(option.default_value);
    // The prefix holds this option's module and section, so a condition can only point to a key in
    // the same section.
    if (option.visible_with) field.visible_if = VisibleIf{prefix + option.visible_with->key, option.visible_with->equals};
    field.impact = impact;
    return field;
}

} // namespace ac::core
