/*
 * Checks the presence in two ways. A table of preferences, views and phases is run through
 * build_presence and compared as JSON text, which needs no worker and no app state. The commands
 * are then called through the harness, where no worker has been started, so what they store and
 * answer is tested without Discord.
 */
#include <gtest/gtest.h>

#include "app/discord/presence.hpp"
#include "app/testing/harness.hpp"

namespace app::discord {
namespace {

using app::testing::Harness;
using app::testing::show;

// Compares what would be sent rather than the struct: fields that are not set are missing from the
// text, and no presence at all becomes "null".
std::string presence_text(const DiscordPrefs& prefs, const DiscordView& view, const SessionPhase& phase) {
    return ac::discord::activity_json(build_presence(prefs, view, phase)).dump();
}

TEST(PresenceTexts, FollowPagesPreferencesAndTheDrive) {
    // The first number is the drive's start and the last the app's start. With different values
    // the expected text shows which one the timer took: 1000 in the menus, 5000 or 6000 in a
    // drive.
    const SessionPhase menus{0, kSessionKindMenus, 1000};
    const SessionPhase drift{5000, kSessionKindDrift, 1000};
    const SessionPhase roam{6000, kSessionKindPractice, 1000};
    // The defaults have everything switched on, which the first case relies on.
    DiscordPrefs all;
    // Without timer and buttons the expected texts hold only what a case is about.
    DiscordPrefs bare;
    bare.show_timer = false;
    bare.show_buttons = false;
    // Changes a fresh copy of bare, so one case's change never reaches another.
    auto with = [&](auto change) {
        DiscordPrefs p = bare;
        change(p);
        return p;
    };
    // Built from the same functions as the presence, so the test holds whatever addresses the
    // build sets.
    const std::string buttons = R"("buttons":[{"label":"Join our Discord","url":")" + invite_url() +
                                R"("},{"label":"Get Vyre Ridirad Aduvode","url":")" + website_url() + R"("}])";
    // Part of every presence that is shown, whatever the preferences.
    const std::string assets = R"("assets":{"large_image":"logo","large_text":"Vyre Ridirad Aduvode"})";
    struct Case {
        const char* name;
        DiscordPrefs prefs;
        DiscordView view;
        SessionPhase phase;
        std::string expect;
    };
    // The first case has a track that must not appear, since the menus never name it. "Cars" with
    // a capital letter gets no state line, like the pages without a text of their own. With menus
    // hidden the menu presence is gone, while a drive under the same preference still shows.
    const Case cases[] = {
        {"menus, page drive with a car, everything on", all, {"drive", "Toyota AE86", "Ebisu"}, menus,
         R"({"details":"In Vyre Ridirad Aduvode","state":"Getting ready: Toyota AE86","timestamps":{"start":1000},)" +
             assets + "," + buttons + "}"},
        {"menus, page drive, car hidden", with([](auto& p) { p.show_car = false; }), {"drive", "Toyota AE86", {}}, menus,
         R"({"details":"In Vyre Ridirad Aduvode","state":"Getting ready to drive",)" + assets + "}"},
        {"menus, page cars", bare, {"cars", {}, {}}, menus,
         R"({"details":"In Vyre Ridirad Aduvode","state":"Picking a car",)" + assets + "}"},
        {"menus, page mods", bare, {"mods", {}, {}}, menus,
         R"({"details":"In Vyre Ridirad Aduvode","state":"Installing mods",)" + assets + "}"},
        {"menus, page tracks", bare, {"tracks", {}, {}}, menus,
         R"({"details":"In Vyre Ridirad Aduvode","state":"Picking a track",)" + assets + "}"},
        {"menus, page settings", bare, {"settings", {}, {}}, menus,
         R"({"details":"In Vyre Ridirad Aduvode","state":"Tuning the setup",)" + assets + "}"},
        {"menus, page online: details only", bare, {"online", {}, {}}, menus,
         R"({"details":"In Vyre Ridirad Aduvode",)" + assets + "}"},
        {"menus, page progress: details only", bare, {"progress", {}, {}}, menus,
         R"({"details":"In Vyre Ridirad Aduvode",)" + assets + "}"},
        {"menus, page names are exact", bare, {"Cars", {}, {}}, menus,
         R"({"details":"In Vyre Ridirad Aduvode",)" + assets + "}"},
        {"menus hidden", with([](auto& p) { p.show_in_menus = false; }), {"cars", {}, {}}, menus, "null"},
        {"a drive still shows with menus hidden", with([](auto& p) { p.show_in_menus = false; }),
         {"drive", "AE86", "Ebisu"}, drift, R"({"details":"Drift challenge · Ebisu","state":"In a AE86",)" + assets + "}"},
        {"free roam, track hidden", with([](auto& p) { p.show_track = false; }), {"drive", {}, "Ebisu"}, roam,
         R"({"details":"Free roam",)" + assets + "}"},
        {"the drive's timer", with([](auto& p) { p.show_timer = true; }), {"drive", {}, {}}, roam,
         R"({"details":"Free roam","timestamps":{"start":6000},)" + assets + "}"},
        {"switched off", with([](auto& p) { p.enabled = false; }), {"drive", "AE86", {}}, drift, "null"},
    };
    // The case's name is added to a failure, as all cases share this one line.
    for (const Case& c : cases) EXPECT_EQ(presence_text(c.prefs, c.view, c.phase), c.expect) << c.name;
}

TEST(DiscordCommands, InfoPrefsAndView) {
    Harness h;
    // No worker yet: the stand-by status.
    EXPECT_EQ(show(h.call("discord_info")),
              R"(ok:{"status":{"configured":false,"enabled":false,"connected":false,"user":null,"error":null},)"
              R"("prefs":{"enabled":true,"show_in_menus":true,"show_car":true,"show_track":true,"show_timer":true,"show_buttons":true},)"
              R"("invite_url":")" + invite_url() + R"(","website_url":")" + website_url() + R"("})");
    EXPECT_EQ(show(h.call("discord_set_prefs",
                          R"({"prefs":{"enabled":false,"show_buttons":false,"show_car":false}})")),
              "ok:null");
    const DiscordPrefs stored = h.state.settings.get().discord;
    EXPECT_TRUE(stored.enabled);
    EXPECT_TRUE(stored.show_buttons);
    EXPECT_FALSE(stored.show_car);
    // show_track was left out of the call and is still on.
    EXPECT_TRUE(stored.show_track);

    // With no worker the view is stored all the same and the update does nothing, so the command
    // succeeds.
    EXPECT_EQ(show(h.call("discord_view", R"({"view":{"page":"cars","car":"AE86","track":null}})")), "ok:null");
    EXPECT_EQ(h.state.feature<DiscordState>().view.get().car, "AE86");
    EXPECT_EQ(show(h.call("discord_view", R"({"view":{"page":5}})")),
              "error:invalid args `view` for command `discord_view`: invalid type: integer `5`, expected a string");
    // The rejected call above changed nothing: the page from the earlier valid call is still
    // there.
    EXPECT_EQ(h.state.feature<DiscordState>().view.get().page, "cars");
    // This answer means that the harness's window reported the address as opened; otherwise the
    // command returns an error.
    EXPECT_EQ(show(h.call("discord_open_invite")), "ok:null");
}

} // namespace
} // namespace app::discord
