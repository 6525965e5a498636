/*
 * Checks how a single CSP archive download behaves against a local HTTP server: its progress
 * reports, its size check, cancelling, refused requests, and how the finished file opens as a zip.
 * Each fixture test asks for one of the server's paths through the same helper, which downloads to
 * one fixed destination and collects the progress events. The tests then compare the returned
 * error, the events, and whether the destination or its .part file is left in the folder. The
 * slow-link test also makes the server's handler and the progress callback wait on each other
 * through a mutex and condition variable.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "ac/install/csp/download.hpp"
#include "archive_builders.hpp"
#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/os_errors.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::install::csp;

namespace {

// Neighbouring bytes differ (7, 38, 69, ...) and the pattern repeats only after 256, so a lost,
// doubled or swapped piece shows up when the file is compared, which a constant fill would hide.
std::string bytes_of(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char(i * 31 + 7);
    return s;
}

struct DownloadFixture : ::testing::Test {
    vyre::testing::LoopbackServer srv;
    fs::path dir;
    std::vector<CspProgress> events;
    // Handed to the download by get() and may be set from inside a progress callback, while the
    // transfer is running.
    std::atomic<bool> cancel{false};
    const std::string body = bytes_of(600'000);
    void SetUp() override {
        dir = vyre::testing::make_temp_dir("cspdl");
        srv.server.Get("/body", [this](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/zip"); });
        srv.server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/zip"); });
        srv.server.Get("/e500", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        // Sends blocks until the client goes away.
        srv.server.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip", [](std::size_t, httplib::DataSink& sink) {
                static const std::string block(16384, 'x');
                return sink.write(block.data(), block.size());
            });
        });
        // One small piece, then nothing more until the client has reported it (or 30 s passed).
        srv.server.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
            // The provider is called again until done() is called; offset is the number of bytes
            // sent so far, so 0 marks the first call and the second one starts at 1000.
            res.set_chunked_content_provider("application/zip", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0) return sink.write(body.data(), 1000);
                {
                    std::unique_lock lock(mu);
                    // Gives the value of `reported` at the end of the wait, so a download that
                    // holds back its reports makes this false after 30 s instead of hanging the
                    // test.
                    seen_before_rest = cv.wait_for(lock, std::chrono::seconds(30), [&] { return reported; });
                }
                sink.write(body.data() + 1000, body.size() - 1000);
                sink.done();
                return true;
            });
        });
        srv.start();
    }
    std::mutex mu;
    std::condition_variable cv;
    // `reported` is guarded by mu and never reset: a second /trickle request in the same test
    // would not wait.
    bool reported = false, seen_before_rest = false;
    // Appends to events without clearing them, so a test that downloads twice must clear them
    // itself or count both runs.
    std::expected<void, CspError> get(const std::string& path, std::uint64_t expected, std::uint64_t already = 0,
                                      std::uint64_t total = 600'000, std::function<void()> after_event = {}) {
        return download_with_progress(srv.url(path), dir / "csp-0.2.5.zip", expected, already, total,
                                      [&](const CspProgress& p) {
                                          events.push_back(p);
                                          if (after_event) after_event();
                                      },
                                      cancel);
    }
    bool part_left() { return fs::exists(dir / "csp-0.2.5.part"); }
    bool dest_made() { return fs::exists(dir / "csp-0.2.5.zip"); }
};

TEST_F(DownloadFixture, EveryPieceIsReportedAsItArrives) {
    // Leftovers under both names: the result must equal the body exactly, so neither may be
    // appended to or stand in the way.
    testarc::write_file(dir / "csp-0.2.5.part", "stale");
    testarc::write_file(dir / "csp-0.2.5.zip", "old");
    ASSERT_TRUE(get("/body", 600'000));
    EXPECT_EQ(testarc::read_file(dir / "csp-0.2.5.zip"), body);
    EXPECT_FALSE(part_left());
    ASSERT_FALSE(events.empty());
    // Strictly rising, so no report repeats a count.
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_LT(events[i - 1].done, events[i].done);
    EXPECT_EQ(events.back(), (CspProgress{"download", 600'000, 600'000}));

    // A slow link: the first kilobyte is reported while the rest has not even been sent.
    events.clear();
    // Runs after each event is stored; the first call releases the server's handler to send the
    // remaining 599,000 bytes.
    ASSERT_TRUE(get("/trickle", 600'000, 0, 600'000, [&] {
        std::lock_guard lock(mu);
        reported = true;
        cv.notify_all();
    }));
    EXPECT_TRUE(seen_before_rest);
    EXPECT_EQ(events.front(), (CspProgress{"download", 1000, 600'000}));
    EXPECT_EQ(testarc::read_file(dir / "csp-0.2.5.zip"), body);
}

TEST_F(DownloadFixture, SizesThatDoNotMatchAreDamaged) {
    // One byte either side of the real 600,000: the first is exceeded by the body, the second is
    // never reached.
    for (std::uint64_t expected : {599'999ull, 600'001ull}) {
        SCOPED_TRACE(expected);
        auto r = get("/body", expected);
        ASSERT_FALSE(r);
        EXPECT_EQ(fmt_csp_error(r.error()), "The download was incomplete or damaged. Try again.");
        EXPECT_FALSE(part_left());
        EXPECT_FALSE(dest_made());
    }
    // A body without end stops as soon as it passes the size.
    auto r = get("/endless", 1'000'000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CspErrorKind::Damaged);
    EXPECT_FALSE(part_left());
}

TEST_F(DownloadFixture, SizeZeroTakesAnyLength) {
    // An expected size of 0 turns the size check off, so even an empty body counts as complete and
    // leaves an empty file, which the next download replaces.
    ASSERT_TRUE(get("/empty", 0));
    EXPECT_EQ(testarc::read_file(dir / "csp-0.2.5.zip"), "");
    ASSERT_TRUE(get("/body", 0));
    EXPECT_EQ(fs::file_size(dir / "csp-0.2.5.zip"), 600'000u);
}

TEST_F(DownloadFixture, CancelBeforeAndDuring) {
    cancel = true;
    auto r = get("/body", 600'000);
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_csp_error(r.error()), "Cancelled.");
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(part_left());
    cancel = false;
    // With no expected size and a body that never ends, only the flag set by the first report can
    // stop this transfer; the single event shows that nothing is reported after it.
    r = get("/endless", 0, 0, 0, [&] { cancel = true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CspErrorKind::Cancelled);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_FALSE(part_left());
    EXPECT_FALSE(dest_made());
}

TEST_F(DownloadFixture, SecondArchiveCountsOnFromTheFirst) {
    // The bytes already fetched are added to every count: 50,000,000 + 600,000 gives 50,600,000 at
    // the end, while the total is passed through unchanged.
    ASSERT_TRUE(get("/body", 600'000, 50'000'000, 60'000'000));
    EXPECT_GT(events.front().done, 50'000'000u);
    EXPECT_EQ(events.front().total, 60'000'000u);
    EXPECT_EQ(events.back(), (CspProgress{"download", 50'600'000, 60'000'000}));
}

TEST_F(DownloadFixture, RefusedRequestsTouchNoFile) {
    // No route serves /missing, so the server answers 404; the expected size of 0 rules out a size
    // mismatch as the cause.
    EXPECT_EQ(fmt_csp_error(get("/missing", 0).error()), "Could not reach the CSP server: http status: 404 Not Found");
    EXPECT_EQ(fmt_csp_error(get("/e500", 0).error()), "Could not reach the CSP server: http status: 500 Internal Server Error");
    EXPECT_FALSE(part_left());
    auto agent = csp_http_agent("http://x/");
    EXPECT_EQ(agent.stall_timeout, std::chrono::seconds(60)); // an idle limit, not a limit on the whole body
    EXPECT_EQ(agent.timeout.count(), 0);
    EXPECT_EQ(agent.connect_timeout, std::chrono::seconds(15));
}

TEST(CspZipOpen, DamagedOrMissing) {
    auto dir = vyre::testing::make_temp_dir("cspzip");
    testarc::write_file(dir / "a.zip", "not a zip at all");
    // A file that is there but cannot be read as a zip counts as damaged, while a missing one
    // reports its path and the system's error.
    EXPECT_EQ(fmt_csp_error(open_csp_zip(dir / "a.zip").error()), "The download was incomplete or damaged. Try again.");
    EXPECT_EQ(fmt_csp_error(open_csp_zip(dir / "none.zip").error()),
              vyre::testing::path_text(dir / "none.zip") + ": " + vyre::testing::os_errors::text(vyre::testing::os_errors::not_found));
    // Only the last extension is swapped, so dots in a version stay; a name without one gets .part
    // added.
    EXPECT_EQ(partial_download_path(dir / "csp-data-x.zip"), dir / "csp-data-x.part");
    EXPECT_EQ(partial_download_path(dir / "noext"), dir / "noext.part");
}

} // namespace
