#pragma once
// Building settings pages: the built-in pages from the catalogue, the Custom Shaders Patch pages
// from the patch's module descriptions, each field with its current value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac/core/csp/modules.hpp"
#include "ac/core/edit_paths.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/settings/page_model.hpp"

namespace ac::core {

// The page of that id (compared exactly): audio, camera, controls, graphics, csp_all, csp_perf,
// csp_drift; any other id gives a page of that id without groups. Never fails: missing or
// unreadable files give the recommended or default values.
SettingsPage build_settings_page(const EditPaths& paths, std::string_view page);

// One row of a filter table of a patch page: a section of a module, all its options or those keys.
struct CspPageRow {
    const char* module;
    const char* section;
    std::vector<const char*> keys; // empty: every option of the section
    Impact impact;
};

const std::vector<CspPageRow>& csp_perf_rows();
const std::vector<CspPageRow>& csp_drift_rows();

// The patch's page; with rows, only the sections and keys they name, tagged with their impact.
SettingsPage build_csp_page(const EditPaths& paths, std::string_view page, const std::vector<CspPageRow>* rows);

// The field of one patch option, its value taken from the player's module file `user`.
SettingField build_csp_field(const std::string& module, const IniDocument& user, const CspOption& option,
                             std::optional<Impact> impact);

} // namespace ac::core
