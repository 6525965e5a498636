/*
 * Pins down two allow lists with tables of accepted and refused inputs: one for the plugin
 * operations a page may call, one for the addresses it may have opened. Both checks are plain
 * functions of their text, so the cases need no setup and no order.
 */
#include <gtest/gtest.h>

#include "app/host/permissions.hpp"

namespace app::host {
namespace {

TEST(Permissions, TheTitleBarsOperationsOnly) {
    struct Case { const char* name; bool allowed; };
    // The whole name must match: a trailing space or a missing "plugin:" is enough to be refused.
    // An operation not listed is refused even when its plugin has others that are allowed.
    const Case cases[] = {
        {"plugin:window|minimize", true},      {"plugin:window|close", true},
        {"plugin:window|toggle_maximize", true}, {"plugin:window|start_dragging", true},
        {"plugin:window|set_fullscreen", true}, {"plugin:window|set_progress_bar", true},
        {"plugin:window|is_fullscreen", true},  {"plugin:dialog|open", true},
        {"plugin:opener|open_url", true},       {"plugin:notification|notify", true},
        {"plugin:window|set_title", false},     {"plugin:window|set_size", false},
        {"plugin:dialog|save", false},          {"plugin:dialog|message", false},
        {"plugin:process|exit", false},         {"plugin:updater|check", false},
        {"plugin:opener|reveal_item_in_dir", false}, {"plugin:opener|open_path", false},
        {"plugin:window|close ", false},        {"window|close", false},
        {"status", false},
    };
    for (const auto& c : cases) EXPECT_EQ(plugin_call_allowed(c.name), c.allowed) << c.name;
}

TEST(Permissions, OpenerTakesWebMailAndTelephoneAddressesOnly) {
    struct Case { const char* url; bool allowed; };
    const Case cases[] = {
        {"https://example.org/x", true}, {"http://example.org", true}, {"mailto:a@b.c", true},
        {"tel:+123", true},              {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"https://", false},             {"HTTPS://example.org", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
}

} // namespace
} // namespace app::host
