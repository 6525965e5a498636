/*
 * Runs download_content against a local HTTP server and checks the saved file, the progress
 * reports and the exact error texts. Each test that downloads starts its own StallingHost, whose
 * routes redirect, stall, stay silent, send too much or offer awkward names. Files go to numbered
 * folders below the fixture's temporary directory. Short deadlines and small caps passed through
 * the options keep the failure cases quick. A last table covers the parsing of Content-Length
 * values.
 */
#include "ac/online/content_download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "vyre/testing/eventually.hpp"
#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using ac::online::ContentDownloadError;
using ac::online::download_content;
using vyre::testing::LoopbackServer;
using namespace std::chrono_literals;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A server whose /stall answers a head and 4 KiB of a 1 MB body, then nothing until the test ends.
struct StallingHost {
    LoopbackServer srv;
    // Shared by the waiting body providers, which run on the server's threads while the test
    // thread sets it, hence atomic.
    std::atomic<bool> release{false};
    StallingHost() {
        srv.server.Get("/stall.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1'000'000, "application/zip", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // The first call has offset 0 and sends 4096 of the 1,000,000 bytes. The next call
                // comes with offset 4096 and waits, so the client holds a started but unfinished
                // body.
                if (offset == 0) {
                    std::string part(4096, 'x');
                    sink.write(part.data(), part.size());
                    return true;
                }
                (void)vyre::testing::eventually([&] { return release.load(); }); // until the test ends (a hang guard)
                return false;
            });
        });
        // A head and then nothing until the test ends, whatever the status or type.
        auto silent = [this](int status, const char* type) {
            // Captures status and type by value because the handler runs long after this
            // constructor and its local lambda are gone.
            return [this, status, type](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                res.set_chunked_content_provider(type, [this](std::size_t, httplib::DataSink&) {
                    // Gives up after 3000 waits of 10 ms, about 30 seconds, so a test that fails
                    // to end the download cannot hang the server for good.
                    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(10ms);
                    return false;
                });
            };
        };
        srv.server.Get("/silent.zip", silent(200, "application/zip"));
        srv.server.Get("/silent-missing.zip", silent(404, "application/zip"));
        srv.server.Get("/silent-page", silent(200, "text/html; charset=utf-8"));
        // 10 kB announced; and a body that never ends, 1 KiB at a time.
        srv.server.Get("/announced-big.zip", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(10'000, 'b'), "application/zip");
        });
        // Chunked, so no length is announced and the client can notice the excess just by counting
        // what arrives. The provider ends on release or when a write fails because the client has
        // gone.
        srv.server.Get("/endless.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/zip", [this](std::size_t, httplib::DataSink& sink) {
                if (release) return false;
                std::string block(1024, 'e');
                return sink.write(block.data(), block.size());
            });
        });
        srv.server.Get("/long-name", [](const httplib::Request&, httplib::Response& res) {
            // 996 letters plus ".zip" make a name of 1000 characters.
            res.set_header("Content-Disposition", "attachment; filename=\"" + std::string(996, 'n') + ".zip\"");
            res.set_content("PK\x03\x04", "application/zip");
        });
        srv.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/named"); });
        srv.server.Get("/named", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"My Car.7z\"");
            res.set_content("7z-bytes", "application/x-7z-compressed");
        });
        srv.server.Get("/get", [](const httplib::Request&, httplib::Response& res) {
            // The explicit length 11 keeps the zero byte and "rest"; built from the bare literal,
            // the string would end after 6 bytes.
            res.set_content(std::string("Rar!\x1A\x07\x00rest", 11), "application/octet-stream");
        });
        srv.start();
    }
    ~StallingHost() {
        // Must come before stop(): providers still waiting see the flag and return, rather than
        // holding their connections until their own time limits.
        release = true;
        srv.stop();
    }
};

class ContentDownload : public ::testing::Test {
protected:
    struct Dir {
        fs::path root = vyre::testing::make_temp_dir("content-download");
        const fs::path& path() const { return root; }
    } dir;
    // GoogleTest builds a new fixture for each test, so a cancel raised in one does not carry over
    // into the next.
    std::atomic<bool> cancel{false};
};

TEST_F(ContentDownload, RedirectAndDispositionNameTheFile) {
    StallingHost host;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    // /moved redirects to /named, and the name comes from the header of that final answer, with
    // its space kept.
    auto saved = download_content(host.srv.url("/moved"), dir.path() / "0", cancel,
                                  [&](std::uint64_t d, std::uint64_t t) { blocks.emplace_back(d, t); });
    ASSERT_TRUE(saved) << content_download_message(saved.error());
    EXPECT_EQ(*saved, dir.path() / "0" / "My Car.7z");
    EXPECT_EQ(read_all(*saved), "7z-bytes");
    ASSERT_FALSE(blocks.empty());
    // "7z-bytes" is 8 bytes long, so the last progress report must show 8 done of 8 in total.
    EXPECT_EQ(blocks.back(), (std::pair<std::uint64_t, std::uint64_t>{8, 8}));
}

TEST_F(ContentDownload, ANamelessLinkTakesTheEndingItsBytesShow) {
    StallingHost host;
    auto saved = download_content(host.srv.url("/get?id=1"), dir.path() / "0", cancel, nullptr);
    ASSERT_TRUE(saved) << content_download_message(saved.error());
    // Neither the path nor application/octet-stream tells the archive type. The stem "get" comes
    // from the path without its query, and ".rar" from the leading "Rar!" bytes.
    EXPECT_EQ(saved->filename(), "get.rar");
}

TEST_F(ContentDownload, CancelEndsAStalledBodyAndDeletesThePartialFile) {
    // The body stalls until the test ends: only the cancel, raised once the first bytes arrived,
    // can end the download.
    StallingHost host;
    auto saved = download_content(host.srv.url("/stall.zip"), dir.path() / "1", cancel,
                                  [&](std::uint64_t done, std::uint64_t) {
                                      // Waiting for a count above zero makes sure the cancel lands
                                      // in the middle of the body and not before it.
                                      if (done > 0) cancel = true;
                                  });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, ContentDownloadError::Kind::Cancelled);
    EXPECT_EQ(content_download_message(saved.error()), "Download cancelled.");
    EXPECT_FALSE(fs::exists(dir.path() / "1" / "stall.zip"));
}

// cancel stays false here, so the one-second body_timeout has to end the download although 4096
// bytes did arrive. The limit also appears in the message.
TEST_F(ContentDownload, TheBodyDeadlineCountsFromTheHead) {
    StallingHost host;
    ac::online::ContentDownloadOptions opts;
    opts.body_timeout = 1s;
    auto saved = download_content(host.srv.url("/stall.zip"), dir.path() / "2", cancel, nullptr, opts);
    ASSERT_FALSE(saved);
    EXPECT_EQ(content_download_message(saved.error()), "Download failed: the body did not arrive within 1 s");
}

// The body's deadline starts with the head, so a head whose body never comes fails in time and the
// next link is tried; a failing head needs no body at all.
TEST_F(ContentDownload, AHeadWithoutABodyFailsAtItsDeadline) {
    StallingHost host;
    ac::online::ContentDownloadOptions opts;
    opts.body_timeout = 1s;
    // The three silent routes differ in status and type. The 404 and the HTML page are judged from
    // the head alone, so their messages must win over the deadline's, and the "; charset=utf-8"
    // suffix must not hide the page type.
    struct Case {
        const char* path;
        std::string message;
    } cases[] = {
        {"/silent.zip", "Download failed: the body did not arrive within 1 s"},
        {"/silent-missing.zip", "Download failed: HTTP 404"},
        {"/silent-page", "This link opens a web page (" + host.srv.url("/silent-page") +
                             "). Download it in your browser, then drop the file on the Mods page."},
    };
    for (const auto& c : cases) {
        auto saved = download_content(host.srv.url(c.path), dir.path() / "5", cancel, nullptr, opts);
        ASSERT_FALSE(saved) << c.path;
        EXPECT_EQ(content_download_message(saved.error()), c.message);
    }
}

TEST_F(ContentDownload, ALargerDownloadThanTheCapLeavesNothing) {
    StallingHost host;
    ac::online::ContentDownloadOptions opts;
    // /announced-big.zip breaks this cap by its announced 10,000 bytes. /endless.zip reaches
    // exactly 4096 with its fourth 1024-byte block and passes it with the fifth.
    opts.max_bytes = 4096;
    for (const char* path : {"/announced-big.zip", "/endless.zip"}) {
        auto saved = download_content(host.srv.url(path), dir.path() / "6", cancel, nullptr, opts);
        ASSERT_FALSE(saved) << path;
        EXPECT_EQ(content_download_message(saved.error()),
                  "Download failed: the file is larger than 4096 bytes, the most a server's download may be");
        // Either outcome is accepted: the folder was never made, or it was made and left empty.
        EXPECT_TRUE(!fs::exists(dir.path() / "6") || fs::is_empty(dir.path() / "6")) << path;
    }
    // The same text function writes 4096 in bytes but this constant as "4 GiB".
    EXPECT_EQ(ac::online::download_too_large_text(ac::online::kMaxContentDownloadBytes),
              "the file is larger than 4 GiB, the most a server's download may be");
}

TEST_F(ContentDownload, AVeryLongOfferedNameIsShortened) {
    StallingHost host;
    auto saved = download_content(host.srv.url("/long-name"), dir.path() / "7", cancel, nullptr);
    ASSERT_TRUE(saved) << content_download_message(saved.error());
    // The 1000 characters shrink to 100: 96 of the stem plus the 4 of ".zip", so the ending
    // survives.
    EXPECT_EQ(saved->filename().string(), std::string(96, 'n') + ".zip");
}

TEST_F(ContentDownload, FailuresBeforeAnythingIsSaved) {
    StallingHost host;
    // The item folder cannot be made below a file.
    { std::ofstream(dir.path() / "file") << "x"; }
    auto blocked = download_content(host.srv.url("/named"), dir.path() / "file" / "0", cancel, nullptr);
    ASSERT_FALSE(blocked);
    // 20 is ENOTDIR on Linux, the error for using a regular file as a directory.
    EXPECT_EQ(content_download_message(blocked.error()), "Could not save the download: Not a directory (os error 20)");

    auto missing = download_content(host.srv.url("/nothing"), dir.path() / "3", cancel, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(content_download_message(missing.error()), "Download failed: HTTP 404");
    // An HTTP error must not leave even the item folder behind.
    EXPECT_FALSE(fs::exists(dir.path() / "3"));

    // Read while the server still runs; after stop() nothing listens on that port and the
    // connection fails.
    const int port = host.srv.port();
    host.srv.stop();
    auto refused = download_content("http://127.0.0.1:" + std::to_string(port) + "/x.zip", dir.path() / "4", cancel, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ContentDownloadError::Kind::Failed);
    // Just the prefix is checked, since the rest of the text describes the connection error.
    EXPECT_TRUE(content_download_message(refused.error()).starts_with("Download failed: ")) << refused.error().text;
}

// The whole text must be a number that fits in 64 bits, with an optional plus sign; otherwise the
// result is 0. 18446744073709551615 is the largest such value and one more gives 0, as does "-1"
// instead of wrapping round.
TEST(ContentLength, Table) {
    using ac::online::parse_content_length;
    EXPECT_EQ(parse_content_length("1234"), 1234u);
    EXPECT_EQ(parse_content_length("+7"), 7u);
    EXPECT_EQ(parse_content_length("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(parse_content_length("18446744073709551616"), 0u);
    EXPECT_EQ(parse_content_length("-1"), 0u);
    EXPECT_EQ(parse_content_length("12a"), 0u);
    EXPECT_EQ(parse_content_length("+"), 0u);
    EXPECT_EQ(parse_content_length(""), 0u);
}

} // namespace
