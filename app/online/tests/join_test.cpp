/*
 * Checks how a join request is decoded, refused and split into a session and a server to join. One
 * complete, valid request serves as the base, and the tests change or drop single fields of it, so
 * that a failure can be traced to that field. Error texts are compared in full, which makes their
 * wording part of what is tested. Nothing here starts the game or reads the Steam user.
 */
#include "app/online/join.hpp"

#include <gtest/gtest.h>

namespace {

using app::online::decode_online_join;
using Json = nlohmann::ordered_json;

// All 14 assists are given, which is the count the decoder names in its length error.
Json assists() {
    return Json::parse(R"({"ideal_line":false,"auto_blip":true,"stability_control":0.5,"auto_brake":false,
        "auto_shifter":false,"abs":1,"traction_control":2,"auto_clutch":true,"visual_damage":false,"damage":0.3,
        "fuel_rate":1,"tyre_wear":1,"tyre_blankets":true,"slipstream":1})");
}

// The keys are inserted in the decoder's field order. The ordered JSON type keeps that order, and
// the tests that build the array form from these values depend on it. A new key has to go in at
// the same position as in the decoder.
Json full() {
    Json j = Json::object();
    j["car_id"] = "c";
    j["skin_id"] = "s";
    j["track_id"] = "t";
    j["layout_id"] = nullptr;
    j["ip"] = "example.org";
    j["tport"] = 9600;
    j["cport"] = 8081;
    j["server_name"] = "srv";
    j["password"] = "pw";
    j["features"] = Json::array({"a", "b"});
    j["driver_name"] = "Ann";
    j["nationality"] = "ITA";
    j["assists"] = assists();
    return j;
}

TEST(OnlineJoinDecode, ObjectAndArrayFormsAgree) {
    auto o = decode_online_join(full());
    ASSERT_TRUE(o) << o.error();
    const Json obj = full();
    // Copies the values without their keys, which gives the array form of the same request.
    Json arr = Json::array();
    for (const auto& v : obj) arr.push_back(v);
    auto a = decode_online_join(arr);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(o->tport, 9600);
    EXPECT_EQ(a->cport, 8081);
    EXPECT_EQ(a->features, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(a->skin_id, std::optional<std::string>("s"));
    // The null layout must come out as an empty optional, not as an empty text.
    EXPECT_FALSE(a->layout_id);
    EXPECT_EQ(a->assists, o->assists);
    // abs is 1 and traction_control is 2 in the base request, so a mix-up of the two would show
    // here.
    EXPECT_EQ(a->assists.traction_control, 2);
}

// Here the keys are absent altogether, while the base request covers a null layout. The unknown
// key "extra" must not cause an error.
TEST(OnlineJoinDecode, OptionalFieldsDefault) {
    Json j = full();
    j.erase("password");
    j.erase("features");
    j.erase("skin_id");
    j.erase("layout_id");
    j["extra"] = 1;
    auto r = decode_online_join(j);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->password, "");
    EXPECT_TRUE(r->features.empty());
    EXPECT_FALSE(r->skin_id);
}

TEST(OnlineJoinDecode, Refusals) {
    struct Case {
        const char* what;
        Json value;
        const char* message;
    };
    // Works on a fresh copy of the valid request and overwrites one key, so the other fields can't
    // be the cause of the refusal.
    auto with = [](const char* key, Json v) {
        Json j = full();
        j[key] = std::move(v);
        return j;
    };
    auto without = [](const char* key) {
        Json j = full();
        j.erase(key);
        return j;
    };
    const Json obj = full();
    Json short_array = Json::array();
    for (const auto& v : obj) short_array.push_back(v);
    // Removes the last value, the assists, which leaves twelve. The length error has to come
    // before any field is looked at.
    short_array.erase(short_array.size() - 1);
    // The ports step just outside the range on both sides, 65536 and -1. A null password is
    // refused although an absent one is allowed. The address with a line break would otherwise add
    // a line of its own to race.ini, and its error must show the break escaped as \n. The short
    // assists array checks that the error of the nested decoder is passed on unchanged.
    const Case cases[] = {
        {"port too large", with("tport", 65536), "invalid value: integer `65536`, expected u16"},
        {"negative port", with("cport", -1), "invalid value: integer `-1`, expected u16"},
        {"port as text", with("cport", "8081"), "invalid type: string \"8081\", expected u16"},
        {"missing car", without("car_id"), "missing field `car_id`"},
        {"missing assists", without("assists"), "missing field `assists`"},
        {"missing nationality", without("nationality"), "missing field `nationality`"},
        {"feature not text", with("features", Json::array({"a", 1})), "invalid type: integer `1`, expected a string"},
        {"password null", with("password", nullptr), "invalid type: null, expected a string"},
        {"twelve values", short_array, "invalid length 12, expected struct OnlineJoinRequest with 13 elements"},
        {"bad assists", with("assists", Json::array({true})), "invalid length 1, expected struct Assists with 14 elements"},
        {"ip with a line break", with("ip", "1.2.3.4\nSERVER_PORT=1"),
         "invalid value: string \"1.2.3.4\\nSERVER_PORT=1\", expected an IPv4 address or a host name"},
        {"ip as a path", with("ip", "../../etc/passwd"),
         "invalid value: string \"../../etc/passwd\", expected an IPv4 address or a host name"},
        {"empty ip", with("ip", ""), "invalid value: string \"\", expected an IPv4 address or a host name"},
    };
    for (const Case& c : cases) {
        auto r = decode_online_join(c.value);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.message) << c.what;
    }
}

// A password or driver name that race.ini would carry changed is refused with a clear text, never
// passed on altered; what it can carry goes through as it is.
TEST(OnlineJoinDecode, TextsTheGameCannotReceiveAreRefused) {
    struct Case {
        const char* key;
        std::string value;
        bool refused;
    };
    // The accepted password holds =, :, #, quotes and a single slash, next to the refused "a//b":
    // only the doubled slash is a problem. An empty password passes, as for a server without one.
    // The last name shows that letters outside ASCII pass.
    const Case cases[] = {
        {"password", "pa;ss[w]rd", true},  {"password", "a//b", true},       {"password", " pw", true},
        {"password", "line\nbreak", true}, {"password", "p=w:x/y#z\"'", false}, {"password", "", false},
        {"driver_name", "[TAG] Ann", true}, {"driver_name", "Ann ", true},     {"driver_name", "Ann-Marie Ö", false},
    };
    for (const Case& c : cases) {
        Json j = full();
        j[c.key] = c.value;
        auto r = decode_online_join(j);
        // Decoding must succeed even for the unfit texts, because refusing them is a separate step
        // that comes afterwards.
        ASSERT_TRUE(r) << r.error();
        auto refused = app::online::refuse_join_texts(*r);
        EXPECT_EQ(refused.has_value(), c.refused) << c.key << " " << c.value;
        if (refused) {
            // The message has to name the text that was at fault, so the expected opening depends
            // on the key.
            EXPECT_TRUE(refused->starts_with(std::string(c.key) == "password" ? "This password can't be passed to the game"
                                                                              : "Your driver name can't be passed"))
                << *refused;
        }
    }
}

TEST(OnlineJoinDecode, DriveIsTheOnlineDefaultWithTheRequest) {
    auto r = decode_online_join(full());
    ASSERT_TRUE(r);
    auto s = app::online::join_session(*r);
    // The expected value sets neither a mode nor a layout. The comparison therefore also requires
    // that the defaults already have practice mode and no layout, as join_session and the null in
    // the request give.
    auto expected = app::launch::default_online_drift_session();
    expected.car_id = "c";
    expected.skin_id = "s";
    expected.track_id = "t";
    expected.driver_name = "Ann";
    expected.nationality = "ITA";
    expected.assists = r->assists;
    EXPECT_EQ(s, expected);
    auto j = app::online::join_remote(*r, 76561197972611406ull);
    // The id must arrive as its exact decimal digits, which a detour through a floating-point
    // number would not keep.
    EXPECT_EQ(j.guid, "76561197972611406");
    EXPECT_EQ(j.team, "");
    EXPECT_EQ(j.password, "pw");
    EXPECT_EQ(j.ip, "example.org");
    EXPECT_EQ(j.features, r->features);
}

} // namespace
