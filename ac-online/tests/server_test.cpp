/*
 * Runs a server query end to end against a fake game server on loopback and compares the
 * serialized JSON, then feeds the slot reader, the address check and the space escaping directly.
 * In the query table a case adjusts the canned replies, query_server is called with the fake
 * server's ports, and the case's check sees both the JSON and the request targets the server
 * recorded. The replies have to be set before the query, since the handlers read them when a
 * request arrives. The slot reader tests pin exact error texts and columns as well as the lenient
 * forms that are accepted.
 */
#include "ac/online/server.hpp"
#include "vyre/testing/loopback_server.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace ac::online;
using vyre::testing::LoopbackServer;
using J = nlohmann::ordered_json;

namespace {

const char* kInfoBody = R"({"ip": "9.9.9.9", "port": 9600, "tport": 9600, "cport": 8081, "name": "Drift Night",
                            "track": "csp/2651/../ks_drift", "cars": ["ks_ae86"]})";
// Team is a member the slot reader does not know, so the default reply also shows that unknown
// members are skipped.
const char* kSlotsBody = "{\"Features\": [\"CSP\"], \"Cars\": [{\"Model\": \"ks_ae86\", \"Skin\": \"red\", "
                         "\"DriverName\": null, \"IsConnected\": false, \"IsRequestedGUID\": false, \"Team\": \"x\"}]}";

struct Reply {
    int status = 200;
    std::string body;
};

// A fake game server: the HTTP port answers /INFO and /JSON|<id>, the extended port /api/details.
class FakeGameServer {
public:
    LoopbackServer http, ext;
    // Defaults that let a query succeed; a case overwrites just the replies it cares about. The
    // empty details object is enough for a non-null details result.
    Reply info{200, kInfoBody}, slots{200, kSlotsBody}, details{200, "{}"};
    // Guards paths, because the handlers append from the servers' own threads.
    std::mutex mu;
    std::vector<std::string> paths; // every path asked, both ports

    FakeGameServer() {
        // Takes a pointer to member rather than a Reply, so the handler looks the reply up when a
        // request comes in. A copy taken here would freeze the defaults, and a case's setup, which
        // runs after construction, would have no effect.
        auto answer = [this](Reply FakeGameServer::*which) {
            return [this, which](const httplib::Request& req, httplib::Response& res) {
                {
                    std::lock_guard lock(mu);
                    // The target is stored as it came over the wire, still percent-encoded, which
                    // is why the checks look for %7C and not for a bar.
                    paths.push_back(req.target);
                }
                res.status = (this->*which).status;
                res.set_content((this->*which).body, "application/json");
            };
        };
        http.server.Get("/INFO", answer(&FakeGameServer::info));
        http.server.Get(R"(/JSON.*)", answer(&FakeGameServer::slots));
        ext.server.Get("/api/details", answer(&FakeGameServer::details));
        // The routes are registered before the servers start, so no request can arrive while the
        // handler tables are still being filled.
        http.start();
        ext.start();
    }
    std::uint16_t http_port() const { return static_cast<std::uint16_t>(http.port()); }
    std::uint16_t ext_port() const { return static_cast<std::uint16_t>(ext.port()); }
};

// Which extended port the query is given: an empty optional, the number 0, or the port the fake
// server really listens on.
enum class Ext { None, Zero, Real };

// One row of the query table. An empty setup keeps the default replies; check receives the
// serialized result, so the serializer is covered too.
struct Case {
    const char* name;
    std::function<void(FakeGameServer&)> setup;
    Ext ext;
    std::optional<std::uint64_t> guid;
    std::function<void(const J& result, FakeGameServer&)> check;
};

// The link prefix expected for content without a url of its own. It is built at run time because
// it contains the extended port.
std::string content_base(FakeGameServer& s) { return "http://127.0.0.1:" + std::to_string(s.ext_port()) + "/content"; }

TEST(ServerQuery, EdgeCases) {
    // The number is above 2^53 and odd, so a trip through a double would change its last digits
    // and the slots URL check would notice.
    const std::uint64_t guid = 76561197960265729ull;
    const Case cases[] = {
        {"no extended port: no details request", {}, Ext::None, guid,
         [](const J& r, FakeGameServer& s) {
             EXPECT_TRUE(r["details"].is_null());
             EXPECT_TRUE(r["error"].is_null());
             EXPECT_EQ(r["info"]["display_name"], "Drift Night");
             EXPECT_EQ(r["slots"]["Cars"][0]["Model"], "ks_ae86");
             // Having no details in the result is not enough: the recorded targets prove that the
             // request was never sent.
             for (const auto& p : s.paths) EXPECT_EQ(p.find("/api/details"), std::string::npos);
             // The first 8 characters are {"info": and so pin info as the first member;
             // ordered_json keeps insertion order.
             EXPECT_EQ(r.dump().substr(0, 8), "{\"info\":");
         }},
        {"extended port 0 fails quietly", {}, Ext::Zero, guid,
         [](const J& r, FakeGameServer&) {
             EXPECT_TRUE(r["details"].is_null());
             // Failing to get details is not reported as an error, unlike a failure of info or
             // slots.
             EXPECT_TRUE(r["error"].is_null());
             EXPECT_FALSE(r["info"].is_null());
         }},
        {"info and slots both fail: the info text",
         [](FakeGameServer& s) {
             // Two different statuses make it visible which failure is reported: HTTP 500 from
             // info wins over 404 from slots.
             s.info = {500, "oops"};
             s.slots = {404, ""};
         },
         Ext::Real, guid,
         [](const J& r, FakeGameServer&) {
             EXPECT_TRUE(r["info"].is_null());
             EXPECT_TRUE(r["slots"].is_null());
             // Details come from the other port and survive although both main requests failed.
             EXPECT_FALSE(r["details"].is_null());
             EXPECT_EQ(r["error"], "The server did not answer: HTTP 500");
         }},
        {"slots fail alone", [](FakeGameServer& s) { s.slots = {200, "{\"Cars\": [{\"Skin\": \"a\"}]}"}; }, Ext::None,
         guid,
         [](const J& r, FakeGameServer&) {
             EXPECT_FALSE(r["info"].is_null());
             EXPECT_TRUE(r["slots"].is_null());
             // Column 23 is the brace that closes the car object, the first point at which Model
             // is known to be missing. Skin alone is not enough, whereas a missing Skin is
             // allowed.
             EXPECT_EQ(r["error"], "Unexpected answer from the server: missing field `Model` at line 1 column 23");
         }},
        {"info not JSON", [](FakeGameServer& s) { s.info = {200, "<html>"}; }, Ext::None, guid,
         [](const J& r, FakeGameServer&) {
             EXPECT_EQ(r["error"], "Unexpected answer from the server: expected value at line 1 column 1");
         }},
        {"Steam id in the slots URL", {}, Ext::None, guid,
         [](const J&, FakeGameServer& s) {
             // The bar between JSON and the id must be sent as %7C.
             EXPECT_NE(std::find(s.paths.begin(), s.paths.end(), "/JSON%7C76561197960265729"), s.paths.end());
         }},
        {"no Steam user: -1", {}, Ext::None, std::nullopt,
         [](const J&, FakeGameServer& s) {
             EXPECT_NE(std::find(s.paths.begin(), s.paths.end(), "/JSON%7C-1"), s.paths.end());
         }},
        {"the asked address replaces the entry's", {}, Ext::None, guid,
         [](const J& r, FakeGameServer&) { EXPECT_EQ(r["info"]["ip"], "127.0.0.1"); }},
        {"slot rules",
         [](FakeGameServer& s) {
             // Mixes a leading blank, a trailing CRLF, a nested unknown member, a slot with only
             // its Model, and a slot written as a list of five values in member order.
             s.slots = {200, " {\"Cars\": [{\"Model\": \"a\", \"Extra\": {\"x\": [1]}}, [\"b\", \"s\", \"Ann\", true, "
                             "true]]}\r\n"};
         },
         Ext::None, guid,
         [](const J& r, FakeGameServer&) {
             // Comparing the whole dump fixes member order and defaults together: absent Features
             // become an empty list, an absent Skin an empty string, an absent DriverName null and
             // absent flags false.
             EXPECT_EQ(r["slots"].dump(),
                       "{\"Features\":[],\"Cars\":[{\"Model\":\"a\",\"Skin\":\"\",\"DriverName\":null,"
                       "\"IsConnected\":false,\"IsRequestedGUID\":false},{\"Model\":\"b\",\"Skin\":\"s\","
                       "\"DriverName\":\"Ann\",\"IsConnected\":true,\"IsRequestedGUID\":true}]}");
         }},
        {"details of each kind",
         [](FakeGameServer& s) {
             // Blank text is treated per member: the description is trimmed to an empty string and
             // a blank image URL becomes null, while city and poweredBy keep their surrounding
             // whitespace. A temperature given as the string "30" is not converted and reads as
             // null; the whole number 1 comes out as 1.0.
             s.details = {200, R"({"description": "   ", "loadingImageUrl": "  ", "city": " a ",
                 "currentWeatherId": "3_clear", "ambientTemperature": 21.5, "roadTemperature": "30",
                 "grip": 1, "poweredBy": "\tus\t", "content": null})"};
         },
         Ext::Real, guid,
         [](const J& r, FakeGameServer&) {
             EXPECT_EQ(r["details"].dump(),
                       "{\"description\":\"\",\"loading_image\":null,\"city\":\" a \",\"weather\":\"3_clear\","
                       "\"ambient_temperature\":21.5,\"road_temperature\":null,\"grip\":1.0,"
                       "\"powered_by\":\"\\tus\\t\",\"content\":null}");
         }},
        {"details as a list", [](FakeGameServer& s) { s.details = {200, "[1]"}; }, Ext::Real, guid,
         [](const J& r, FakeGameServer&) {
             // A list in place of the object still yields a details object, filled with defaults,
             // whereas broken JSON in the next case drops details altogether.
             EXPECT_EQ(r["details"]["description"], "");
             EXPECT_TRUE(r["details"]["grip"].is_null());
             EXPECT_TRUE(r["details"]["content"].is_null());
         }},
        {"details fail: dropped without a trace", [](FakeGameServer& s) { s.details = {200, "{"}; }, Ext::Real, guid,
         [](const J& r, FakeGameServer&) {
             EXPECT_TRUE(r["details"].is_null());
             EXPECT_TRUE(r["error"].is_null());
         }},
        {"content items",
         [](FakeGameServer& s) {
             // The cars are out of order here to show the sorting by byte value: Zeta comes before
             // cup_car because capitals sort first. The value 5 for odd stands for an entry that
             // is not an object.
             s.details = {200, R"({"content": {"password": false,
                 "cars": {"my car": {"version": "1.2", "skins": {"red 1": {}, "blue": {"url": " "}}},
                          "Zeta": {"url": "  https://x.test/z.zip  ", "version": ""},
                          "cup_car": {"cup": true}, "nocup": {"cup": false}, "odd": 5},
                 "track": {}, "weather": {"w b": {"url": 3}}, "skins": {}}})"};
         },
         Ext::Real, guid,
         [](const J& r, FakeGameServer& s) {
             const std::string base = content_base(s);
             const J& items = r["details"]["content"]["items"];
             // Five cars, two skins, the track and one weather make 9; the empty skins object adds
             // nothing. The assertion stops the check before row() could index past the end.
             ASSERT_EQ(items.size(), 9u) << items.dump();
             // Flattens an item to kind|id|car|version|url|note, with a dash for null. An empty
             // string stays visible as nothing between two bars, as in the track's id.
             auto row = [&](std::size_t k) {
                 const J& i = items[k];
                 return i["kind"].get<std::string>() + "|" + i["id"].get<std::string>() + "|" +
                        (i["car"].is_null() ? "-" : i["car"].get<std::string>()) + "|" +
                        (i["version"].is_null() ? "-" : i["version"].get<std::string>()) + "|" +
                        (i["url"].is_null() ? "-" : i["url"].get<std::string>()) + "|" +
                        (i["note"].is_null() ? "-" : i["note"].get<std::string>());
             };
             // The url is trimmed, and an empty version counts as none.
             EXPECT_EQ(row(0), "car|Zeta|-|-|https://x.test/z.zip|-");
             EXPECT_EQ(row(1), "car|cup_car|-|-|-|Only available through Ridirad Aduvode's update service.");
             EXPECT_EQ(row(2), "car|my car|-|1.2|" + base + "/car/my%20car|-");
             // Skins follow directly after their car. A url that is present but blank means no
             // download, while a missing url, as for red 1, falls back to the server's own content
             // link.
             EXPECT_EQ(row(3), "skin|blue|my car|-|-|The server owner did not share a download for this.");
             EXPECT_EQ(row(4), "skin|red 1|my car|-|" + base + "/skin/my%20car/red%201|-");
             EXPECT_EQ(row(5), "car|nocup|-|-|" + base + "/car/nocup|-");
             // An entry that is not an object is handled like one without members and gets the
             // fallback link.
             EXPECT_EQ(row(6), "car|odd|-|-|" + base + "/car/odd|-");
             EXPECT_EQ(row(7), "track||-|-|" + base + "/track|-");
             // A url of the wrong type, here the number 3, counts as present but unusable, like a
             // blank one.
             EXPECT_EQ(row(8), "weather|w b|-|-|-|The server owner did not share a download for this.");
             EXPECT_EQ(r["details"]["content"]["password"], false);
         }},
        {"content behind a password",
         [](FakeGameServer& s) {
             // Car a has its own url and stays available; car b and the track would need the
             // server's fallback link, which the password blocks, so they get a note instead.
             s.details = {200, R"({"content": {"password": true, "track": {}, "cars": {"a": {"url": " u "}, "b": {"cup": false}}}})"};
         },
         Ext::Real, guid,
         [](const J& r, FakeGameServer&) {
             const J& items = r["details"]["content"]["items"];
             ASSERT_EQ(items.size(), 3u);
             EXPECT_EQ(items[0]["url"], "u");
             EXPECT_TRUE(items[0]["note"].is_null());
             EXPECT_EQ(items[1]["note"], "The server's download needs its password.");
             EXPECT_TRUE(items[2]["url"].is_null());
             EXPECT_EQ(items[2]["note"], "The server's download needs its password.");
         }},
        {"content as a list", [](FakeGameServer& s) { s.details = {200, R"({"content": [], "city": "x"})"}; }, Ext::Real,
         guid, [](const J& r, FakeGameServer&) { EXPECT_TRUE(r["details"]["content"].is_null()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per case keeps replies and recorded targets from leaking into the next one.
        FakeGameServer s;
        // Calling an empty std::function would throw, hence the test for rows without a setup.
        if (c.setup) c.setup(s);
        std::optional<std::uint16_t> ext;
        if (c.ext == Ext::Zero) ext = 0;
        if (c.ext == Ext::Real) ext = s.ext_port();
        ServerQueryResult result = query_server("127.0.0.1", s.http_port(), ext, c.guid);
        c.check(serialize_server_query_result(result), s);
    }
}

TEST(Slots, Refusals) {
    struct Row {
        // Columns count from 1 and name the last character consumed: the x after the closing brace
        // in the second row is the 14th character, and the repeated Skin is refused at the closing
        // quote of its second name. Empty input gives column 0.
        const char* body;
        const char* error;
    } rows[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"Cars\": []} x", "trailing characters at line 1 column 14"},
        {"{\"Cars\": [{\"Model\": \"a\", \"Skin\": \"b\", \"Skin\": \"c\"}]}", "duplicate field `Skin` at line 1 column 44"},
        {"{\"Cars\": [[\"a\", \"b\"]]}", "invalid length 2, expected struct Slot with 5 elements at line 1 column 20"},
        {"[[], [], []]", "invalid length 3, expected struct Slots with 2 elements at line 1 column 12"},
        {"{\"Cars\": [{\"Model\": 5}]}", "invalid type: integer `5`, expected a string at line 1 column 21"},
        {"{\"Cars\": [{\"Model\": \"a\", \"IsConnected\": \"yes\"}]}",
         "invalid type: string \"yes\", expected a boolean at line 1 column 45"},
        {"{\"Features\": null}", "invalid type: null, expected a sequence at line 1 column 17"},
        {"\"x\"", "invalid type: string \"x\", expected struct Slots at line 1 column 3"},
    };
    for (const Row& r : rows) {
        auto s = read_slots(r.body);
        // Fatal, because the error may only be read once the body has been refused.
        ASSERT_FALSE(s) << r.body;
        EXPECT_EQ(s.error().text(), r.error) << r.body;
    }
    // The list form throughout: the outer list is Features then Cars, and a slot needs all five
    // values, with null allowed for the driver's name.
    auto ok = read_slots("[[\"CSP\"], [[\"a\", \"\", null, false, false]]]");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->features, std::vector<std::string>{"CSP"});
    EXPECT_EQ(ok->cars.size(), 1u);
    // A repeated member the record does not know is no fault.
    EXPECT_TRUE(read_slots("{\"Team\": 1, \"Team\": 2}"));
}

// Entry lists as real servers send them: the booked-slot mark in another letter case, skins with a
// suffix after '/', members the reader does not know, pretty-printed with CRLF.
TEST(Slots, RealServerSpellings) {
    struct Row {
        const char* slot;
        const char* skin;
        // True for any letter case of the member name, but not for a longer name: IsRequestedGuidX
        // is an unknown member and leaves the flag false.
        bool requested;
    } rows[] = {
        {R"({"Model": "bmw_m3_e30_drift", "Skin": "01_world_record/ADAn", "DriverName": null,
             "DriverTeam": null, "DriverNation": null, "IsConnected": false, "IsRequestedGuid": true,
             "BallastKg": 0, "Restrictor": 0})",
         "01_world_record", true},
        {R"({"Model": "bmw_m3_e30_drift", "Skin": "red", "isrequestedguid": true})", "red", true},
        {R"({"Model": "bmw_m3_e30_drift", "Skin": "red/", "IsRequestedGUID": true})", "red", true},
        {R"({"Model": "bmw_m3_e30_drift", "Skin": "02_blue", "IsRequestedGuid": false})", "02_blue", false},
        {R"({"Model": "bmw_m3_e30_drift", "Skin": "/ADAn", "IsRequestedGuidX": true})", "", false},
    };
    for (const Row& r : rows) {
        // Cars stands before Features here, so the reader must not depend on member order.
        std::string body = std::string("{\r\n  \"Cars\": [\r\n    ") + r.slot + "\r\n  ],\r\n  \"Features\": [\"CSP\"]\r\n}\r\n";
        SCOPED_TRACE(body);
        auto s = read_slots(body);
        ASSERT_TRUE(s) << s.error().text();
        ASSERT_EQ(s->cars.size(), 1u);
        EXPECT_EQ(s->cars[0].model, "bmw_m3_e30_drift");
        // The skin is cut at the slash: "red/" gives "red", and "/ADAn" gives an empty string.
        EXPECT_EQ(s->cars[0].skin, r.skin);
        EXPECT_EQ(s->cars[0].is_requested_guid, r.requested);
        // The front end gets the skin's folder and the mark under the program's own spelling.
        const J out = serialize_slots(*s);
        EXPECT_EQ(out["Cars"][0]["Skin"], r.skin);
        EXPECT_EQ(out["Cars"][0]["IsRequestedGUID"], r.requested);
    }
}

TEST(ServerAddress, OnlyPlainHostsAndIpv4) {
    for (const char* good : {"1.2.3.4", "drift.example-host.net", "localhost", "A1"})
        EXPECT_TRUE(is_server_address(good)) << good;
    // Characters that would change the meaning of a URL built from the address are refused: port,
    // path, query, fragment and user separators, and also blanks, IPv6 brackets and non-ASCII
    // bytes.
    for (const char* bad : {"", "host:1/x?", "a b", "h/x", "h?x", "[::1]", "h#", "h@evil", "\xC3\xA9t\xC3\xA9"})
        EXPECT_FALSE(is_server_address(bad)) << bad;
    // The limit of 253 characters is inclusive and applies to the whole address; a single label of
    // that length passes.
    EXPECT_TRUE(is_server_address(std::string(253, 'a')));
    EXPECT_FALSE(is_server_address(std::string(254, 'a')));
}

TEST(ServerText, EscapeSpacesOnly) {
    // Only blanks change, including the trailing one. The existing %20 keeps its percent sign, so
    // text that is already escaped is not escaped twice, and the slash and é pass through.
    EXPECT_EQ(escape_spaces("my car/é%20 "), "my%20car/é%20%20");
}

} // namespace
