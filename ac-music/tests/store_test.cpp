/*
 * Checks how the client's credentials live in memory and in spotify.json: entering a client ID,
 * writing and loading the file, and sealing the refresh token. Changes go through calls such as
 * music_set_client_id and music_logout, which update memory and then the file, so tests compare
 * the client's answers with the exact text on disk. Loading tests write a file into a temporary
 * folder first and open a separate client on it with load_music_client.
 */
#include <ac/music/error.hpp>

#include "music_fixture.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace ac::music;
using music_test::kClientId;
using vyre::testing::read_text;
using vyre::testing::write_text;
namespace fs = std::filesystem;

namespace {
class Store : public music_test::MusicTest {};

} // namespace

// Whitespace around the ID is dropped, then 32 ASCII letters or digits must remain. The accented
// case has 30 characters plus é, two bytes, so its byte length is right and the check of each
// character has to refuse it. Refused entries leave the ID from the earlier cases in place.
TEST_F(Store, ClientIdsAreTrimmedAndChecked) {
    struct Case {
        std::string entered;
        bool ok;
    } cases[] = {
        {"  " + kClientId + " ", true},
        {"\n" + kClientId + "\r\n", true},
        {kClientId.substr(1), false},
        {kClientId + "0", false},
        {kClientId.substr(1) + "-", false},
        {kClientId.substr(2) + "é", false}, // 32 bytes, one letter with an accent
        {"", false},
        {kClientId.substr(0, 16) + " " + kClientId.substr(17), false},
    };
    for (const auto& c : cases) {
        auto r = music_set_client_id(*client, c.entered);
        EXPECT_EQ(r.has_value(), c.ok) << c.entered;
        if (!r) {
            EXPECT_EQ(fmt_music_error(r.error()),
                      "That doesn't look like a Client ID. It is 32 letters and numbers, shown on your app's page in "
                      "the Spotify dashboard.");
        }
    }
    EXPECT_EQ(music_client_id(*client), kClientId);
}

TEST_F(Store, TheSameIdKeepsTheLoginAndAnotherIdDropsIt) {
    connect_with_token();
    save_music_credentials(*client);
    const auto before = read_text(file());
    // The time is moved an hour back so that a rewrite would show even on a file system with
    // coarse timestamps. It is read back because the file system may round what was set.
    fs::last_write_time(file(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto stamp = fs::last_write_time(file());
    ASSERT_TRUE(music_set_client_id(*client, " " + kClientId));
    EXPECT_TRUE(music_is_connected(*client));
    EXPECT_EQ(fs::last_write_time(file()), stamp) << "the same id writes nothing";
    EXPECT_EQ(read_text(file()), before);

    const std::string other(32, 'b');
    // A login belongs to the client ID it was made with, so a new ID must drop the token, the user
    // and the access token in memory together.
    ASSERT_TRUE(music_set_client_id(*client, other));
    EXPECT_FALSE(music_is_connected(*client));
    EXPECT_FALSE(music_user(*client));
    {
        std::lock_guard l(client->mu);
        EXPECT_FALSE(client->access_token);
    }
    EXPECT_EQ(read_text(file()), "{\n  \"client_id\": \"" + other + "\",\n  \"token\": null,\n  \"user\": null\n}");
}

// The expected text fixes key order, two-space indents, no newline at the end, and null for what
// is absent. Quotes are escaped, while Ä stays as plain UTF-8.
TEST_F(Store, TheFileIsWrittenExactlyAndOnlyItsOwnerReadsIt) {
    Stored s{kClientId, "00ff", SpotifyUser{"u1", "Dj \"Ä\"", "https://i/1.jpg"}};
    EXPECT_EQ(serialize_stored(s), "{\n  \"client_id\": \"" + kClientId +
                                       "\",\n  \"token\": \"00ff\",\n  \"user\": {\n    \"id\": \"u1\",\n    \"name\": "
                                       "\"Dj \\\"Ä\\\"\",\n    \"image\": \"https://i/1.jpg\"\n  }\n}");
    EXPECT_EQ(serialize_stored({}), "{\n  \"client_id\": null,\n  \"token\": null,\n  \"user\": null\n}");
    EXPECT_EQ(serialize_stored({std::nullopt, std::nullopt, SpotifyUser{"a", "b", std::nullopt}}),
              "{\n  \"client_id\": null,\n  \"token\": null,\n  \"user\": {\n    \"id\": \"a\",\n    \"name\": "
              "\"b\",\n    \"image\": null\n  }\n}");

    connect();
    music_logout(*client);
    EXPECT_EQ(read_text(file()), "{\n  \"client_id\": \"" + kClientId + "\",\n  \"token\": null,\n  \"user\": null\n}");
    EXPECT_TRUE(vyre::testing::owner_alone_may_access(file()));
    EXPECT_EQ(music_client_id(*client), kClientId);
}

// Loading is all or nothing: one duplicate key or wrong type leaves every field empty and sets
// file_unloaded. Unknown keys and a byte-order mark are accepted. Values are checked by type and
// not by content, so the client ID "c" loads although music_set_client_id would refuse it.
TEST_F(Store, FilesLoadOrGiveEmptyCredentials) {
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    } cases[] = {
        {"full", R"({"client_id":"c","token":"ab","user":{"id":"u","name":"n","image":null}})", true},
        {"extra keys", R"({"client_id":"c","x":1,"user":{"id":"u","name":"n","y":[1]},"token":null})", true},
        {"nulls", R"({"client_id":null,"token":null,"user":null})", true},
        {"empty object", "{}", true},
        {"CRLF and BOM-free padding", "\r\n{\r\n  \"client_id\": \"c\"\r\n}\r\n", true},
        {"duplicate key", R"({"client_id":"c","client_id":"d"})", false},
        {"duplicate in user", R"({"user":{"id":"u","name":"n","name":"m"}})", false},
        {"trailing comma", R"({"client_id":"c",})", false},
        {"user without name", R"({"user":{"id":"u"}})", false},
        {"image of wrong type", R"({"user":{"id":"u","name":"n","image":3}})", false},
        {"token a number", R"({"token":5})", false},
        {"an array", "[]", false},
        {"text after the value", R"({} x)", false},
        {"a byte-order mark (an editor's)", "\xEF\xBB\xBF{\"client_id\":\"c\"}", true},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto dir = vyre::testing::make_temp_dir("load");
        write_text(dir / "spotify.json", c.text);
        auto loaded = load_music_client(dir);
        const bool has_any = loaded->stored.client_id || loaded->stored.token || loaded->stored.user;
        EXPECT_EQ(loaded->file_unloaded, !c.loads) << c.what;
        if (!c.loads) {
            EXPECT_FALSE(has_any) << c.what;
        }
        EXPECT_EQ(read_text(dir / "spotify.json"), c.text) << "loading never writes";
    }
    auto dir = vyre::testing::make_temp_dir("full");
    write_text(dir / "spotify.json", cases[0].text);
    auto c = load_music_client(dir);
    EXPECT_EQ(c->stored, (Stored{"c", "ab", SpotifyUser{"u", "n", std::nullopt}}));
    // A missing file is a normal first start and leaves file_unloaded false, unlike an empty file.
    EXPECT_FALSE(load_music_client(vyre::testing::make_temp_dir("none"))->file_unloaded);
}

TEST_F(Store, ADamagedFileIsSetAsideBeforeTheNextSave) {
    auto dir = vyre::testing::make_temp_dir("damaged");
    write_text(dir / "spotify.json", "{\"client_id\": \"c\",}");
    auto c = load_music_client(dir);
    ASSERT_TRUE(music_set_client_id(*c, kClientId));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(vyre::testing::path_text(e.path().filename()));
    ASSERT_EQ(names.size(), 2u);
    bool found = false;
    for (const auto& n : names)
        if (n.starts_with("spotify.json.damaged-")) {
            found = true;
            EXPECT_EQ(read_text(dir / n), "{\"client_id\": \"c\",}");
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(parse_stored(read_text(dir / "spotify.json")));
}

// The folder makes the write fail, yet the call reports success and the new ID holds in memory.
TEST_F(Store, AFailedWriteIsDroppedAndMemoryStaysRight) {
    auto dir = vyre::testing::make_temp_dir("blocked");
    fs::create_directories(dir / "spotify.json"); // a folder where the file belongs
    auto c = load_music_client(dir);
    EXPECT_TRUE(music_set_client_id(*c, kClientId));
    EXPECT_EQ(music_client_id(*c), kClientId);
}

TEST_F(Store, TheRefreshTokenIsSealedAsLowerCaseHex) {
    auto sealed = protect_refresh_token("AQ-refresh_token.ü");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size() % 2, 0u);
    EXPECT_EQ(sealed->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(unprotect_refresh_token(*sealed), "AQ-refresh_token.ü");
    std::string upper = *sealed;
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(unprotect_refresh_token(upper), "AQ-refresh_token.ü") << "either letter case reads";
    // Cutting one digit leaves an odd length. Putting g in its place makes the length even again,
    // so the next line tests the check for hex digits.
    EXPECT_FALSE(unprotect_refresh_token(sealed->substr(1)));
    EXPECT_FALSE(unprotect_refresh_token("g" + sealed->substr(1)));
    EXPECT_FALSE(unprotect_refresh_token(""));

    auto key = music_user_key().file;
    EXPECT_EQ(key, vyre::testing::current_home().localappdata() / "com.vyre.ridiradaduvode" / "music.key");
#ifdef _WIN32
    // Windows seals the token with the user's own data protection: there is no key file.
    EXPECT_FALSE(fs::exists(key));
#else
    // The key opens the sealed tokens, so its file needs the same owner-only access as the
    // credentials. It exists by now because protect_refresh_token makes one when there is none.
    EXPECT_TRUE(vyre::testing::owner_alone_may_access(key));
    EXPECT_EQ(fs::file_size(key), 32u);
#endif
}
