/*
 * Checks the way from Steam's own files to a usable game folder: library folders are read from two
 * VDF files, the game folder below them is validated, and the paths of executables, ini files and
 * documents follow from it. The tests build small folder trees in temporary places and register a
 * Steam folder through fake_steam, which has to run before the lookups meant to see it. Several
 * tests change the tree or the environment step by step, so their statements depend on order. The
 * last ones cover process lookup, error texts, JSON tags and UTF-16 conversion.
 */
#include "ac/core/root.hpp"
#include "ac/core/steam.hpp"
#include "ac/core/tags.hpp"
#include "ac/core/text.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ac::core;
using vyre::testing::current_home;
using vyre::testing::make_temp_dir;
using vyre::testing::path_text;
using vyre::testing::write_text;

namespace {
// Points the Steam client's values of the test at `steam` (with a logged-in user when given).
void fake_steam(const fs::path& steam, const char* active_user = nullptr) {
    // A null user registers Steam without an active user, which is the "(missing)" row of the
    // login test.
    vyre::testing::fake_steam_registry(steam, active_user);
}

// A folder that passes validation.
void make_game(const fs::path& root, bool pro = false) {
    // Two folders and one executable are the least that validate_game_root accepts. Either
    // executable name will do, and its content does not matter: the validation test passes with
    // "x".
    fs::create_directories(root / "apps");
    fs::create_directories(root / "content" / "cars");
    write_text(root / (pro ? "acs_pro.exe" : "acs.exe"), "MZ");
}

// Turns paths into strings so that expected lists compare character by character. fs::path
// equality works on path elements and would pass over a doubled separator.
std::vector<std::string> texts(const std::vector<fs::path>& v) {
    std::vector<std::string> out;
    for (const auto& p : v)
        out.push_back(vyre::testing::path_text(p));
    return out;
}
} // namespace

// The expected order is the library with 244210 inside its apps block, then the others as the file
// lists them, then the folders from config.vdf, and the Steam folder itself last. A folder met
// twice keeps its first place.
TEST(SteamLibraries, OrderFromTheLibraryFiles) {
    const fs::path steam = make_temp_dir("Steam");
    fake_steam(steam);
    // D and F carry 244210 beside the apps block, which does not count; E has it inside and moves
    // to the front, although its keys are spelled Path and APPS. Doubled backslashes are escapes
    // and come out single. /LIB/e is /lib/E in other letters, so it adds no entry.
    write_text(steam / "steamapps" / "libraryfolders.vdf", R"("libraryfolders"
{
	"0"
	{
		"path"		"/lib/D"
		"apps"
		{
			"228980"		"1"
		}
		"tools" { }
		"244210"		"5"
	}
	"1"
	{
		"Path"		"/lib/E"
		"label"		""
		"APPS"
		{
			"244210"		"123456"
		}
	}
	"2"
	{
		"path"		"/lib/F"
		"apps"
		{
		}
		"244210"		"1"
	}
	"3"
	{
		"path"		"C:\\Program Files (x86)\\Steam"
	}
	"4"
	{
		"path"		"/LIB/e"
	}
}
)");
    // For these keys letter case counts: baseinstallfolder_2 is passed over, so /lib/H is absent
    // from the result, while BaseInstallFolder_ without a number is taken and gives /lib/I. The
    // third folder repeats the one from library "3" in other letters and is dropped. The carriage
    // return after the first entry must not end up in /lib/G.
    write_text(steam / "config" / "config.vdf",
               "\"InstallConfigStore\"\n{\n"
               "\t\"BaseInstallFolder_1\"\t\t\"/lib/G\"\r\n"
               "\t\"baseinstallfolder_2\"\t\t\"/lib/H\"\n"
               "\t\"BaseInstallFolder_3\"\t\t\"c:\\\\program files (x86)\\\\steam\"\n"
               "\t\"BaseInstallFolder_\"\t\t\"/lib/I\"\n}\n");
    EXPECT_EQ(texts(steam_libraries()),
              (std::vector<std::string>{path_text("/lib/E"), path_text("/lib/D"), path_text("/lib/F"),
                                        "C:\\Program Files (x86)\\Steam", path_text("/lib/G"), path_text("/lib/I"),
                                        path_text(steam)}));
}

TEST(SteamLibraries, WithoutSteamOrItsFiles) {
    // Has to run before fake_steam below: with no Steam registered, both lookups report nothing
    // found instead of failing.
    EXPECT_TRUE(steam_libraries().empty());
    EXPECT_EQ(detect_game_root(), std::nullopt);

    const fs::path steam = make_temp_dir("Steam");
    fake_steam(steam);
    // With neither VDF file present, the Steam folder still counts as a library.
    EXPECT_EQ(texts(steam_libraries()), std::vector<std::string>{vyre::testing::path_text(steam)});
    // Not UTF-8: the file is not used.
    write_text(steam / "steamapps" / "libraryfolders.vdf", "\"path\" \"/lib/\xE9\"\n");
    // Had the file been read, its path entry would stand in front of the Steam folder.
    EXPECT_EQ(texts(steam_libraries()), std::vector<std::string>{vyre::testing::path_text(steam)});
}

TEST(DetectGameRoot, FirstValidCandidateInLibraryOrder) {
    const fs::path steam = make_temp_dir("Steam");
    const fs::path other = make_temp_dir("Other");
    fake_steam(steam);
    // Neither entry names 244210, so the file order stands and Other is tried before Steam. The
    // path lines also work without an enclosing block, and the two trailing slashes on the Steam
    // entry vanish in the canonical result.
    write_text(steam / "steamapps" / "libraryfolders.vdf",
               "\"path\" \"" + vyre::testing::path_text(other) + "\"\n\"path\" \"" + vyre::testing::path_text(steam) + "//\"\n");
    // Only an empty folder in the first library: the game in the Steam folder is found.
    fs::create_directories(other / "steamapps" / "common" / "assettocorsa");
    make_game(steam / "steamapps" / "common" / "assettocorsa");
    EXPECT_EQ(detect_game_root(), fs::canonical(steam / "steamapps" / "common" / "assettocorsa"));
    // The same folder that was skipped while empty now validates, through acs_pro.exe alone, and
    // wins because its library comes first. The lookup therefore has to look at the disk again on
    // this second call.
    make_game(other / "steamapps" / "common" / "assettocorsa", true);
    EXPECT_EQ(detect_game_root(), fs::canonical(other / "steamapps" / "common" / "assettocorsa"));
}

TEST(ValidateGameRoot, ReasonsInOrder) {
    // Folders and files are made below a folder named after the row. A row with neither leaves
    // that folder unmade, which is what "missing" tests; "." makes just the folder itself.
    struct Case {
        const char* name;
        std::vector<const char*> dirs;
        std::vector<const char*> files;
        const char* reason; // null when valid
    } cases[] = {
        {"missing", {}, {}, "folder does not exist"},
        {"acc",
         {"."},
         {"acc.exe", "acs.exe"},
         "this is Assetto Corsa Competizione; only the original Assetto Corsa is supported"},
        {"empty", {"."}, {}, "missing \"apps\" folder"},
        {"apps-file", {"content/cars"}, {"apps", "acs.exe"}, "missing \"apps\" folder"},
        {"no-cars", {"apps", "content"}, {"acs.exe"}, "missing \"content\\cars\" folder"},
        {"no-exe", {"apps", "content/cars"}, {"acs.exe.bak"}, "missing \"acs.exe\""},
        {"exe-is-folder", {"apps", "content/cars", "acs.exe"}, {}, "missing \"acs.exe\""},
        {"only-pro", {"apps", "content/cars"}, {"acs_pro.exe"}, nullptr},
        {"plain", {"apps", "content/cars"}, {"acs.exe"}, nullptr},
        {"windows-case", {"Apps", "Content/Cars"}, {"ACS.EXE"}, nullptr},
    };
    const fs::path base = make_temp_dir();
    for (const auto& c : cases) {
        const fs::path root = base / c.name;
        for (auto d : c.dirs)
            fs::create_directories(root / d);
        for (auto f : c.files)
            write_text(root / f, "x");
        auto r = validate_game_root(root);
        if (c.reason == nullptr) {
            // GoogleTest evaluates the streamed message when the check fails, so error() is not
            // called on a valid result.
            EXPECT_TRUE(r) << c.name << ": " << r.error().text();
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, CoreErrorKind::InvalidRoot);
        EXPECT_EQ(r.error().text(), std::string("Assetto Corsa folder is invalid: ") + c.reason) << c.name;
    }
    // A link to a game folder is followed.
    if (!vyre::testing::kMakesLinks) return;
    // Stays at the end, since the return above leaves the whole test where links cannot be made.
    // It reuses the valid folder of the "plain" row.
    fs::create_directory_symlink(base / "plain", base / "link");
    EXPECT_TRUE(validate_game_root(base / "link"));
}

TEST(GamePaths, ExecutableAndJoins) {
    const fs::path root = make_temp_dir("game");
    // With neither executable on disk the answer is still acs.exe, so a returned path does not
    // prove that the file exists. Once both exist, acs_pro.exe is preferred.
    EXPECT_EQ(game_exe_path(root), root / "acs.exe");
    write_text(root / "acs.exe", "x");
    EXPECT_EQ(game_exe_path(root), root / "acs.exe");
    write_text(root / "acs_pro.exe", "x");
    EXPECT_EQ(game_exe_path(root), root / "acs_pro.exe");

    // Nothing has to exist under these roots: where no entry on disk matches, the names are joined
    // as spelled here.
    const fs::path docs = "/d";
    EXPECT_EQ(race_ini_path(docs), "/d/cfg/race.ini");
    EXPECT_EQ(assists_ini_path(docs), "/d/cfg/assists.ini");
    EXPECT_EQ(race_out_path(docs), "/d/out/race_out.json");
    EXPECT_EQ(tracks_dir("/r"), "/r/content/tracks");
    EXPECT_EQ(cars_dir("/r"), "/r/content/cars");
    EXPECT_EQ(csp_manifest_path("/r"), "/r/extension/config/data_manifest.ini");
}

// The version forms patch manifests are found in; the real one wins over the older one.
TEST(GamePaths, PatchVersionFromItsManifest) {
    // SHADERS_PATCH_BUILD must not be taken for SHADERS_PATCH, hence no version in the "build
    // only" row. In "both", the value " 0.2.0 ; x" loses its spaces and its comment and becomes
    // 0.2.0. An empty SHADERS_PATCH counts as absent, so VERSION is asked next.
    struct Case {
        const char* name;
        const char* manifest; // nullptr: no file
        std::optional<std::string> want;
    } cases[] = {
        {"installed form", "[VERSION]\r\nSHADERS_PATCH=0.1.79\r\nSHADERS_PATCH_BUILD=2144\r\n", "0.1.79"},
        {"older form", "[SHADERS_PATCH]\nVERSION=0.2.3\n", "0.2.3"},
        {"both, installed form first", "[SHADERS_PATCH]\nVERSION=0.1.0\n[VERSION]\nSHADERS_PATCH = 0.2.0 ; x\n", "0.2.0"},
        {"empty installed form falls back", "[VERSION]\nSHADERS_PATCH=\n[SHADERS_PATCH]\nVERSION=0.1.5\n", "0.1.5"},
        {"build only", "[VERSION]\nSHADERS_PATCH_BUILD=2651\n", std::nullopt},
        {"no manifest", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps an earlier manifest from answering for the row that has
        // none.
        const fs::path root = make_temp_dir("game");
        if (c.manifest) write_text(root / "extension/config/data_manifest.ini", c.manifest);
        EXPECT_EQ(read_csp_version(root), c.want);
    }
    // Found whatever the letter case of its folders and name.
    const fs::path root = make_temp_dir("game");
    write_text(root / "Extension/Config/Data_Manifest.ini", "[VERSION]\nSHADERS_PATCH=0.1.79\n");
    using vyre::testing::path_key;
    EXPECT_EQ(path_key(csp_manifest_path(root)), path_key(root / "Extension/Config/Data_Manifest.ini"));
    EXPECT_EQ(read_csp_version(root), "0.1.79");
    // Writing the file creates Content/Cars on the way, and cars_dir must then return that
    // spelling.
    write_text(root / "Content/Cars/x/ui/ui_car.json", "{}");
    EXPECT_EQ(path_key(cars_dir(root)), path_key(root / "Content/Cars"));
}

TEST(NormalizeRoot, CanonicalOrUnchanged) {
    const fs::path base = make_temp_dir("norm");
    fs::create_directories(base / "a" / "b");
    // The dots are resolved and the result is the real folder a/b.
    EXPECT_EQ(normalize_root(base / "a" / "." / "b" / ".." / "b"), fs::canonical(base / "a" / "b"));
#ifdef _WIN32
    // Windows takes ".." off by the names alone, before looking at the folder.
    EXPECT_EQ(normalize_root(base / "missing" / ".."), fs::canonical(base));
#else
    // The folder does not exist, so no canonical form can be had, and the path comes back with its
    // ".." still in place.
    EXPECT_EQ(normalize_root(base / "missing" / ".."), base / "missing" / "..");
#endif
    if (!vyre::testing::kMakesLinks) return;
    fs::create_directory_symlink(base / "a", base / "l");
    // The link l is replaced by its target a, so two ways to the same folder give one root.
    EXPECT_EQ(normalize_root(base / "l" / "b"), fs::canonical(base / "a" / "b"));
}

TEST(DocumentsDir, ProtonPrefixOfTheGameLibraryElseDocuments) {
#ifdef _WIN32
    // Windows: the Documents known folder, whatever the Steam libraries hold and whatever HOME says.
    const auto documents = vyre::platform::documents_dir();
    // Asserted because the optional is dereferenced on the next line.
    ASSERT_TRUE(documents);
    EXPECT_EQ(ac_documents_dir(), *documents / "Assetto Corsa");
    const fs::path library = make_temp_dir("Steam");
    fake_steam(library);
    fs::create_directories(library / "steamapps" / "compatdata" / "244210" / "pfx" / "drive_c" / "users" /
                           "steamuser" / "Documents");
    vyre::testing::unset_env("HOME");
    EXPECT_EQ(ac_documents_dir(), *documents / "Assetto Corsa");
    return;
#endif
    // Without Steam the home folder's Documents is used. The steps below add Steam and then the
    // prefix folder, one at a time, to show which one changes the answer.
    EXPECT_EQ(ac_documents_dir(), current_home().home() / "Documents" / "Assetto Corsa");

    const fs::path steam = make_temp_dir("Steam");
    fake_steam(steam);
    // A registered Steam library alone changes nothing; the prefix folder has to exist.
    EXPECT_EQ(ac_documents_dir(), current_home().home() / "Documents" / "Assetto Corsa");
    const fs::path prefix_docs = steam / "steamapps" / "compatdata" / "244210" / "pfx" / "drive_c" / "users" /
                                 "steamuser" / "Documents";
    fs::create_directories(prefix_docs);
    EXPECT_EQ(ac_documents_dir(), prefix_docs / "Assetto Corsa");

    // Both variables go, since either could still lead to a documents folder. The error is
    // expected even though the prefix folder made above is still on disk.
    vyre::testing::unset_env("XDG_DOCUMENTS_DIR");
    vyre::testing::unset_env("HOME");
    auto none = ac_documents_dir();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "Documents folder could not be located");
}

TEST(SteamLogin, ActiveUserDecides) {
    EXPECT_FALSE(steam_user_logged_in());
    const fs::path steam = make_temp_dir("Steam");
    struct Case {
        const char* active_user;
        bool want;
    } cases[] = {{"0", false}, {"77", true}, {"junk", false}, {nullptr, false}};
    // The rows share one Steam folder, so each call has to replace the previous user. "junk" after
    // "77" must give false again: text that is not a number is no login, just like 0.
    for (const auto& c : cases) {
        fake_steam(steam, c.active_user);
        EXPECT_EQ(steam_user_logged_in(), c.want) << (c.active_user ? c.active_user : "(missing)");
    }
}

TEST(Processes, RunningByExecutableName) {
    // The test program itself is the one process sure to be running here.
    EXPECT_TRUE(is_process_running(vyre::platform::current_exe_name()));
    EXPECT_FALSE(is_process_running("no-such-program-here.exe"));
    EXPECT_TRUE(find_process_ids("no-such-program-here.exe").empty());
}

TEST(CoreErrorText, Variants) {
    EXPECT_EQ(CoreError::io("/x/y.ini", "boom").text(), "I/O error at /x/y.ini: boom");
    EXPECT_EQ(CoreError::json("/c/ui_car.json", "bad").text(), "invalid JSON in /c/ui_car.json: bad");
    // fmt_core_error gives the same kind of text as the text() member.
    EXPECT_EQ(fmt_core_error(CoreError::invalid_root("r")), "Assetto Corsa folder is invalid: r");
    EXPECT_EQ(CoreError::no_documents().text(), "Documents folder could not be located");
}

TEST(JsonTags, StringsTrimmedOthersDropped) {
    // Trimming comes before the empty check, so "  " is dropped like "". The number and the null
    // go too, while the second "drift" stays: duplicates are kept in their order.
    EXPECT_EQ(json_tags(json::parse(R"({"tags": [" drift ", "", 5, "street", "drift", null, "  "]})")),
              (std::vector<std::string>{"drift", "street", "drift"}));
    // A tags value that is no array, a document that is no object and a missing key each give an
    // empty list, not an exception.
    EXPECT_TRUE(json_tags(json::parse(R"({"tags": "drift"})")).empty());
    EXPECT_TRUE(json_tags(json::parse(R"(["drift"])")).empty());
    EXPECT_TRUE(json_tags(json::parse(R"({})")).empty());
}

TEST(ToWideNul, Utf16WithTerminator) {
    // The length is passed because a constructor taking just the pointer would stop at the NUL
    // under test. Here it is 14 characters plus the terminator, 15.
    EXPECT_EQ(to_wide_nul("Software\\Valve"), std::u16string(u"Software\\Valve\0", 15));
    // The first character takes one UTF-16 unit and the emoji a surrogate pair, so 1 + 2 + 1 for
    // the terminator is 4.
    EXPECT_EQ(to_wide_nul("\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"\u00E9\U0001F600\0", 4));
    // The invalid byte becomes one replacement character instead of failing the conversion.
    EXPECT_EQ(to_wide_nul("a\xFF"), std::u16string(u"a\uFFFD\0", 3));
}
