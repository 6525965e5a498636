/*
 * Tests the checks made before a game start, along with the helpers behind them: PE header
 * reading, choice of the system folder, judging of signature output and the words for fixes. Most
 * report tests build a Machine, a temporary folder tree where all is well, break one thing in it,
 * pass its probe to run_system_checks and pick one item by id. The last test uses the default
 * probe instead, with a fake Steam registry and a running process, and its steps build on each
 * other in order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>


#include "ac/core/json.hpp"
#include "app/launch/preflight.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/named_process.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace app::launch;
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

namespace {

// A file that starts like a Windows image: "MZ", the PE header offset at 60, the header there.
std::string pe_image(std::uint16_t machine, std::uint32_t header_at = 0x80, std::size_t size = 0x100) {
    // The size must be at least 64, since the offset field at 60 to 63 is written without a check.
    std::string b(size, '\0');
    b[0] = 'M', b[1] = 'Z';
    // Little-endian, lowest byte first: 0x1000 becomes 00 10 00 00.
    for (int i = 0; i < 4; ++i) b[60 + i] = static_cast<char>((header_at >> (8 * i)) & 0xff);
    // The header needs six bytes, four of signature and two of machine type. 0x1000 + 6 fits a
    // size of 0x1006 exactly; 0xFC + 6 = 0x102 is past 0x100, so nothing is written and the bytes
    // there stay zero.
    if (header_at + 6 <= size) {
        // The length is given because the literal holds zero bytes; without it the string would
        // end after "PE".
        b.replace(header_at, 4, std::string("PE\0\0", 4));
        b[header_at + 4] = static_cast<char>(machine & 0xff);
        b[header_at + 5] = static_cast<char>(machine >> 8);
    }
    return b;
}

// The first two belong to the vc2013 item and the third to vc2010. Messages name missing libraries
// in this order.
const char* kAllDlls[] = {"msvcr120.dll", "msvcp120.dll", "msvcr100.dll", "d3dx11_43.dll", "d3dcompiler_43.dll",
                          "xinput1_3.dll"};

// A machine where everything is fine; tests then break one thing.
struct Machine {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in order of declaration.
    fs::path root = make_temp_dir("m");
    fs::path game = root / "game";
    fs::path sys = root / "windows" / "system32";
    fs::path lib1 = root / "lib one";
    fs::path lib2 = root / "lib two";
    bool steam_installed = true, running = true, logged_in = true;

    // The executable is a single letter, which is enough for the game item, while the libraries
    // need a real x64 header to count as present. The second library gets no folders here.
    Machine() {
        write_text(game / "acs.exe", "x");
        for (auto* dll : kAllDlls) write_text(sys / dll, pe_image(0x8664));
        fs::create_directories(lib1 / "steamapps");
    }
    // The callbacks hold a pointer to this Machine and read its flags when called, so the Machine
    // must outlive the probe and must not be moved while one is in use.
    SystemProbe probe() {
        SystemProbe p;
        p.steam_path = [this] { return steam_installed ? std::optional<fs::path>(lib1) : std::nullopt; };
        p.steam_libraries = [this] { return std::vector<fs::path>{lib1, lib2}; };
        p.steam_running = [this] { return running; };
        p.steam_logged_in = [this] { return logged_in; };
        // The space and the accented letter take the path through UTF-8 conversion. The fixture
        // never creates this folder, and the documents item is still ok in ReportJsonAllFine.
        p.documents_dir = [this]() -> std::expected<fs::path, std::string> { return root / "Dokumente \u00e9" / "Assetto Corsa"; };
        p.system_dir = [this] { return sys; };
        return p;
    }
    void put_installer(const fs::path& lib, const std::string& rel) {
        write_text(lib / "steamapps/common/Steamworks Shared/_CommonRedist" / rel, "installer bytes");
    }
};

// The result refers into the report, so the report has to live as long as it is used. An unknown
// id throws, which fails the test instead of returning a dangling reference.
const SystemCheck& item(const PreflightReport& r, const std::string& id) {
    for (const auto& c : r.checks)
        if (c.id == id) return c;
    throw std::runtime_error("no item " + id);
}

} // namespace

TEST(Preflight, PeHeaderCheck) {
    struct Case {
        const char* name;
        std::string bytes; // empty with `folder` false: no file at all
        bool folder;
        bool x64;
    };
    // Size 0x1006 is the smallest that holds a header at 0x1000. The wrong signature case changes
    // only the E at 0x81. A missing file and a folder both have to give false, not an exception.
    const Case cases[] = {
        {"x64 image", pe_image(0x8664), false, true},
        {"header far into the file", pe_image(0x8664, 0x1000, 0x1006), false, true},
        {"32-bit image", pe_image(0x014c), false, false},
        {"header beyond the end", pe_image(0x8664, 0x200, 0x100), false, false},
        {"header cut short", pe_image(0x8664, 0xFC, 0x100), false, false},
        {"shorter than the offset field", std::string("MZ\0\0", 4), false, false},
        {"wrong signature", [] { auto b = pe_image(0x8664); b[0x81] = 'X'; return b; }(), false, false},
        {"missing file", "", false, false},
        {"a folder", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = make_temp_dir("pe");
        if (c.folder) fs::create_directory(dir / "x.dll");
        else if (!c.bytes.empty()) write_text(dir / "x.dll", c.bytes);
        EXPECT_EQ(is_x64_pe_image(dir / "x.dll"), c.x64);
    }
}

TEST(Preflight, ReportJsonAllFine) {
    Machine m;
    auto r = run_system_checks(m.game, m.probe());
    // Paths as JSON strings: Windows' backslashes come escaped.
    auto quoted = [](const fs::path& p) { return nlohmann::json(vyre::platform::path_utf8(p)).dump(); };
    // Comparing the dumped text also pins the order of the six items and of the members in each,
    // and that an absent fix is written as null.
    EXPECT_EQ(ac::core::dump_json(preflight_report_to_json(r)),
              R"J({"checks":[{"id":"game","label":"Assetto Corsa","level":"ok","message":)J" + quoted(m.game / "acs.exe") +
                  R"J(,"fix":null},{"id":"documents","label":"Documents folder","level":"ok","message":)J" +
                  quoted(m.root / "Dokumente \u00e9" / "Assetto Corsa") +
                  R"J(,"fix":null},{"id":"vc2013","label":"Visual C++ 2013 (x64)","level":"ok","message":"Installed","fix":null},)J"
                  R"J({"id":"vc2010","label":"Visual C++ 2010 (x64)","level":"ok","message":"Installed","fix":null},)J"
                  R"J({"id":"directx","label":"DirectX (June 2010)","level":"ok","message":"Installed","fix":null},)J"
                  R"J({"id":"steam","label":"Steam","level":"ok","message":"Running and logged in","fix":null}],"can_start":true})J");
}

TEST(Preflight, ItemsTable) {
    struct Case {
        const char* name;
        // May be left empty, for a case that needs no change to the Machine.
        std::function<void(Machine&)> setup;
        bool no_game_folder;
        const char* id;
        CheckLevel level;
        // A function, because the paths in some messages are known only once the case's temporary
        // folder exists.
        std::function<std::string(const Machine&)> message;
        std::optional<Fix> fix;
        bool can_start;
    };
    // In these cases an Error makes can_start false, while Ok and Warn leave it true. A fix is
    // offered only when a library is missing and its installer was found.
    const Case cases[] = {
        {"no game folder", {}, true, "game", CheckLevel::Error,
         [](const Machine&) { return std::string("Assetto Corsa folder is not set or invalid."); }, {}, false},
        {"no executable", [](Machine& m) { fs::remove(m.game / "acs.exe"); }, false, "game", CheckLevel::Error,
         [](const Machine& m) { return (m.game / "acs.exe").string() + " not found."; }, {}, false},
        {"acs_pro.exe preferred", [](Machine& m) { write_text(m.game / "acs_pro.exe", "x"); }, false, "game",
         CheckLevel::Ok, [](const Machine& m) { return (m.game / "acs_pro.exe").string(); }, {}, true},
        {"only msvcp120 missing, installer in the second library",
         [](Machine& m) {
             fs::remove(m.sys / "msvcp120.dll");
             // The first library has no installer, so the search has to go on to the second.
             m.put_installer(m.lib2, "vcredist/2013/vcredist_x64.exe");
         },
         false, "vc2013", CheckLevel::Error,
         [](const Machine&) {
             return std::string("Missing msvcp120.dll. Without it the game exits immediately (0xC000007B).");
         },
         Fix::Vc2013, false},
        {"both vc2013 libraries missing, no installer",
         [](Machine& m) {
             fs::remove(m.sys / "msvcp120.dll");
             // One library is gone and the other has the wrong machine type; both are listed as
             // missing. With no installer the message gains the hint about Steam and the fix stays
             // empty.
             write_text(m.sys / "msvcr120.dll", pe_image(0x014c));
         },
         false, "vc2013", CheckLevel::Error,
         [](const Machine&) {
             return std::string("Missing msvcr120.dll, msvcp120.dll. Without it the game exits immediately "
                                "(0xC000007B). Installer not found; start Assetto Corsa once from Steam to install it.");
         },
         std::nullopt, false},
        {"32-bit msvcr100 counts as missing; installer is a folder in lib one, a file in lib two",
         [](Machine& m) {
             write_text(m.sys / "msvcr100.dll", pe_image(0x014c));
             // The folder carries the installer's name and sits in the library listed first. If it
             // counted as a match or ended the search, the real file in the second library would
             // not be reached.
             fs::create_directories(m.lib1 / "steamapps/common/Steamworks Shared/_CommonRedist/vcredist/2010/vcredist_x64.exe");
             m.put_installer(m.lib2, "vcredist/2010/vcredist_x64.exe");
         },
         false, "vc2010", CheckLevel::Error,
         [](const Machine&) { return std::string("Missing msvcr100.dll. Without it the game crashes while loading Python apps."); },
         Fix::Vc2010, false},
        {"DirectX libraries spelled in upper case are found",
         [](Machine& m) {
             // Where file names are case-sensitive, a lookup by the exact lower-case name would
             // miss this file.
             fs::rename(m.sys / "d3dx11_43.dll", m.sys / "D3DX11_43.DLL");
         },
         false, "directx", CheckLevel::Ok, [](const Machine&) { return std::string("Installed"); }, {}, true},
        {"DirectX missing, installer folder spelled differently",
         [](Machine& m) {
             fs::remove(m.sys / "xinput1_3.dll");
             // Written out instead of using put_installer, because the folder names differ in case
             // from the ones it uses, starting with SteamApps.
             write_text(m.lib2 / "SteamApps/common/steamworks shared/_commonredist/directx/jun2010/dxsetup.exe", "x");
         },
         false, "directx", CheckLevel::Error,
         [](const Machine&) { return std::string("Missing xinput1_3.dll. Without it the game cannot create its renderer."); },
         Fix::DirectX, false},
        {"Steam not installed", [](Machine& m) { m.steam_installed = false; }, false, "steam", CheckLevel::Error,
         [](const Machine&) { return std::string("Steam is not installed."); }, {}, false},
        {"Steam not running", [](Machine& m) { m.running = false; }, false, "steam", CheckLevel::Warn,
         [](const Machine&) { return std::string("Not running; it will be started silently."); }, {}, true},
        {"Steam running, logged out", [](Machine& m) { m.logged_in = false; }, false, "steam", CheckLevel::Warn,
         [](const Machine&) { return std::string("Running, waiting for login."); }, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Machine for each case, so that breakages do not add up.
        Machine m;
        // Calling an empty std::function would throw.
        if (c.setup) c.setup(m);
        auto r = run_system_checks(c.no_game_folder ? std::nullopt : std::optional<fs::path>(m.game), m.probe());
        ASSERT_EQ(r.checks.size(), 6u);
        const auto& it = item(r, c.id);
        EXPECT_EQ(it.level, c.level);
        EXPECT_EQ(it.message, c.message(m));
        EXPECT_EQ(it.fix, c.fix);
        EXPECT_EQ(r.can_start, c.can_start);
    }
}

TEST(Preflight, DocumentsNotLocated) {
    Machine m;
    auto p = m.probe();
    // Only this callback is replaced, so the documents item alone is enough to turn can_start
    // false. The error text becomes the item's message unchanged.
    p.documents_dir = []() -> std::expected<fs::path, std::string> {
        return std::unexpected(std::string("Documents folder could not be located"));
    };
    auto r = run_system_checks(m.game, p);
    EXPECT_EQ(item(r, "documents").level, CheckLevel::Error);
    EXPECT_EQ(item(r, "documents").message, "Documents folder could not be located");
    EXPECT_FALSE(r.can_start);
}

TEST(Preflight, SystemFolderFromWindirOrTheGamePrefix) {
    auto dir = make_temp_dir("sys");
    fs::create_directories(dir / "lib" / "steamapps/compatdata/244210/pfx/drive_c/windows/system32");
    // Windows itself sets WINDIR: it comes back afterwards.
    const auto saved = vyre::platform::env_var("WINDIR");
    vyre::testing::unset_env("WINDIR");
    // The first library does not exist and is passed over; the game's prefix is found in the
    // second.
    EXPECT_EQ(default_system_dir({dir / "none", dir / "lib"}),
              dir / "lib" / "steamapps/compatdata/244210/pfx/drive_c/windows/system32");
    // With neither WINDIR nor a library the fixed Windows path is the fallback.
    EXPECT_EQ(default_system_dir({}), fs::path("C:\\Windows") / "System32");
    fs::create_directories(dir / "win" / "system32");
    // The prefix under lib still exists, so this also shows that WINDIR goes before it.
    vyre::testing::set_env("WINDIR", (dir / "win"));
    // Spelled System32 by Windows; found whatever the folder's own case (Windows' folders ignore it).
    const fs::path found = default_system_dir({dir / "lib"});
    // Compares the folders themselves, since the last part may be spelled either way; the next
    // check holds the parent to its exact spelling.
    EXPECT_TRUE(fs::equivalent(found, dir / "win" / "system32")) << found;
    EXPECT_EQ(found.parent_path(), dir / "win");
    // The checks above are EXPECTs, which carry on after a failure, so a failed one does not skip
    // this restore.
    if (saved) vyre::testing::set_env("WINDIR", *saved);
    else vyre::testing::unset_env("WINDIR");
}

TEST(Preflight, SignatureJudgement) {
    struct Case {
        const char* output;
        bool ok;
    };
    // The status before the bar must be exactly Valid, in that case, with blanks around the output
    // ignored. The subject then needs an O entry of its own equal to Microsoft Corporation: longer
    // names, OU and XO do not match. Quotes around the value are accepted, but a comma inside a
    // quoted CN does not start a new entry, so the last case is refused.
    const Case cases[] = {
        {"Valid|CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US", true},
        {"  Valid|CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond\r\n", true},
        {"Valid|O=Microsoft Corporation", true},
        {"Valid|CN=x, O=\"Microsoft Corporation\"", true},
        {"valid|CN=Microsoft Corporation, O=Microsoft Corporation", false},
        {"NotSigned|", false},
        {"HashMismatch|CN=Microsoft Corporation, O=Microsoft Corporation", false},
        {"Valid CN=Microsoft Corporation, O=Microsoft Corporation", false},
        {"Valid|CN=Microsoft, O=Microsoft", false},
        {"Valid|CN=Evil, O=Microsoft Corporation Evil Ltd", false},
        {"Valid|CN=Evil, XO=Microsoft Corporation", false},
        {"Valid|CN=Evil, OU=Microsoft Corporation", false},
        {"Valid|CN=\"Evil, O=Microsoft Corporation\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(is_valid_microsoft_signature(c.output), c.ok);
    }
}

TEST(Preflight, WordsOfTheFixes) {
    EXPECT_EQ(fix_from_word("direct_x"), Fix::DirectX);
    EXPECT_EQ(fix_from_word("vc2010"), Fix::Vc2010);
    EXPECT_EQ(fix_from_word("vc2013"), Fix::Vc2013);
    // This is the id of the check, not the word for its fix. Matching is exact, so upper case
    // finds nothing either.
    EXPECT_EQ(fix_from_word("directx"), std::nullopt);
    EXPECT_EQ(fix_from_word("VC2010"), std::nullopt);
}

namespace {

void fake_registry(const fs::path& steam, const char* active_user) { vyre::testing::fake_steam_registry(steam, active_user); }

// A process whose executable is named like Steam's, for as long as the object lives.
struct FakeSteamProcess {
#ifdef _WIN32
    static constexpr const char* kName = "steam.exe";
#else
    static constexpr const char* kName = "steam";
#endif
    // Started by its initialiser, before the constructor body runs, so the pid is there to wait
    // on.
    vyre::testing::NamedProcess process{make_temp_dir("bin"), kName};
    FakeSteamProcess() {
        // Until the system lists it under the new name.
        EXPECT_TRUE(vyre::testing::eventually([&] { return vyre::platform::process_has_exe_name(process.pid(), kName); }));
    }
};

} // namespace

TEST(Preflight, SteamItemFromTheRegistryFileAndTheProcessList) {
    auto steam = make_temp_dir("Steam");
    // Returns a copy: the lambda's auto return type drops the reference, and the copy is made
    // before the temporary report is destroyed.
    auto steam_item = [](const SystemProbe& p) { return item(run_system_checks(std::nullopt, p), "steam"); };

    // Not installed: no registry file and none of Steam's folders in the home.
    auto s = steam_item(default_system_probe());
    EXPECT_EQ(s.level, CheckLevel::Error);
    EXPECT_EQ(s.message, "Steam is not installed.");

    // Installed, not running. Other test programs on this machine may run a "steam" of their own,
    // so the process list is the one thing taken from the test here.
    fake_registry(steam, "0");
    auto not_running = default_system_probe();
    not_running.steam_running = [] { return false; };
    s = steam_item(not_running);
    EXPECT_EQ(s.level, CheckLevel::Warn);
    EXPECT_EQ(s.message, "Not running; it will be started silently.");

    // Lives to the end of the test, so both checks below see Steam running and differ only in the
    // registry's active user.
    FakeSteamProcess process;
    s = steam_item(default_system_probe());
    EXPECT_EQ(s.level, CheckLevel::Warn);
    EXPECT_EQ(s.message, "Running, waiting for login.");

    // A non-zero active user is enough to turn the waiting state into logged in.
    fake_registry(steam, "12345678");
    s = steam_item(default_system_probe());
    EXPECT_EQ(s.level, CheckLevel::Ok);
    EXPECT_EQ(s.message, "Running and logged in");
}
