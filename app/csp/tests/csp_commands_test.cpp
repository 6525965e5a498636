/*
 * Runs the CSP commands through the app harness against a loopback server that plays the release
 * service, and compares the answers as text. CspFixture serves a release list that each test can
 * replace, and looks at the list the check command keeps. CspInstallCommand adds an archive route
 * and a first check, because an install finds its version only in that kept list. The server
 * answers while a test is running, so what both sides touch is atomic or behind a mutex.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/csp/commands.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using app::Json;
using app::testing::Harness;
using app::testing::make_game;
using app::testing::show;
using vyre::testing::write_text;

namespace {

// A fake release service whose list the test sets; VYRE_CSP_SERVICE_BASE points at it.
struct CspFixture : ::testing::Test {
    Harness h;
    fs::path game;
    vyre::testing::LoopbackServer srv;
    std::mutex mu;
    // Guarded by mu, since a request may read it while a test replaces it; the default is a valid
    // list with no releases.
    std::string list = "[]";
    void SetUp() override {
        game = make_game();
        h.state.settings.with([&](app::Settings& s) { s.ac_root = game; });
        srv.server.Get("/csp-service/patch/manifest", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu);
            res.set_content(list, "application/json");
        });
        srv.start();
        ::setenv("VYRE_CSP_SERVICE_BASE", srv.url("/csp-service/").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VYRE_CSP_SERVICE_BASE"); }
    void serve(std::string text) {
        std::lock_guard lock(mu);
        list = std::move(text);
    }
    // The kept versions in their stored order, so a comparison also covers how the list was
    // sorted.
    std::vector<std::string> cached() {
        std::vector<std::string> v;
        for (const auto& r : h.state.feature<app::csp::CspState>().releases.get()) v.push_back(r.version);
        return v;
    }
};

TEST_F(CspFixture, CheckAnswersAndKeepsTheList) {
    fs::create_directories(game / "extension" / "config");
    write_text(game / "dwrite.dll", "MZ");
    // The CRLF line ends and the blanks around 3000 must not reach the answer, which holds the
    // build as a plain number.
    write_text(game / "extension" / "config" / "data_manifest.ini", "[VERSION]\r\nSHADERS_PATCH=0.2.4\r\nSHADERS_PATCH_BUILD= 3000 \r\n");
    // The release tagged recommended is offered although 0.2.5 is newer. Its build 2900 is below
    // the installed 3000, so no update is reported, and without a size its total is 0.
    serve(R"([{"version":"0.2.3","build":2900,"tags":["recommended"]},
              {"version":"0.2.5","build":3100,"size":100,"chunk":"fx","chunkSize":20,"tags":["tested","x"]}])");
    EXPECT_EQ(show(h.call("csp_check")),
              R"(ok:{"installed":{"version":"0.2.4","build":3000,"chunk":null,"unfinished":false},"latest":{"version":"0.2.3","build":2900,"total_size":0,"tags":["recommended"]},"update_available":false})");
    // Served as 0.2.3, 0.2.5 but kept with the higher build first.
    EXPECT_EQ(cached(), (std::vector<std::string>{"0.2.5", "0.2.3"}));
    // With no recommended release the tested one is offered: the total is 100 + 20 = 120 with its
    // chunk, and build 3100 is above 3000, so there is an update.
    serve(R"([{"version":"0.2.5","build":3100,"size":100,"chunk":"fx","chunkSize":20,"tags":["tested"]}])");
    EXPECT_EQ(show(h.call("csp_check")),
              R"(ok:{"installed":{"version":"0.2.4","build":3000,"chunk":null,"unfinished":false},"latest":{"version":"0.2.5","build":3100,"total_size":120,"tags":["tested"]},"update_available":true})");
    // A bad list and a dead service leave the cache as it was.
    serve(R"([{"version":"x","build":-1}])");
    auto bad = show(h.call("csp_check"));
    // Only the start is compared, as the rest is the parser's own wording. The handler returns on
    // this error before it reaches the line that replaces the kept list.
    EXPECT_TRUE(bad.starts_with("error:Could not reach the CSP server: bad release list: ")) << bad;
    EXPECT_EQ(cached(), (std::vector<std::string>{"0.2.5"}));
    ::setenv("VYRE_CSP_SERVICE_BASE", srv.url("/gone/").c_str(), 1);
    // No route answers under this base, so the server's 404 becomes the error text.
    EXPECT_EQ(show(h.call("csp_check")), "error:Could not reach the CSP server: http status: 404 Not Found");
    EXPECT_EQ(cached(), (std::vector<std::string>{"0.2.5"}));
    // An empty list empties it; no dwrite.dll means nothing installed.
    ::setenv("VYRE_CSP_SERVICE_BASE", srv.url("/csp-service/").c_str(), 1);
    fs::remove(game / "dwrite.dll");
    serve("[]");
    EXPECT_EQ(show(h.call("csp_check")), R"(ok:{"installed":null,"latest":null,"update_available":false})");
    EXPECT_TRUE(cached().empty());
}

// The folder is looked up before the service is asked, so this error comes without any request. A
// cancel with no install running still succeeds and leaves the flag raised; it can't stop a later
// install, because csp_install lowers the flag before it starts its job.
TEST_F(CspFixture, NoGameFolderAndCancel) {
    h.state.settings.with([&](app::Settings& s) { s.ac_root.reset(); });
    EXPECT_EQ(show(h.call("csp_check")), "error:Set your Assetto Corsa folder first.");
    EXPECT_EQ(show(h.call("csp_cancel")), "ok:null");
    EXPECT_TRUE(h.state.feature<app::csp::CspState>().cancel.load());
}

} // namespace

namespace {

// A stored zip of the given files (name, data), made by hand.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
    // Numbers are written low byte first, as zip wants them: 0x04034b50 becomes the bytes 50 4B 03
    // 04, which begin with "PK".
    auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); };
    auto u32 = [&](std::string& s, unsigned v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
    // Joined in this order at the end. The local entries come first, so a position inside local is
    // also the position in the finished file.
    std::string local, central, end;
    for (const auto& [name, data] : files) {
        unsigned crc = 0xFFFFFFFF;
        for (unsigned char c : data) {
            // The CRC-32 used by zip, worked out bit by bit: it starts with all bits set, and the
            // result is inverted after the last byte.
            crc ^= c;
            for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
        }
        crc = ~crc;
        // Taken before this entry's header is appended, because the central directory must point
        // at the header's first byte.
        const unsigned offset = unsigned(local.size());
        // Method 0 means the data is stored as it is, which is why the packed and the unpacked
        // size are the same number. Flag 0x800 marks the name as UTF-8.
        u32(local, 0x04034b50), u16(local, 20), u16(local, 0x800), u16(local, 0), u32(local, 0), u32(local, crc);
        u32(local, unsigned(data.size())), u32(local, unsigned(data.size())), u16(local, unsigned(name.size())), u16(local, 0);
        local += name + data;
        // The directory entry repeats the checksum, sizes and name of the local header and must
        // agree with them.
        u32(central, 0x02014b50), u16(central, 20), u16(central, 20), u16(central, 0x800), u16(central, 0), u32(central, 0);
        u32(central, crc), u32(central, unsigned(data.size())), u32(central, unsigned(data.size()));
        u16(central, unsigned(name.size())), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0), u32(central, 0);
        u32(central, offset);
        central += name;
    }
    // The end record gives the entry count twice, then the directory's size and its position,
    // which is the length of local since the directory follows it directly.
    u32(end, 0x06054b50), u16(end, 0), u16(end, 0), u16(end, unsigned(files.size())), u16(end, unsigned(files.size()));
    u32(end, unsigned(central.size())), u32(end, unsigned(local.size())), u16(end, 0);
    return local + central + end;
}

// Adds a downloadable 0.2.5 to the release service and records the progress events. A test that
// sets slow gets a download that stays open until release is set, which gives it time to act
// during an install.
struct CspInstallCommand : CspFixture {
    std::vector<Json> progress;
    std::mutex ev_mu;
    // The manifest inside names the same version and build as the list served in SetUp.
    std::string archive = zip_of({{"dwrite.dll", "LOADER"},
                                  {"extension/config/data_manifest.ini", "[VERSION]\nSHADERS_PATCH=0.2.5\nSHADERS_PATCH_BUILD=3100\n"},
                                  {"extension/lua/x.lua", "x"}});
    std::atomic<bool> slow{false};
    std::atomic<int> downloads{0};
    // Ends the slow body (when the test ends); shared with the server's thread, which may outlive the test's members.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    void SetUp() override {
        // Added before CspFixture::SetUp, which starts the server.
        srv.server.Get("/csp-service/patch/get/0.2.5", [this, release = release](const httplib::Request&, httplib::Response& res) {
            ++downloads;
            if (!slow) {
                res.set_content(archive, "application/zip");
                return;
            }
            // A slow body: one block, then nothing more until the test ends.
            res.set_chunked_content_provider("application/zip", [release](std::size_t offset, httplib::DataSink& sink) {
                static const std::string block(300 * 1024, 'x');
                // The first call, at offset 0, sends 300 KiB. The next one waits here for release
                // and then returns false, which breaks the transfer off instead of completing it.
                if (offset > 0) {
                    (void)vyre::testing::eventually([&] { return release->load(); });
                    return false;
                }
                return sink.write(block.data(), block.size());
            });
        });
        CspFixture::SetUp();
        h.dispatcher.set_event_sink([&](std::string_view name, const Json& payload) {
            std::lock_guard lock(ev_mu);
            if (name == "csp-progress") progress.push_back(payload);
        });
        // The size is the archive's real length. The other two releases are well-formed list
        // entries, but a slash in the version and a backslash in the chunk make them unusable as
        // plain file names.
        serve(R"([{"version":"0.2.5","build":3100,"size":)" + std::to_string(archive.size()) +
              R"(},{"version":"a/b","build":1},{"version":"c","build":1,"chunk":"..\\x"}])");
        // Fills the kept list; without this check every csp_install would answer that the version
        // is not available.
        ASSERT_TRUE(*h.call("csp_check"));
    }
    void TearDown() override {
        // Lets a waiting slow body finish; it changes nothing for a test that had none.
        release->store(true);
        CspFixture::TearDown();
    }
};

TEST_F(CspInstallCommand, InstallsAndReportsDone) {
    EXPECT_EQ(show(h.call("csp_install", R"({"version":"0.2.5"})")), "ok:null");
    EXPECT_EQ(vyre::testing::read_text(game / "dwrite.dll"), "LOADER");
    EXPECT_TRUE(fs::exists(game / "extension" / "installed.log"));
    std::lock_guard lock(ev_mu);
    ASSERT_FALSE(progress.empty());
    // The kept list is sent with the done stage only, so this event has a field the earlier ones
    // lack.
    EXPECT_EQ(progress.back().dump(), R"({"stage":"done","done":1,"total":1,"kept":[]})");
    EXPECT_EQ(progress.front()["stage"], "download");
    // The claim ends as the handler returns, so the flag is already down when the answer arrives.
    EXPECT_FALSE(h.state.csp_installing.load());
}

// The order under test is: no game folder, a running game, an unusable release, then an install
// already running. Each step sets up two reasons to refuse and expects the earlier one.
TEST_F(CspInstallCommand, RefusalsInTheirOrder) {
    // 9.9 is not in the list; a/b and c are, but fail the plain name check on the version and on
    // the chunk.
    for (const char* v : {R"({"version":"9.9"})", R"({"version":"a/b"})", R"({"version":"c"})"})
        EXPECT_EQ(show(h.call("csp_install", v)), "error:This CSP version is not available. Check for updates again.") << v;
    // A running game is told first, whatever the version asked for.
    h.state.session_running = true;
    EXPECT_EQ(show(h.call("csp_install", R"({"version":"0.2.5"})")), "error:Close Assetto Corsa before installing CSP.");
    EXPECT_EQ(show(h.call("csp_install", R"({"version":"9.9"})")), "error:Close Assetto Corsa before installing CSP.");
    EXPECT_FALSE(h.state.csp_installing.load()); // released when refusing
    h.state.session_running = false;
    h.state.csp_installing = true;
    EXPECT_EQ(show(h.call("csp_install", R"({"version":"0.2.5"})")), "error:CSP is already being installed.");
    // The release is looked up before the claim is tried, so a busy installer doesn't hide an
    // unknown version.
    EXPECT_EQ(show(h.call("csp_install", R"({"version":"9.9"})")), "error:This CSP version is not available. Check for updates again.");
    // A refused call must not lower a flag it didn't raise: the guard that lowers it exists only
    // after a successful claim.
    EXPECT_TRUE(h.state.csp_installing.load());
    h.state.csp_installing = false;
    h.state.settings.with([&](app::Settings& s) { s.ac_root.reset(); });
    EXPECT_EQ(show(h.call("csp_install", R"({"version":"0.2.5"})")), "error:Set your Assetto Corsa folder first.");
    // None of the refusals got as far as asking for the archive.
    EXPECT_EQ(downloads.load(), 0);
}

TEST_F(CspInstallCommand, CancelDuringASlowDownloadAndASecondInstallMeanwhile) {
    slow = true;
    // The announced 100000000 bytes are far more than the one block sent, so the download can't be
    // complete. The check below is needed because an install takes the release from the kept list,
    // not from the service.
    serve(R"([{"version":"0.2.5","build":3100,"size":100000000}])");
    ASSERT_TRUE(*h.call("csp_check"));
    std::optional<app::Answer> first;
    std::mutex mu2;
    // invoke_text hands over the answer through the callback, so the test can go on while the
    // install runs; wake makes the waiting loop look at first again.
    h.dispatcher.invoke_text("csp_install", R"({"version":"0.2.5"})", [&](app::Answer a) {
        std::lock_guard lock(mu2);
        first = std::move(a);
        h.main.wake();
    });
    // Wait until the download is under way.
    h.main.run_until([&] {
        // The first progress event proves that the install holds its claim and has already lowered
        // the cancel flag. A cancel sent earlier could be wiped out by that reset.
        std::lock_guard lock(ev_mu);
        return !progress.empty();
    }, std::chrono::steady_clock::now() + vyre::testing::kHangGuard);
    EXPECT_EQ(show(h.call("csp_install", R"({"version":"0.2.5"})")), "error:CSP is already being installed.");
    // Cancelling only raises the flag and answers at once; the install ends with its own answer,
    // awaited next.
    EXPECT_EQ(show(h.call("csp_cancel")), "ok:null");
    h.main.run_until([&] {
        std::lock_guard lock(mu2);
        return first.has_value();
    }, std::chrono::steady_clock::now() + vyre::testing::kHangGuard);
    std::lock_guard lock(mu2);
    EXPECT_EQ(show(first), "error:Cancelled.");
    // The cancelled download left no loader in the game folder.
    EXPECT_FALSE(fs::exists(game / "dwrite.dll"));
    EXPECT_FALSE(h.state.csp_installing.load());
}

} // namespace
