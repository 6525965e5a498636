/*
 * Checks the way from a server's release list to an update offer: JSON text is parsed and sorted
 * by build, highest first, one release is picked, and its build is compared with the installed
 * one. Parsing and picking work on literal text and hand-made lists, without disk or network. The
 * last two tests use a temporary game folder, filled step by step, and a loopback HTTP server
 * whose routes stand for good and bad replies.
 */
#include <gtest/gtest.h>

#include "ac/install/csp/service.hpp"
#include "archive_builders.hpp"
#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::install::csp;

namespace {

// The build is pasted in as raw JSON, not as a string, so callers can pass "-1" or "1.5" to get a
// malformed number. Extra members have to bring their own leading comma.
std::string rel(std::string version, std::string build, std::string extra = "") {
    return R"({"version":")" + version + R"(","build":)" + build + extra + "}";
}

std::vector<std::string> versions(const std::vector<Release>& list) {
    std::vector<std::string> v;
    for (const auto& r : list) v.push_back(r.version);
    return v;
}

TEST(CspReleases, SortsStablyAndReadsOptionalMembers) {
    auto list = parse_release_list(" [" + rel("a", "5") + "," + rel("b", "9") + "," + rel("c", "5") + "," +
                                   rel("d", "7", R"(,"size":10,"chunk":"x","chunkSize":3,"tags":["tested"],"changelog":"c","other":[1])") +
                                   "," + rel("e", "1", R"(,"chunk":null)") + "]\n");
    ASSERT_TRUE(list) << fmt_csp_error(list.error());
    // Builds 5, 9, 5, 7, 1 come out as 9, 7, 5, 5, 1; a stays before c because equal builds keep
    // the server's order.
    EXPECT_EQ(versions(*list), (std::vector<std::string>{"b", "d", "a", "c", "e"}));
    EXPECT_EQ((*list)[1], (Release{"d", 7, 10, "x", 3, {"tested"}, "c"}));
    // A null chunk reads the same as an absent one, and missing sizes become 0.
    EXPECT_EQ((*list)[4], (Release{"e", 1, 0, std::nullopt, 0, {}, ""}));
    ASSERT_TRUE(parse_release_list("[]"));
    EXPECT_TRUE(parse_release_list("[]")->empty());
}

TEST(CspReleases, BadListsAreRefusedWhole) {
    // One bad entry fails the whole list. 4294967296 is one past the largest 32-bit build, a
    // repeated "build" key is refused rather than letting one value win, and text after the
    // closing bracket is an error although blanks and line ends around the list are not.
    for (std::string bad : {"[" + rel("a", "-1") + "]", "[" + rel("a", "1.5") + "]", "[" + rel("a", "4294967296") + "]",
                            std::string(R"([{"version":"a"}])"), std::string(R"([{"build":3}])"),
                            std::string(R"([{"version":"a","build":1,"build":2}])"), "[" + rel("a", "1", R"(,"size":"10")") + "]",
                            "[" + rel("a", "1", R"(,"tags":[1])") + "]", "[" + rel("a", "1") + "] x", std::string("{}"),
                            std::string("[")}) {
        SCOPED_TRACE(bad);
        auto list = parse_release_list(bad);
        ASSERT_FALSE(list);
        EXPECT_TRUE(fmt_csp_error(list.error()).starts_with("Could not reach the CSP server: bad release list: "))
            << fmt_csp_error(list.error());
    }
    // The JSON reader's own faults carry their position.
    EXPECT_NE(fmt_csp_error(parse_release_list("[1,]").error()).find(" at line 1 column "), std::string::npos);
}

TEST(CspReleases, ChoosesRecommendedThenTestedThenHighest) {
    // Sizes 5 and 7 are fixed so that total_size, the release plus its chunk, has to be 12 below.
    auto R = [](std::string v, std::uint32_t b, std::vector<std::string> tags) { return Release{v, b, 5, "c", 7, tags, ""}; };
    struct Case {
        const char* name;
        std::vector<Release> sorted;
        std::optional<std::uint32_t> installed_build;
        std::optional<std::string> want;
        bool update;
    };
    // The lists are given already sorted, as the picker expects. In the second case build 4 wins
    // over 9 by its tag, but build 5 is installed, so the pick is no update.
    const std::vector<Case> cases = {
        {"no tags: highest", {R("b", 9, {}), R("a", 3, {})}, 3, "b", true},
        {"recommended older beats tested newer", {R("new", 9, {"tested"}), R("old", 4, {"recommended"})}, 5, "old", false},
        {"equal builds: the first one", {R("x", 4, {"recommended"}), R("y", 4, {"recommended"})}, 3, "x", true},
        {"tag case counts", {R("a", 9, {}), R("b", 4, {"Recommended"})}, 9, "a", false},
        {"installed equal", {R("a", 9, {})}, 9, "a", false},
        {"installed build unknown", {R("a", 9, {})}, std::nullopt, "a", false},
        {"empty list", {}, 1, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = make_csp_check(InstalledCsp{"v", c.installed_build, std::nullopt}, c.sorted);
        EXPECT_EQ(check.latest ? std::optional(check.latest->version) : std::nullopt, c.want);
        EXPECT_EQ(check.update_available, c.update);
        if (check.latest) EXPECT_EQ(check.latest->total_size, 12u);
    }
    EXPECT_FALSE(make_csp_check(std::nullopt, {R("a", 9, {})}).update_available);
}

TEST(CspReleases, InstalledVersionFromTheGameFolder) {
    auto game = vyre::testing::make_temp_dir("cspgame");
    EXPECT_FALSE(installed_csp_version(game)); // nothing there
    fs::create_directories(game / "extension" / "config");
    EXPECT_FALSE(installed_csp_version(game)); // no dwrite.dll
    testarc::write_file(game / "dwrite.dll", "MZ");
    // The loader alone counts as an installation, with version, build and chunk all unknown.
    EXPECT_EQ(installed_csp_version(game), (InstalledCsp{}));
    testarc::write_file(game / "extension" / "installed.log", "build: 1\r\nchunk: fx-3\r\n");
    // An unreadable build becomes nullopt while the version is still reported, and the last member
    // then stays false because there is no build to disagree with the log.
    for (auto [value, want] : std::vector<std::pair<std::string, std::optional<std::uint32_t>>>{
             {"  2345  ", 2345}, {"+2345", 2345}, {"-2345", std::nullopt}, {"2345a", std::nullopt}, {"", std::nullopt},
             {"4294967296", std::nullopt}, {"4294967295", 4294967295u}}) {
        testarc::write_file(game / "extension" / "config" / "data_manifest.ini",
                            "\xEF\xBB\xBF; patch\r\n[VERSION]\r\nSHADERS_PATCH=0.2.5-preview\r\nSHADERS_PATCH_BUILD=" + value + "\r\n");
        auto got = installed_csp_version(game);
        ASSERT_TRUE(got);
        // The log names build 1: a manifest that names another build is not what the log installed.
        EXPECT_EQ(*got, (InstalledCsp{"0.2.5-preview", want, "fx-3", want.has_value()})) << value;
    }
}

TEST(CspReleases, FetchesTheListOrSaysWhyNot) {
    vyre::testing::LoopbackServer srv;
    std::string agent;
    srv.server.Get("/ok/patch/manifest", [&](const httplib::Request& req, httplib::Response& res) {
        agent = req.get_header_value("User-Agent");
        res.set_content("[" + rel("a", "1") + "," + rel("b", "2") + "]", "application/json");
    });
    // A status outside success is reported through its code and reason phrase.
    srv.server.Get("/e500/patch/manifest", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    srv.server.Get("/latin/patch/manifest", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("[\"caf\xe9\"]", "application/json");
    });
    srv.start();
    auto ok = fetch_csp_releases(srv.url("/ok/"));
    ASSERT_TRUE(ok) << fmt_csp_error(ok.error());
    EXPECT_EQ(versions(*ok), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(agent, "VyreRidiradAduvode/0.1.2");
    EXPECT_EQ(fmt_csp_error(fetch_csp_releases(srv.url("/nope/")).error()),
              "Could not reach the CSP server: http status: 404 Not Found");
    EXPECT_EQ(fmt_csp_error(fetch_csp_releases(srv.url("/e500/")).error()),
              "Could not reach the CSP server: http status: 500 Internal Server Error");
    // The reply has status 200, but its body is not valid UTF-8, which counts as unreachable too.
    EXPECT_EQ(fetch_csp_releases(srv.url("/latin/")).error().kind, CspErrorKind::Unreachable);
    // Slashes are escaped so the text stays one path segment, and ü becomes its two UTF-8 bytes.
    // Dots inside a longer segment are kept; a segment that is nothing but ".." would climb a
    // folder, so there they are escaped.
    EXPECT_EQ(percent_encode_segment("0.2.5 ü/../?"), "0.2.5%20%C3%BC%2F..%2F%3F");
    EXPECT_EQ(percent_encode_segment(".."), "%2E%2E");
}

} // namespace
