// The Windows window end to end against the stand-in runtime: the page served from the embedded
// files, commands and events across the bridge, the window's look and operations, the asset scope,
// links, a second start, and a runtime that is missing or fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <ole2.h>
#include <shlobj.h>

#include "app/host/bridge_script.hpp"
#include "app/host/embedded.hpp"
#include "app/host/page_serving.hpp"
#include "picture_codec.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/testing/temp_home.hpp"
#include "text.hpp"
#include "window_thread.hpp"

using namespace app;
using namespace app::host;
using wintest::eventually;
namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kPage = L"http://vyre.localhost/";

// A core for the window alone: "echo" answers its arguments and pushes them as the event "echoed";
// "later" answers from another thread.
class EchoCore final : public WindowCore, public CommandHost {
public:
    // Outlives the core so that a test can still read it after the window has ended. The counters
    // are atomic because the window's thread writes them while the test's thread reads;
    // `asset_dir` is not, and must be set before that thread starts.
    struct Seen {
        std::atomic<int> setups{0}, exits{0};
        std::atomic<bool> session{false};
        fs::path asset_dir;
    };
    EchoCore(const HostServices& services, Seen& seen) : services_(services), seen_(seen) {}
    // Waits for answers still under way; destroying a thread that is not joined would end the
    // whole test program.
    ~EchoCore() override {
        for (auto& t : workers_) t.join();
    }

    CommandHost& commands() override { return *this; }
    // Allows the folder before it creates the window, so the scope is in force when the page makes
    // its first request. An empty folder leaves the scope as it is.
    void setup() override {
        ++seen_.setups;
        if (!seen_.asset_dir.empty()) services_.window.allow_asset_dir(utf8(seen_.asset_dir.native()));
        services_.window.recreate_main_window();
    }
    // While this is true, closing the window does not end the program.
    bool session_running() const override { return seen_.session; }
    bool start_fullscreen() const override { return false; }
    void on_exit() override { ++seen_.exits; }

    // True means the command is taken and `done` gets called, now or later; false leaves `done`
    // uncalled, and the window itself answers that the command was not found.
    bool invoke(std::string_view name, Json args, AnswerFn done) override {
        if (name == "echo") {
            // The event goes out before the answer. A test that has seen the answer can therefore
            // rely on the event having been sent already, if it was going to be.
            sink_("echoed", args);
            done(args);
            return true;
        }
        if (name == "later") {
            // `args` is copied and `done` moved into the thread, since both parameters are gone by
            // the time it runs.
            workers_.emplace_back([args, done = std::move(done)] { done(args); });
            return true;
        }
        return false;
    }
    void set_event_sink(EventFn sink) override { sink_ = std::move(sink); }

private:
    HostServices services_;
    Seen& seen_;
    EventFn sink_;
    std::vector<std::thread> workers_;
};

// Holds `seen` by reference, so the caller must keep it alive for as long as the window may use
// the core.
MakeWindowCore echo_core(EchoCore::Seen& seen) {
    return [&seen](const HostServices& s) { return std::make_unique<EchoCore>(s, seen); };
}

// `args` is JSON text carried as a string inside the outer JSON, so {} goes out as "args":"{}".
// The widening copies byte by byte, which is right for ASCII only.
std::wstring message(int id, const std::string& cmd, const std::string& args) {
    const std::string text = Json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump();
    return std::wstring(text.begin(), text.end());
}

// Whether the page was sent `script` (the stand-in records each script the window runs).
bool page_got(const standin::StandIn& s, const std::wstring& script) {
    // Polls, because the scripts are run on the window's thread. The whole record is searched each
    // time, so an old entry also counts; that is why messages within a test carry different ids.
    return eventually([&] {
        for (int i = 0, n = s.count(L"script"); i < n; ++i)
            if (s.entry(L"script", i) == script) return true;
        return false;
    });
}

// The window with the stand-in runtime, its page loaded.
struct Running {
    // Member order matters: members are destroyed from last to first, so the window goes before
    // `seen`, which its core refers to, and before the variable that names the runtime's folder.
    wintest::ScopedVariable folder{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", wintest::standin_folder().native()};
    EchoCore::Seen seen;
    std::unique_ptr<wintest::WindowThread> window;
    std::unique_ptr<standin::StandIn> s;

    explicit Running(const fs::path& assets = {}) {
        // Must come before the thread starts, since setup() reads it there.
        seen.asset_dir = assets;
        window = std::make_unique<wintest::WindowThread>(echo_core(seen));
        EXPECT_TRUE(eventually([] { return standin::StandIn::loaded(); })) << "the window never loaded the runtime";
        s = std::make_unique<standin::StandIn>();
        // Past this point the handlers, settings and document script are in place and tests may
        // send requests and messages.
        EXPECT_TRUE(eventually([&] { return s->count(L"navigate") > 0; })) << "the page was never asked for";
    }
};

} // namespace

TEST(WindowsWindow, ServesThePageFromTheEmbeddedFiles) {
    Running r;
    const auto& s = *r.s;
    EXPECT_EQ(s.entry(L"navigate", 0), kPage);
    EXPECT_EQ(r.seen.setups, 1);

    // The page: the embedded index.html with the policy completed by the script hashes.
    const PageResponse want = serve_page(embedded_assets(), "/");
    auto page = s.request(kPage);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header(L"Content-Type"), L"text/html");
    // Keeps the browser from showing a page of an earlier version out of its cache after an
    // update.
    EXPECT_EQ(page.header(L"Cache-Control"), L"no-store");
    // Stops here if there is no policy, since the next comparison dereferences it.
    ASSERT_TRUE(want.csp);
    EXPECT_EQ(page.header(L"Content-Security-Policy"), std::wstring(want.csp->begin(), want.csp->end()));
    EXPECT_EQ(page.body, *lookup_file(embedded_assets(), "/index.html"));
    // Every path that names no file gets the page too.
    EXPECT_EQ(s.request(std::wstring(kPage) + L"cars/some%20car").body, page.body);
    // A file of the page, with its type and no policy.
    auto logo = s.request(std::wstring(kPage) + L"favicon.png");
    EXPECT_EQ(logo.status, 200);
    EXPECT_EQ(logo.header(L"Content-Type"), L"image/png");
    EXPECT_EQ(logo.header(L"Content-Security-Policy"), L"");
    EXPECT_EQ(logo.body, *lookup_file(embedded_assets(), "/favicon.png"));

    // The bridge is in every document, before the page's own scripts.
    const std::string_view bridge = bridge_script();
    // Entry 0: the bridge is the first script registered, so whatever came later would find it
    // present.
    EXPECT_EQ(s.entry(L"document-script", 0), std::wstring(bridge.begin(), bridge.end()));

    // A page of the application, not a browser, drawn on the window's colour.
    for (const wchar_t* setting : {L"IsStatusBarEnabled=0", L"AreDevToolsEnabled=0", L"AreHostObjectsAllowed=0",
                                   L"IsZoomControlEnabled=0", L"AreBrowserAcceleratorKeysEnabled=0"}) {
        // Searched rather than indexed, so the order in which the window makes its settings is
        // free.
        bool found = false;
        for (int i = 0, n = s.count(L"setting"); i < n; ++i) found = found || s.entry(L"setting", i) == setting;
        EXPECT_TRUE(found) << std::string(setting, setting + wcslen(setting));
    }
    // Reads as alpha, red, green, blue: FF opaque, then 0A, 0B and 0E.
    EXPECT_EQ(s.background(), 0xFF0A0B0Eu);

    // The browser's data in the local application data folder.
    const fs::path data = vyre::testing::current_home().localappdata() / "com.vyre.ridiradaduvode" / "EBWebView";
    // The "open" entries follow the parameters of the creation entry point: 0 is reuse, 1 the
    // runtime type, 2 the data folder.
    EXPECT_EQ(s.entry(L"open", 2), L"user-data=" + data.native());
    EXPECT_EQ(s.entry(L"open", 1), L"runtime-type=1") << "the folder named by the environment is a fixed runtime";

    // The window: titled, without the system's caption, the web view filling it below a thin
    // strip that resizes it from the top.
    HWND w = r.window->main_window();
    ASSERT_TRUE(w);
    EXPECT_EQ(wintest::window_title(w), L"Vyre Ridirad Aduvode");
    EXPECT_TRUE(::SendMessageW(w, WM_GETICON, ICON_BIG, 0)) << "the logo as the window's icon";
    EXPECT_TRUE(::IsWindowVisible(w));
    RECT client, bounds = s.bounds();
    ::GetClientRect(w, &client);
    EXPECT_EQ(bounds.left, 0);
    EXPECT_EQ(bounds.right, client.right);
    EXPECT_EQ(bounds.bottom, client.bottom);
    // The strip's height may vary but has to be from 1 to 15 pixels: at 0 the web view would cover
    // the top edge and take the mouse from it.
    EXPECT_GT(bounds.top, 0);
    EXPECT_LT(bounds.top, 16);
}

TEST(WindowsWindow, CommandsAndEventsCrossTheBridge) {
    Running r;
    const auto& s = *r.s;
    const std::wstring page = kPage;
    // An event goes only to a page that has listened for it, so without this the first expectation
    // below would wait in vain.
    ASSERT_TRUE(s.post_message(page, LR"({"kind":"listen","event":"echoed"})"));
    // Sent from another path of the same origin: what counts for access is the origin, not the
    // exact address.
    ASSERT_TRUE(s.post_message(page + L"cars", message(1, "echo", R"({"a":[1,"x"]})")));
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._event("echoed",{"a":[1,"x"]}))"));
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(1,true,{"a":[1,"x"]}))"));

    // An answer from another thread comes back through the window's thread.
    s.post_message(page, message(2, "later", R"({"n":2})"));
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(2,true,{"n":2}))"));

    // Three ways to be answered without the core's echo: a name the core does not know, a window
    // command that is not allowed, and one the window answers itself. The first two come back with
    // false and a text.
    s.post_message(page, message(3, "nope", "{}"));
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(3,false,"command nope not found"))"));
    s.post_message(page, message(4, "plugin:window|set_title", R"({"title":"x"})"));
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(4,false,"plugin:window|set_title not allowed"))"));
    // The version is written out here, so this expectation changes with the application's.
    s.post_message(page, message(5, "plugin:app|version", "{}"));
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(5,true,"0.1.2"))"));

    // A document of another origin (a frame, a page the window was led to) does not reach the core.
    const int before = s.count(L"script");
    // That nothing happens cannot be waited for. Message 7 serves as a marker: it is posted after
    // 6, so once it is answered 6 has been dealt with, and the loop can look for a stray answer.
    s.post_message(L"https://example.com/", message(6, "echo", "{}"));
    s.post_message(page, message(7, "echo", "{}")); // after it, from the page
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(7,true,{}))"));
    for (int i = before, n = s.count(L"script"); i < n; ++i)
        EXPECT_EQ(s.entry(L"script", i).find(L"_answer(6,"), std::wstring::npos);

    // A new page has subscribed to nothing: the event does not reach it.
    ASSERT_FALSE(s.navigate(page)) << "the application's own page may load";
    // The same marker idea with one message: the core sends the event before the answer, so when
    // answer 8 is there, the event would be too. Its argument {"b":1} differs from the earlier
    // {"a":...}, which was rightly delivered.
    s.post_message(page, message(8, "echo", R"({"b":1})"));
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(8,true,{"b":1}))"));
    for (int i = 0, n = s.count(L"script"); i < n; ++i)
        EXPECT_EQ(s.entry(L"script", i).find(LR"(_event("echoed",{"b":1}))"), std::wstring::npos);
}

// The page's address of a local file: the path, percent-encoded, under the asset origin.
std::wstring asset_url(const fs::path& p) {
    // Encodes the UTF-8 bytes one at a time, separators and colon included: C:\a becomes C%3A%5Ca,
    // and the letter U+00E4, bytes C3 A4, becomes %C3%A4.
    std::wstring out = L"http://asset.localhost/";
    for (char c : utf8(p.native())) {
        // Bytes from 0x80 up are negative where char is signed, and isalnum is undefined for
        // those.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '.' || c == '-' || c == '_') {
            out += static_cast<wchar_t>(c);
        } else {
            // Room for the percent sign, two digits and the terminator.
            wchar_t hex[4];
            swprintf(hex, 4, L"%%%02X", u);
            out += hex;
        }
    }
    return out;
}

TEST(WindowsWindow, LocalImagesOnlyFromTheAssetScope) {
    const fs::path root = vyre::testing::current_home().root();
    const fs::path game = root / "game", outside = root / "outside";
    const std::string png = *lookup_file(embedded_assets(), "/favicon.png");
    ASSERT_TRUE(vyre::platform::write_file_atomic(game / "content" / "cars" / "preview.png", png));
    // The file outside really exists, so the refusals below come from the scope and not from a
    // missing file.
    ASSERT_TRUE(vyre::platform::write_file_atomic(outside / "secret.png", png));
    // Only `game` is allowed; its sibling `outside` shares the parent folder and nothing more.
    Running r(game);
    auto inside = r.s->request(asset_url(game / "content" / "cars" / "preview.png"));
    EXPECT_EQ(inside.status, 200);
    EXPECT_EQ(inside.header(L"Content-Type"), L"image/png");
    EXPECT_EQ(inside.body, png);
    // Names the page's own origin, because the picture comes from a different host than the page.
    EXPECT_EQ(inside.header(L"Access-Control-Allow-Origin"), L"http://vyre.localhost");
    EXPECT_EQ(r.s->request(asset_url(outside / "secret.png")).status, 403);
    // Begins with the allowed folder as text, yet the first .. leads back to game and the second
    // to root, so it ends at the file outside. A comparison of prefixes without resolving the path
    // would let it through.
    EXPECT_EQ(r.s->request(asset_url(game / "content" / ".." / ".." / "outside" / "secret.png")).status, 403);
}

// The grid asks for its pictures with a width: a preview comes card-size, made smaller by the core.
TEST(WindowsWindow, GridPicturesComeCardSize) {
    const fs::path game = vyre::testing::current_home().root() / "game";
    const fs::path preview = game / "content" / "cars" / "a" / "skins" / "red" / "preview.jpg";
    // One flat grey at 1920 by 1080 with three bytes per pixel: 6,220,800 bytes before encoding.
    // The content does not matter, only the size.
    const std::string jpeg = *encode_jpeg(Pixels{1920, 1080, 3, std::vector<unsigned char>(1920 * 1080 * 3, 200)}, 90);
    ASSERT_TRUE(vyre::platform::write_file_atomic(preview, jpeg));
    Running r(game);
    auto card = r.s->request(asset_url(preview) + L"?width=600");
    EXPECT_EQ(card.status, 200);
    EXPECT_EQ(card.header(L"Content-Type"), L"image/jpeg");
    auto info = picture_info(card.body);
    ASSERT_TRUE(info);
    // 1920 × 0.4 = 768 and 1080 × 0.4 = 432: the shape is kept, and the result is not narrower
    // than the 600 asked for.
    EXPECT_EQ(info->width, 768);
    EXPECT_EQ(info->height, 432);
    // Without a width the file comes back byte for byte, not encoded again.
    EXPECT_EQ(r.s->request(asset_url(preview)).body, jpeg);
}

TEST(WindowsWindow, LinksNeverLeadTheWindowAway) {
    Running r;
    // A link to a file or any other address the opener does not take: refused, and the window
    // stays on the application.
    EXPECT_TRUE(r.s->navigate(L"file:///C:/windows/win.ini"));
    EXPECT_TRUE(r.s->new_window(L"file:///C:/windows/win.ini")) << "no second window either";
    // The one navigation is the start's own: refusing a link must not reload the page either.
    EXPECT_EQ(r.s->count(L"navigate"), 1);
}

TEST(WindowsWindow, WindowOperationsOfTheTitleBar) {
    Running r;
    const auto& s = *r.s;
    HWND w = r.window->main_window();
    ASSERT_TRUE(w);
    const std::wstring page = kPage;

    s.post_message(page, message(1, "plugin:window|set_fullscreen", R"({"value":true})"));
    // Waiting for the answer first ensures the window has changed before its rectangle is read
    // from this thread.
    ASSERT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(1,true,null))"));
    MONITORINFO mi{};
    // GetMonitorInfoW fails unless the structure states its size.
    mi.cbSize = sizeof mi;
    ::GetMonitorInfoW(::MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
    RECT rect;
    ::GetWindowRect(w, &rect);
    // Compared with the whole monitor, not its work area, so the taskbar has to be covered too.
    EXPECT_TRUE(::EqualRect(&rect, &mi.rcMonitor)) << "full screen covers the monitor";
    EXPECT_EQ(s.bounds().top, 0) << "no resizing strip in full screen";
    s.post_message(page, message(2, "plugin:window|is_fullscreen", "{}"));
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(2,true,true))"));
    s.post_message(page, message(3, "plugin:window|set_fullscreen", R"({"value":false})"));
    ASSERT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(3,true,null))"));
    ::GetWindowRect(w, &rect);
    EXPECT_FALSE(::EqualRect(&rect, &mi.rcMonitor));

    // The taskbar's progress and a desktop notification: answered, whatever the desktop shows.
    s.post_message(page, message(6, "plugin:window|set_progress_bar", R"({"value":{"status":"normal","progress":38}})"));
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(6,true,null))"));
    s.post_message(page, message(7, "plugin:notification|notify", R"({"options":{"title":"Mods installed","body":"2 installed."}})"));
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(7,true,null))"));

    s.post_message(page, message(4, "plugin:window|minimize", "{}"));
    // Minimized first, so that the return caused by the second start can be told from a window
    // that was simply there.
    EXPECT_TRUE(eventually([&] { return ::IsIconic(w) != FALSE; }));

    // A second start brings the window back and ends at once.
    EchoCore::Seen second_seen;
    std::atomic<bool> made{false};
    // Runs on the test's own thread while the first window lives on its thread. The call returns
    // only because the second start finds the first one; otherwise it would run a window here.
    const int code = run_window(0, nullptr, [&](const HostServices& services) {
        made = true;
        return std::make_unique<EchoCore>(services, second_seen);
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(made) << "a second start sets nothing up";
    EXPECT_TRUE(eventually([&] { return !::IsIconic(w); })) << "the first window came back";

    s.post_message(page, message(5, "plugin:window|close", "{}"));
    // The exit code, the exit count and the window's absence below are final only after the thread
    // has ended.
    ASSERT_TRUE(r.window->wait_end());
    EXPECT_EQ(r.window->code(), 0);
    EXPECT_EQ(r.seen.exits, 1);
    EXPECT_FALSE(::IsWindow(w));
    EXPECT_EQ(s.open_controllers(), 0);
}

TEST(WindowsWindow, ADriveKeepsTheProgramWithoutItsWindow) {
    Running r;
    HWND first = r.window->main_window();
    // Set before the close request, as the window asks about a session when it closes.
    r.seen.session = true;
    r.s->post_message(kPage, message(1, "plugin:window|close", "{}"));
    ASSERT_TRUE(eventually([&] { return !::IsWindow(first); }));
    // Checked after the window is known to be gone, so this tells a program that stays from one
    // that has yet to react.
    EXPECT_FALSE(r.window->ended()) << "the program waits for the drive";
    EXPECT_EQ(r.seen.exits, 0);
}

TEST(WindowsWindow, TheOpenDialogAnswersWhenItCloses) {
    Running r;
    const auto& s = *r.s;
    s.post_message(kPage, message(1, "plugin:dialog|open",
                                  R"({"options":{"title":"Select mod archives","multiple":true,)"
                                  R"("filters":[{"name":"Mod archives","extensions":["zip","7z","rar"]}]}})"));
    HWND dialog = nullptr;
    // The dialog belongs to the window's thread and is recognised by the title given in the
    // options, which also shows that the option arrived.
    ASSERT_TRUE(eventually([&] {
        for (HWND w : wintest::thread_windows(r.window->id()))
            if (::IsWindowVisible(w) && wintest::window_title(w) == L"Select mod archives") dialog = w;
        return dialog != nullptr;
    }));
    ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    // Cancelling is a success with null, so the page can tell it from an error.
    EXPECT_TRUE(page_got(s, LR"(window.__vyre&&window.__vyre._answer(1,true,null))"));
}

TEST(WindowsWindow, WithoutTheRuntimeThePlayerIsToldWhatToGet) {
    // A runtime folder with nothing in it, and so no runtime anywhere (Wine has none).
    wintest::ScopedVariable folder{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                   (vyre::testing::current_home().root() / "no-runtime").native()};
    EchoCore::Seen seen;
    std::atomic<bool> made{false};
    // Not a Running, whose constructor waits for a runtime and a page that do not exist here.
    wintest::WindowThread window([&](const HostServices& s) {
        made = true;
        return std::make_unique<EchoCore>(s, seen);
    });
    HWND box = nullptr;
    // The box holds up its thread until it is answered, so the text can be read at leisure from
    // this one.
    ASSERT_TRUE(eventually([&] { return (box = window.dialog()) != nullptr; }));
    const std::wstring text = wintest::dialog_text(box);
    EXPECT_NE(text.find(L"needs the Microsoft Edge WebView2 Runtime"), std::wstring::npos);
    EXPECT_NE(text.find(L"https://developer.microsoft.com/microsoft-edge/webview2/"), std::wstring::npos);
    EXPECT_EQ(wintest::window_title(box), L"Vyre Ridirad Aduvode");
    ::PostMessageW(box, WM_COMMAND, IDNO, 0);
    ASSERT_TRUE(window.wait_end());
    // The program's exit code for a window that could not be shown; the failing stages below end
    // with the same.
    EXPECT_EQ(window.code(), 101);
    // The runtime is looked for before the core is made, so there is nothing to undo in this case.
    EXPECT_FALSE(made) << "nothing is set up for a window that cannot be shown";
}

TEST(WindowsWindow, ARuntimeThatFailsToStartIsReportedAndTheProgramEnds) {
    // The stage at which the runtime fails: its environment, the web view's controller, or the web
    // view the controller should hand out.
    for (const wchar_t* stage : {L"environment", L"controller", L"webview"}) {
        SCOPED_TRACE(std::string(stage, stage + wcslen(stage)));
        wintest::ScopedVariable folder{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", wintest::standin_folder().native()};
        wintest::ScopedVariable fail{L"VYRE_STANDIN_FAIL", stage};
        EchoCore::Seen seen;
        wintest::WindowThread window(echo_core(seen));
        HWND box = nullptr;
        ASSERT_TRUE(eventually([&] { return (box = window.dialog()) != nullptr; }));
        // The wording for a runtime that is present but fails, as opposed to "not installed" in
        // the test above.
        EXPECT_NE(wintest::dialog_text(box).find(L"could not be started"), std::wstring::npos);
        ::PostMessageW(box, WM_COMMAND, IDNO, 0);
        ASSERT_TRUE(window.wait_end());
        EXPECT_EQ(window.code(), 101) << "the failure, not the closed window, ends the program";
        // Here the core had been set up before the failure, so its exit must run exactly once,
        // unlike with a missing runtime.
        EXPECT_EQ(seen.exits, 1) << "the assistant server is switched off as at any exit";
        EXPECT_EQ(window.main_window(), nullptr);
    }
}

namespace {

// What a file manager hands over in a drag: the files as a CF_HDROP list.
class FileData final : public IDataObject {
public:
    // A CF_HDROP block is a DROPFILES header followed by the paths, each ended by a zero, with one
    // more zero to end the list. For A and BC that is A 0 B C 0 0, six wide characters.
    explicit FileData(const std::vector<fs::path>& files) {
        std::wstring list;
        for (const auto& f : files) list += f.native() + L'\0';
        list += L'\0';
        // Drag and drop hands memory over as a movable global block. Zeroing it also sets the
        // header fields not assigned below.
        drop_ = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
        auto* d = static_cast<DROPFILES*>(::GlobalLock(drop_));
        // The offset from the start of the block to the first path, which here is right behind the
        // header.
        d->pFiles = sizeof(DROPFILES);
        // Marks the paths as UTF-16; otherwise they would be read as single-byte text and end
        // after the first letter.
        d->fWide = TRUE;
        std::memcpy(reinterpret_cast<char*>(d) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
        ::GlobalUnlock(drop_);
    }
    ~FileData() { ::GlobalFree(drop_); }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
        if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
        const SIZE_T size = ::GlobalSize(drop_);
        // The receiver gets a copy because, with no pUnkForRelease, it frees the block itself; the
        // original stays for further calls and for the destructor.
        HGLOBAL copy = ::GlobalAlloc(GMEM_MOVEABLE, size);
        std::memcpy(::GlobalLock(copy), ::GlobalLock(drop_), size);
        ::GlobalUnlock(copy);
        ::GlobalUnlock(drop_);
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = copy;
        m->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
        // `tymed` is a set of bits, so a caller that accepts several kinds of storage is served as
        // long as global memory is among them.
        return f && f->cfFormat == CF_HDROP && (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        // The interface requires the target device to be cleared even when the call reports that
        // it is not implemented.
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dir, IEnumFORMATETC** out) override {
        if (dir != DATADIR_GET) return E_NOTIMPL;
        // The single format offered; -1 as the index means all of the data. It has to agree with
        // what QueryGetData accepts.
        static FORMATETC formats[] = {{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
        return ::SHCreateStdEnumFmtEtc(1, formats, out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDataObject)) {
            *out = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // Counts without deleting: the object is a local of the test, and reaching zero must not free
    // it.
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; } // lives on the test's stack

private:
    HGLOBAL drop_ = nullptr;
    std::atomic<ULONG> refs_{1};
};

// The player's hand: lets go of the button after the pointer has been over the window a moment.
class Hand final : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD) override {
        if (escape) return DRAGDROP_S_CANCEL;
        // Asked repeatedly during the drag: calls 1 and 2 continue, call 3 drops. The pause gives
        // the target time for its enter and over steps. The key state is ignored, as no button is
        // really held.
        return ++asked_ < 3 ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (::IsEqualIID(riid, IID_IUnknown) || ::IsEqualIID(riid, IID_IDropSource)) {
            *out = static_cast<IDropSource*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed numbers instead of a count, since the object lives on the stack for the whole drag;
    // QueryInterface above can therefore skip AddRef.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

private:
    int asked_ = 0;
};

// Like page_got, but content with a part of a script, for events whose payload goes on with values
// the test does not know beforehand, such as the pointer's position.
bool page_got_containing(const standin::StandIn& s, const std::wstring& part) {
    return eventually([&] {
        for (int i = 0, n = s.count(L"script"); i < n; ++i)
            if (s.entry(L"script", i).find(part) != std::wstring::npos) return true;
        return false;
    });
}

} // namespace

TEST(WindowsWindow, FilesDroppedOnTheWindowReachThePageNotTheWebView) {
    const fs::path root = vyre::testing::current_home().root();
    // A space and a letter outside ASCII in the path show that it survives the way through UTF-16,
    // UTF-8 and JSON.
    const fs::path archive = root / L"Mods \u00e4" / "car.zip", folder = root / "track";
    ASSERT_TRUE(vyre::platform::write_file_atomic(archive, "PK"));
    fs::create_directories(folder);
    Running r;
    const auto& s = *r.s;
    // The page must listen before the drag starts, or its events would not be sent.
    for (const char* e : {"drag-enter", "drag-over", "drag-drop", "drag-leave"})
        s.post_message(kPage, wide(std::string(R"({"kind":"listen","event":")") + e + "\"}"));

    // The pointer over the middle of the page, then a drag from "another program" (this thread).
    const RECT view = s.bounds();
    // The drag takes its target from the real cursor, so the middle of the web view is turned into
    // screen coordinates and the cursor put there.
    POINT at{(view.left + view.right) / 2, (view.top + view.bottom) / 2};
    ::ClientToScreen(r.window->main_window(), &at);
    ::SetCursorPos(at.x, at.y);
    // DoDragDrop needs OLE initialized on the calling thread, and the matching uninitialize comes
    // after the drag is over.
    ASSERT_TRUE(SUCCEEDED(::OleInitialize(nullptr)));
    FileData data({archive, folder});
    Hand hand;
    DWORD effect = DROPEFFECT_NONE;
    // Blocks in a loop of its own until Hand lets go, while the window answers on its thread.
    // `data` and `hand` have to live until it returns.
    EXPECT_EQ(::DoDragDrop(&data, &hand, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
    // Both copy and move are offered and the window must pick copy; a move would invite the source
    // to delete the player's files.
    EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY)) << "the files are read where they are";
    ::OleUninitialize();

    // Built with the same JSON writer, so backslashes and the non-ASCII letter are escaped as in
    // the event. The order is that of the drag.
    const std::string paths = Json(std::vector<std::string>{utf8(archive.native()), utf8(folder.native())}).dump();
    EXPECT_TRUE(page_got_containing(s, LR"(window.__vyre&&window.__vyre._event("drag-enter",{"paths":)" + wide(paths)));
    EXPECT_TRUE(page_got_containing(s, LR"(window.__vyre&&window.__vyre._event("drag-drop",{"paths":)" + wide(paths)));
    // Checked once the drop has reached the page, so a drop delivered to the web view as well
    // would show here.
    EXPECT_EQ(s.count(L"page-drop"), 0) << "the web view's own drop target never saw it";
}
