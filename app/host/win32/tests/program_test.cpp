// The program's window with its real core (state, dispatcher, start-up step) against the stand-in
// runtime: the page asks the core through the dispatcher, and events of the core's threads reach
// it through the window's thread.
#include <gtest/gtest.h>

#include "ac/input/controllers.hpp"
#include "text.hpp"
#include "vyre/platform/directinput.hpp"
#include "vyre/testing/temp_home.hpp"
#include "window_core.hpp"
#include "window_thread.hpp"

using wintest::eventually;
namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kPage = L"http://vyre.localhost/";

std::wstring invoke(int id, const std::string& cmd, const std::string& args) {
    return app::host::wide(app::Json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
}

bool page_got_starting(const standin::StandIn& s, const std::wstring& start) {
    return eventually([&] {
        for (int i = 0, n = s.count(L"script"); i < n; ++i)
            if (s.entry(L"script", i).starts_with(start)) return true;
        return false;
    });
}

std::string read(const fs::path& p) { return vyre::testing::read_text(p); }

} // namespace

TEST(WindowsProgram, ThePageReachesTheCoreThroughTheDispatcher) {
    wintest::ScopedVariable folder{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", wintest::standin_folder().native()};
    const fs::path mcp = vyre::testing::current_home().appdata() / "com.vyre.ridiradaduvode" / "mcp.json";
    ac::input::set_controller_backend(vyre::platform::directinput_controllers()); // as the program's main does
    wintest::WindowThread window(app::make_window_core);
    ASSERT_TRUE(eventually([] { return standin::StandIn::loaded(); }));
    standin::StandIn s;
    ASSERT_TRUE(eventually([&] { return s.count(L"navigate") > 0; }));
    // The start-up step ran before the window: the assistant server starts switched off.
    EXPECT_NE(read(mcp).find(R"("enabled":false)"), std::string::npos) << read(mcp);

    // A quick command, answered on the window's thread.
    s.post_message(kPage, invoke(1, "status", "{}"));
    EXPECT_TRUE(page_got_starting(s, LR"(window.__vyre&&window.__vyre._answer(1,true,{"version":"0.1.2")"));
    // A command the dispatcher does not know, and arguments it cannot decode.
    s.post_message(kPage, invoke(2, "no_such_command", "{}"));
    EXPECT_TRUE(page_got_starting(s, LR"(window.__vyre&&window.__vyre._answer(2,false,)"));
    s.post_message(kPage, invoke(3, "set_fullscreen", R"({"fullscreen":"yes"})"));
    EXPECT_TRUE(page_got_starting(s, LR"(window.__vyre&&window.__vyre._answer(3,false,)"));

    // An event from a thread of the core: watching the controllers lists them at once (Wine has none).
    s.post_message(kPage, LR"({"kind":"listen","event":"input-devices"})");
    s.post_message(kPage, invoke(4, "input_watch", R"({"on":true})"));
    EXPECT_TRUE(page_got_starting(s, LR"(window.__vyre&&window.__vyre._answer(4,true,null))"));
    EXPECT_TRUE(page_got_starting(s, LR"(window.__vyre&&window.__vyre._event("input-devices",[)"));
    s.post_message(kPage, invoke(5, "input_watch", R"({"on":false})"));
    EXPECT_TRUE(page_got_starting(s, LR"(window.__vyre&&window.__vyre._answer(5,true,null))"));

    // Closing the window ends the program with 0, the assistant server switched off.
    s.post_message(kPage, invoke(6, "plugin:window|close", "{}"));
    ASSERT_TRUE(window.wait_end());
    EXPECT_EQ(window.code(), 0);
    EXPECT_NE(read(mcp).find(R"("enabled":false)"), std::string::npos) << read(mcp);
}
