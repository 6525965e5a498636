// The program's window under a private X server: size, background, the page talking to the core,
// the second start handing over, and closing.
#include <vector>

#include "app/testing/child_process.hpp"
#include "vyre_test_paths_extra.hpp"
#include "x_server.hpp"
#include "font_list.hpp"
#include "renderer.hpp"

namespace app::host {
namespace {
using app::testing::Child;

class Window_ : public WindowFixture {};

TEST_F(Window_, OpensCentredWithTheDarkBackgroundAndThePageTalksToTheCore) {
    Child app(vyre_app_exe, {}, log("first.log").string());
    auto w = x_->find(kTitle);
    ASSERT_TRUE(w) << read_text(log("first.log"));
    ASSERT_TRUE(wait_for(log("first.log"), "bridge: status")) << read_text(log("first.log"));
    ASSERT_TRUE(wait_for(log("first.log"), "first-paint"));

    XWindowAttributes a;
    XGetWindowAttributes(x_->dpy(), *w, &a);
    EXPECT_EQ(a.width, 1440);
    EXPECT_EQ(a.height, 900);
    EXPECT_EQ(a.x, (1920 - 1440) / 2);
    EXPECT_EQ(a.y, (1080 - 900) / 2);
    // The page's own background where nothing is drawn: red 10, green 11, blue 14.
    EXPECT_EQ(x_->pixel(*w, 1400, 860), 0x0A0B0Eu);
    EXPECT_EQ(x_->pixel(*w, 5, 5), 0x0A0B0Eu);

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x_->dpy(), *w, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 1100);
    EXPECT_EQ(hints.min_height, 700);
    // No system frame: the page draws its own title bar.
    Atom motif = XInternAtom(x_->dpy(), "_MOTIF_WM_HINTS", True);
    ASSERT_NE(motif, None);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(x_->dpy(), *w, motif, 0, 5, False, AnyPropertyType, &type, &format, &items,
                                 &after, &data),
              Success);
    ASSERT_GE(items, 3u);
    EXPECT_EQ(reinterpret_cast<long*>(data)[2], 0) << "decorations";
    XFree(data);

    EXPECT_EQ(read_text(app_dir() / "mcp.json"),
              "{\"enabled\":false,\"gui_pid\":" + std::to_string(app.pid()) + "}");
}

TEST_F(Window_, SecondStartHandsOverAndLeavesTheFilesAlone) {
    Child first(vyre_app_exe, {}, log("first.log").string());
    ASSERT_TRUE(x_->find(kTitle));
    ASSERT_TRUE(wait_for(log("first.log"), "bridge: status"));
    const std::string settings = read_text(app_dir() / "settings.json");
    write_text(app_dir() / "mcp.json", "{\"enabled\":true,\"gui_pid\":" + std::to_string(first.pid()) + "}");
    const auto stamp = fs::last_write_time(app_dir() / "mcp.json");

    Child second(vyre_app_exe, {"some", "argument"}, log("second.log").string());
    EXPECT_EQ(second.wait(15s), 0);
    EXPECT_TRUE(wait_for(log("first.log"), "second start"));
    EXPECT_FALSE(first.exited());
    EXPECT_EQ(read_text(app_dir() / "settings.json"), settings);
    EXPECT_EQ(fs::last_write_time(app_dir() / "mcp.json"), stamp);
    EXPECT_TRUE(x_->find(kTitle, 1s)) << "the first window is still there";
}

TEST_F(Window_, ClosingEndsWithZeroAndSwitchesTheAssistantServerOff) {
    Child app(vyre_app_exe, {}, log("first.log").string());
    auto w = x_->find(kTitle);
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for(log("first.log"), "bridge: status"));
    write_text(app_dir() / "mcp.json", "{\"enabled\":true,\"gui_pid\":" + std::to_string(app.pid()) + "}");
    x_->close_window(*w);
    EXPECT_EQ(app.wait(15s), 0) << read_text(log("first.log"));
    EXPECT_EQ(read_text(app_dir() / "mcp.json"),
              "{\"enabled\":false,\"gui_pid\":" + std::to_string(app.pid()) + "}");
}

TEST_F(Window_, FullScreenCoversTheScreenWithoutAWindowManager) {
    write_text(app_dir() / "settings.json", "{\"fullscreen\": true}");
    Child app(vyre_app_exe, {}, log("first.log").string());
    auto w = x_->find(kTitle);
    ASSERT_TRUE(w) << read_text(log("first.log"));
    ASSERT_TRUE(wait_for(log("first.log"), "bridge: status"));
    XWindowAttributes a;
    XGetWindowAttributes(x_->dpy(), *w, &a);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_GE(a.width, 1920);
    EXPECT_GE(a.height, 1080);
}

// The page's font list: the desktop's interface font by its family name, else system-ui; a setting
// that cannot be written plainly into a style sheet is not used.
TEST(FontList, TheDesktopFontByNameThenSansSerif) {
    const struct {
        const char* setting;
        const char* list;
    } cases[] = {
        {"Cantarell 11", "\"Cantarell\", sans-serif"},
        {"Noto Sans Bold 10", "\"Noto Sans\", sans-serif"},
        {"Sans 10", "\"Sans\", sans-serif"},
        {"", "system-ui, sans-serif"},                        // no setting
        {"12", "system-ui, sans-serif"},                      // a size, no family
        {"Evil\"; } body { 10", "system-ui, sans-serif"},    // not written into the style sheet
    };
    for (const auto& c : cases) EXPECT_EQ(app::host::font_list_for(c.setting), c.list) << c.setting;
}

// The older renderer is chosen only where no GPU render node exists, and never over the user's choice.
TEST(WebRenderer, OlderRendererOnlyWithoutARenderNodeAndNoEarlierChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> entries; // files in the device folder; empty name: no folder at all
        const char* preset;               // the variable before, nullptr: unset
        const char* expected;             // the variable after, nullptr: unset
    };
    const Case cases[] = {
        {"no device folder", {""}, nullptr, "1"},
        {"empty folder", {}, nullptr, "1"},
        {"display card only", {"card0"}, nullptr, "1"},
        {"render node", {"card0", "renderD128"}, nullptr, nullptr},
        {"user chose the default renderer", {}, "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dri = vyre::testing::make_temp_dir() / "dri";
        if (c.entries.empty() || !c.entries[0].empty()) fs::create_directory(dri);
        for (const std::string& e : c.entries) {
            if (!e.empty()) vyre::testing::write_text(dri / e, "");
        }
        if (c.preset) {
            setenv("WEBKIT_DISABLE_DMABUF_RENDERER", c.preset, 1);
        } else {
            unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        }
        choose_web_renderer(dri);
        const char* after = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt,
                  c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
    }
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

} // namespace
} // namespace app::host
