/*
 * Checks the files the launcher puts into the game's folder for its music app, and the saved
 * playlist choices. The app is installed into temporary game folders and compared byte for byte
 * with the built-in manifest, script and icon. The bridge file, which holds a port and a token,
 * goes into that same folder and depends on the app being installed first. The playlist tests
 * cover reading a file, writing it in a fixed form and decoding a single entry.
 */
#include <ac/music/music_app.hpp>
#include <ac/music/prefs.hpp>

#include "music_fixture.hpp"

using namespace ac::music;
using vyre::testing::read_text;
using vyre::testing::write_text;
namespace fs = std::filesystem;

TEST(MusicApp, TheBuiltInFiles) {
    EXPECT_EQ(music_app_manifest(),
              "[ABOUT]\nNAME = Vyre Music\nAUTHOR = Vyre Ridirad Aduvode\nVERSION = 1.0\nDESCRIPTION = Your Spotify in "
              "the game: see what's playing, switch playlists and skip songs, also from your wheel buttons. Needs Vyre "
              "Ridirad Aduvode running with Spotify connected.\n\n[CORE]\n; Loaded with the game so wheel buttons work "
              "while the window is closed.\nLAZY = NONE\n\n[WINDOW_...]\nID = main\nNAME = Vyre Music\nICON = "
              "icon.png\nFUNCTION_MAIN = windowMain\nFUNCTION_SETTINGS = windowSettings\nFLAGS = SETTINGS\nMIN_SIZE = "
              "420, 230\nSIZE = 520, 520\n");
    auto png = music_app_icon();
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4),
    // 33 together. Stopping here on a shorter icon keeps the reads below, up to byte 25, inside
    // the data.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // PNG stores its numbers with the highest byte first. Each char goes through uint8_t because
    // char may be signed, and a byte such as 0x89 would otherwise fill the upper bits with ones.
    // The bytes 00 00 00 40 give 64.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 64u);
    EXPECT_EQ(be32(20), 64u);
    EXPECT_EQ(png[24], 8) << "8 bits per channel";
    EXPECT_EQ(png[25], 6) << "RGBA";
    EXPECT_NE(music_app_script().find("function windowMain"), std::string_view::npos);
}

TEST(MusicApp, InstallWritesOnlyWhatDiffers) {
    auto game = vyre::testing::make_temp_dir("game");
    auto dir = music_app_dir(game);
    EXPECT_EQ(dir, game / "apps" / "lua" / "vyre_music");
    ASSERT_TRUE(install_music_app(game));
    EXPECT_EQ(read_text(dir / "manifest.ini"), music_app_manifest());
    EXPECT_EQ(read_text(dir / "vyre_music.lua"), music_app_script());
    EXPECT_EQ(read_text(dir / "icon.png"), music_app_icon());

    // Whole seconds: every file system keeps them exactly (Windows counts in 100 ns steps).
    const auto old = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(2));
    // All three files are dated two hours back, so that a file written again shows up by its newer
    // time.
    for (const char* f : {"manifest.ini", "vyre_music.lua", "icon.png"}) fs::last_write_time(dir / f, old);
    // Edited after the dating, so only this file differs in content when the second install runs.
    write_text(dir / "manifest.ini", "[ABOUT]\r\nNAME = Edited\r\n");
    ASSERT_TRUE(install_music_app(game));
    EXPECT_EQ(read_text(dir / "manifest.ini"), music_app_manifest()) << "an edited file is written back";
    EXPECT_EQ(fs::last_write_time(dir / "vyre_music.lua"), old) << "an unchanged file is not rewritten";
    EXPECT_EQ(fs::last_write_time(dir / "icon.png"), old);

    auto blocked = vyre::testing::make_temp_dir("blocked");
    // With a file named "lua" in the way, the app's folder can't be created below it, and the
    // install has to report that.
    write_text(blocked / "apps" / "lua", "a file where the folder belongs");
    EXPECT_FALSE(install_music_app(blocked));
}

TEST(MusicApp, TheBridgeFileIsWrittenOnlyIntoAnExistingAppFolder) {
    auto game = vyre::testing::make_temp_dir("game");
    // Without an installed app there is nothing to tell the address to: the call succeeds and
    // writes nothing.
    ASSERT_TRUE(write_bridge_file(game, BridgeAddress{43716, "tok"}));
    EXPECT_FALSE(fs::exists(game / "apps")) << "no folder is made";
    // The app's path exists here but is not a folder. That counts as not installed as well, and
    // the file is left alone.
    write_text(game / "apps" / "lua" / "vyre_music", "a file");
    ASSERT_TRUE(write_bridge_file(game, std::nullopt));
    EXPECT_TRUE(fs::is_regular_file(game / "apps" / "lua" / "vyre_music"));

    auto other = vyre::testing::make_temp_dir("game2");
    ASSERT_TRUE(install_music_app(other));
    ASSERT_TRUE(write_bridge_file(other, BridgeAddress{43717, "abc"}));
    EXPECT_EQ(read_text(music_app_dir(other) / "bridge.json"), R"({"port":43717,"token":"abc"})");
    // Without an address the file is not removed but overwritten with port 0 and an empty token,
    // so the old address doesn't stay behind.
    ASSERT_TRUE(write_bridge_file(other, std::nullopt));
    EXPECT_EQ(read_text(music_app_dir(other) / "bridge.json"), R"({"port":0,"token":""})");
}

// Reading is lenient about what is absent and strict about what is wrong. Unknown keys, a missing
// section and a missing image are fine, but one entry of the wrong shape rejects the whole file.
TEST(PlaylistPrefs, ReadingWritingAndDecoding) {
    struct Case {
        const char* what;
        std::string text;
        bool loads;
    } cases[] = {
        {"full", R"({"car":{"b":{"uri":"u","name":"n","image":null},"a":{"uri":"v","name":"m"}},"track":{}})", true},
        {"extra keys, missing track", R"({"car":{},"x":1})", true},
        {"empty", "{}", true},
        {"entry without name", R"({"car":{"a":{"uri":"u"}}})", false},
        {"image a number", R"({"car":{"a":{"uri":"u","name":"n","image":1}}})", false},
        {"car a list", R"({"car":[]})", false},
        {"text after", "{} {}", false},
        {"not json", "car=1", false},
    };
    for (const auto& c : cases) {
        auto dir = vyre::testing::make_temp_dir("prefs");
        write_text(dir / "music.json", c.text);
        auto loaded = load_music_prefs_file(dir / "music.json");
        EXPECT_EQ(loaded.unloaded, !c.loads) << c.what;
        if (!c.loads) {
            // A rejected file gives empty preferences and not the part that could be read.
            EXPECT_EQ(loaded.prefs, MusicPrefs{}) << c.what;
        }
    }
    // Uses the first row, which therefore has to stay the one with both entries. Its keys come in
    // as b, a and go out as a, b, and the image missing from "a" is written as null.
    auto full = parse_music_prefs(cases[0].text);
    ASSERT_TRUE(full);
    EXPECT_EQ(serialize_music_prefs(*full),
              "{\n  \"car\": {\n    \"a\": {\n      \"uri\": \"v\",\n      \"name\": \"m\",\n      \"image\": null\n    },\n"
              "    \"b\": {\n      \"uri\": \"u\",\n      \"name\": \"n\",\n      \"image\": null\n    }\n  },\n  \"track\": {}\n}");
    // A file that doesn't exist is a normal first start and is not reported as unloaded.
    EXPECT_FALSE(load_music_prefs_file(vyre::testing::make_temp_dir("none") / "music.json").unloaded);

    // An entry may be an object or a list of its three values in order. An object may leave out
    // the image, but a list has to be complete.
    struct Decode {
        const char* json;
        std::string error;
    } decodes[] = {
        {R"({"uri":"u","name":"n"})", ""},
        {R"({"uri":"u","name":"n","image":null})", ""},
        {R"(["u","n","i"])", ""},
        {R"({"name":"n"})", "missing field `uri`"},
        {R"({"uri":"u"})", "missing field `name`"},
        {R"({"uri":5,"name":"n"})", "invalid type: integer `5`, expected a string"},
        {R"(["u"])", "invalid length 1, expected struct PlaylistRef with 3 elements"},
    };
    for (const auto& d : decodes) {
        auto r = decode_playlist_ref(Json::parse(d.json));
        // Success is turned into an empty string, so a single comparison covers both outcomes.
        EXPECT_EQ(r ? std::string() : r.error(), d.error) << d.json;
    }
}
