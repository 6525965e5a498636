/*
 * Tests the reading of VDF text at three levels: splitting one line into quoted tokens, parsing
 * nested blocks into a tree, and taking Steam's folder and active user from registry.vdf in the
 * home folder. The line splitter keeps escapes as written, while the tree parser resolves them.
 * Damaged text is expected to yield what came before the damage.
 */
#include "vyre/platform/steam.hpp"
#include "vyre/platform/vdf.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace vyre::platform;
using vyre::testing::current_home;
using vyre::testing::write_text;

// Only closed quoted strings are tokens: bare words are skipped and an unclosed string is dropped.
// An escaped quote does not close a string, and its backslash stays in the token.
TEST(VdfLineTokens, Cases) {
    struct Case {
        const char* line;
        std::vector<std::string> want;
    } cases[] = {
        {R"(		"path"		"D:\\Games\\Steam")", {"path", R"(D:\\Games\\Steam)"}},
        {R"("a" "b" "c")", {"a", "b", "c"}},
        {R"(x "a" y "b")", {"a", "b"}},
        {R"("say \"hi\"" "x")", {R"(say \"hi\")", "x"}},
        {R"("open)", {}},
        {R"("a" "open)", {"a"}},
        {R"("" "")", {"", ""}},
        {R"("ends with backslash\)", {}},
        {"{", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vdf_line_tokens(c.line), c.want) << c.line;
}

TEST(ParseVdf, NestedKeysIgnoringCase) {
    VdfNode root = parse_vdf(R"("Registry"
{
	"HKCU"
	{
		// a comment
		"Software" { "Valve" { "Steam"
		{
			"SteamPath"		"/home/p/.local/share/Steam"
			"Quoted"		"a \"b\" c\\d"
			bare word
			"ActiveProcess"
			{
				"pid"		"1234"
				"ActiveUser"		"42"
			}
		} } }
	}
}
)");
    // find() goes down one level per key and ignores case. The tree also accepts bare words, so
    // "bare word" becomes the key "bare" with the text "word".
    const VdfNode* steam = root.find({"registry", "hkcu", "SOFTWARE", "valve", "steam"});
    ASSERT_NE(steam, nullptr);
    ASSERT_TRUE(steam->is_block);
    EXPECT_EQ(steam->child("steampath")->text, "/home/p/.local/share/Steam");
    EXPECT_EQ(steam->child("Quoted")->text, R"(a "b" c\d)");
    EXPECT_EQ(steam->child("bare")->text, "word");
    EXPECT_EQ(steam->find({"ActiveProcess", "ACTIVEUSER"})->text, "42");
    EXPECT_EQ(steam->child("missing"), nullptr);
}

// The long runs of a single character check that extreme input still returns, with no "A" in the
// tree; 100000 opening braces would be as many levels of nesting.
TEST(ParseVdf, DamagedTextKeepsWhatCouldBeRead) {
    struct Case {
        std::string text;
        const char* key; // a key under "A" that must be readable, or null when "A" must be absent
    } cases[] = {
        {R"("A" { "k" "v" )", "k"},            // missing closing brace
        {R"("A" { "k" "v" } } "B" { })", "k"}, // stray brace ends the reading
        {R"("A" { "k" "v" "open)", "k"},       // token open at the end
        {R"("A" { "k" "v" "lonely" })", "k"},  // key without a value
        {std::string(100000, '{'), nullptr},
        {std::string(100000, '}'), nullptr},
        {std::string(50000, '"'), nullptr},
    };
    for (const auto& c : cases) {
        VdfNode root = parse_vdf(c.text);
        const VdfNode* a = root.child("A");
        if (c.key == nullptr) {
            EXPECT_EQ(a, nullptr);
            continue;
        }
        ASSERT_NE(a, nullptr) << c.text;
        ASSERT_NE(a->child(c.key), nullptr) << c.text;
    }
    // The second closing brace has no block left to end, so reading stops there and the
    // well-formed "B" after it is not reached.
    EXPECT_EQ(parse_vdf(R"("A" { "k" "v" } } "B" { })").child("B"), nullptr);
}

TEST(SteamRegistry, ValuesFromRegistryVdfAndFolderFallbacks) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps these values in the registry, not in registry.vdf and the home "
                    "folder (SteamRegistry.ValuesAsSteamWritesThem)";
#endif
    const fs::path home = current_home().home();
    EXPECT_EQ(steam_path_value(), std::nullopt);
    EXPECT_EQ(steam_active_user_value(), std::nullopt);

    fs::create_directories(home / ".local/share/Steam");
    EXPECT_EQ(steam_path_value(), (home / ".local/share/Steam").string());
    // With both folders present, .steam/steam wins over .local/share/Steam.
    fs::create_directories(home / ".steam/steam");
    EXPECT_EQ(steam_path_value(), (home / ".steam/steam").string());

    // The user must be a whole decimal number that fits 32 bits. 4294967296 is one past the
    // largest and gives no value instead of wrapping to 0, and "12x" is not read as 12. "0" is a
    // value of its own, distinct from none.
    struct Case {
        const char* active_user;
        std::optional<std::uint32_t> want;
    } cases[] = {{"0", 0u},
                 {"123456789", 123456789u},
                 {"", std::nullopt},
                 {"12x", std::nullopt},
                 {"4294967296", std::nullopt},
                 {"-1", std::nullopt}};
    for (const auto& c : cases) {
        write_text(home / ".steam/registry.vdf",
                   std::string(
                       "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"valve\"\n\t\t\t{\n"
                       "\t\t\t\t\"steam\"\n\t\t\t\t{\n\t\t\t\t\t\"SteamPath\"\t\t\"/opt/steam\"\n"
                       "\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"ActiveUser\"\t\t\"") +
                       c.active_user + "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
        // The path in the file beats both folders made above, although the test never creates
        // /opt/steam. Each round rewrites the file, so a value remembered from an earlier call
        // would fail here.
        EXPECT_EQ(steam_path_value(), "/opt/steam");
        EXPECT_EQ(steam_active_user_value(), c.want) << c.active_user;
    }
}
