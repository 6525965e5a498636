/*
 * Decides whether the game can start on this machine and installs missing runtime libraries from
 * the copies Steam keeps. The checks ask the system through a SystemProbe, so the same logic runs
 * on whatever answers the probe gives, and they yield a report whose can_start drive.cpp obeys. An
 * installation goes through a FixRunner: the installer is found in a Steam library, copied to a
 * private folder, its signature is judged, it is run elevated, and the checks are then repeated.
 * One process-wide flag keeps two installations from overlapping.
 */
#include "app/launch/preflight.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>

#include "ac/core/json.hpp"
#include "ac/core/root.hpp"
#include "ac/core/steam.hpp"
#include "launch_internal.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/platform/spawn.hpp"
#include "vyre/platform/tempdir.hpp"
#include "vyre/platform/trust.hpp"
#include "vyre/platform/text.hpp"

namespace app::launch {
namespace fs = std::filesystem;

// A value outside the enum reads as "error", so an unknown level is never shown as passing.
std::string_view check_level_word(CheckLevel level) {
    switch (level) {
    case CheckLevel::Ok: return "ok";
    case CheckLevel::Warn: return "warn";
    case CheckLevel::Error: return "error";
    }
    return "error";
}

std::string_view fix_word(Fix fix) {
    switch (fix) {
    case Fix::Vc2010: return "vc2010";
    case Fix::Vc2013: return "vc2013";
    case Fix::DirectX: return "direct_x";
    }
    return "";
}

// Searches by comparing with fix_word, so each word is spelled in one place only. A new Fix has to
// be added to this list too, or its word will not be recognised. The match is case-sensitive, and
// an unknown word gives nullopt.
std::optional<Fix> fix_from_word(std::string_view word) {
    for (Fix f : {Fix::Vc2010, Fix::Vc2013, Fix::DirectX})
        if (fix_word(f) == word) return f;
    return std::nullopt;
}

// The ordered JSON type keeps the keys in the order they are set here.
nlohmann::ordered_json preflight_report_to_json(const PreflightReport& report) {
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const auto& c : report.checks) {
        nlohmann::ordered_json j;
        j["id"] = c.id;
        j["label"] = c.label;
        j["level"] = check_level_word(c.level);
        j["message"] = c.message;
        // The key is present in each entry and is null when there is nothing to install, so a
        // reader need not test for its absence.
        j["fix"] = c.fix ? nlohmann::ordered_json(fix_word(*c.fix)) : nlohmann::ordered_json(nullptr);
        checks.push_back(std::move(j));
    }
    nlohmann::ordered_json out;
    out["checks"] = std::move(checks);
    out["can_start"] = report.can_start;
    return out;
}

// Walks name part by part and prefers an exact match, then one that differs only in ASCII case.
// With "SteamApps" on disk, "steamapps/common" below /lib becomes /lib/SteamApps/common. A part
// that is not found is appended as written, so the result may not exist and callers have to test
// it.
fs::path find_path_ci(const fs::path& dir, std::string_view name) {
    fs::path cur = dir;
    fs::path rel(std::string{name});
    for (const auto& part : rel) {
        fs::path exact = cur / part;
        std::error_code ec;
        if (fs::exists(exact, ec)) {
            cur = exact;
            continue;
        }
        fs::path found;
        // The error code forms keep a missing or unreadable folder from throwing: the scan simply
        // ends without a match. Once one part is missing, the parts after it are appended
        // unchanged.
        for (fs::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec)) {
            if (vyre::platform::ascii_iequals(vyre::platform::path_utf8(it->path().filename()), vyre::platform::path_utf8(part))) {
                found = it->path();
                break;
            }
        }
        cur = found.empty() ? exact : found;
    }
    return cur;
}

// Reads just the headers and does not load the file. A file that is missing, too short or not a PE
// image gives false.
bool is_x64_pe_image(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    unsigned char off[4];
    // In a PE file the four bytes at offset 60 hold the position of the PE header.
    if (!in.seekg(60) || !in.read(reinterpret_cast<char*>(off), 4)) return false;
    // Little-endian: the bytes F8 00 00 00 give 0xF8, so the header is read at 248. The top byte
    // is widened to unsigned first, because 0x80 or more shifted by 24 would run into the sign bit
    // of an int.
    const std::uint32_t pe = off[0] | (off[1] << 8) | (off[2] << 16) | (static_cast<std::uint32_t>(off[3]) << 24);
    unsigned char head[6];
    if (!in.seekg(pe) || !in.read(reinterpret_cast<char*>(head), 6)) return false;
    if (head[0] != 'P' || head[1] != 'E' || head[2] != 0 || head[3] != 0) return false;
    // The machine field follows the four signature bytes. 64 86 reads as 0x8664, which is x64; a
    // 32-bit x86 library has 0x014C and is refused.
    return (head[4] | (head[5] << 8)) == 0x8664;
}

// Tries three places in order: the Windows folder named by WINDIR, then the Proton prefix in the
// first Steam library that has one, then the usual Windows path. The last is returned untested; if
// it does not exist, the runtime checks just report their files as missing.
fs::path default_system_dir(const std::vector<fs::path>& libraries) {
    if (auto windir = vyre::platform::env_var("WINDIR"); windir && !windir->empty())
        return find_path_ci(vyre::platform::utf8_path(*windir), "System32");
    for (const auto& lib : libraries) {
        fs::path prefix = find_path_ci(lib, "steamapps/compatdata/244210/pfx/drive_c/windows");
        std::error_code ec;
        if (fs::is_directory(prefix, ec)) return find_path_ci(prefix, "system32");
    }
    return fs::path("C:\\Windows") / "System32";
}

namespace {

// The installer path is relative and uses forward slashes, so find_path_ci can walk it part by
// part; args are the switches for running without questions.
struct FixInfo {
    const char* installer; // below _CommonRedist
    std::vector<std::string> args;
};

FixInfo fix_info(Fix fix) {
    switch (fix) {
    case Fix::Vc2010: return {"vcredist/2010/vcredist_x64.exe", {"/q", "/norestart"}};
    case Fix::Vc2013: return {"vcredist/2013/vcredist_x64.exe", {"/install", "/quiet", "/norestart"}};
    case Fix::DirectX: return {"DirectX/Jun2010/DXSETUP.exe", {"/silent"}};
    }
    // With an empty name find_path_ci returns the redistributables folder itself, which is no
    // regular file, so find_redist_installer finds nothing.
    return {"", {}};
}

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    // Text of nothing but white space ends here, since the length below needs both ends. For "
    // ab\n" b is 2 and e is 3, which gives the two characters "ab".
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

// Stands in on systems other than Windows. install_redistributable stops at available(), and the
// other two methods answer with the same message if called directly.
class UnavailableFixRunner : public FixRunner {
public:
    bool available() const override { return false; }
    std::expected<std::string, std::string> signature(const fs::path&) override {
        return std::unexpected(std::string(kFixNotAvailable));
    }
    std::expected<int, std::string> run_elevated(const fs::path&, const std::vector<std::string>&) override {
        return std::unexpected(std::string(kFixNotAvailable));
    }
};

// Shared by all callers in the process; it is taken and given back in install_redistributable.
std::atomic<bool> g_fix_running{false};

} // namespace

fs::path detail::game_exe(const fs::path& root) { return ac::core::game_exe_path(root); }

// Each entry queries the system when it is called, so one probe can be kept and still gives
// current answers, for example after Steam has been started.
SystemProbe default_system_probe() {
    SystemProbe p;
    p.steam_path = [] { return ac::core::steam_path(); };
    p.steam_libraries = [] { return ac::core::steam_libraries(); };
    p.steam_running = [] { return ac::core::is_process_running("steam.exe"); };
    p.steam_logged_in = [] { return ac::core::steam_user_logged_in(); };
    p.documents_dir = []() -> std::expected<fs::path, std::string> {
        auto d = ac::core::ac_documents_dir();
        if (!d) return std::unexpected(d.error().text());
        return *d;
    };
    p.system_dir = [] { return default_system_dir(ac::core::steam_libraries()); };
    return p;
}

bool is_valid_microsoft_signature(std::string_view output) {
    return vyre::platform::is_valid_signature_of(output, "Microsoft Corporation");
}

// The first library that holds the installer wins. Nothing is run or verified here; that is left
// to install_redistributable.
std::optional<RedistInstaller> find_redist_installer(Fix fix, const SystemProbe& probe) {
    const FixInfo info = fix_info(fix);
    for (const auto& lib : probe.steam_libraries()) {
        fs::path redist = find_path_ci(lib, "steamapps/common/Steamworks Shared/_CommonRedist");
        fs::path candidate = find_path_ci(redist, info.installer);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return RedistInstaller{candidate, info.args};
    }
    return std::nullopt;
}

// Passes only when each listed library is an x64 image in the system folder, so a 32-bit file of
// the right name counts as missing. The fix is offered only when its installer is on disk;
// otherwise the message tells the player how to get it.
SystemCheck check_runtime(std::string id, std::string label, const std::vector<std::string>& libraries, Fix fix,
                          std::string_view hint, const SystemProbe& probe) {
    const fs::path sys = probe.system_dir();
    std::string missing;
    for (const auto& lib : libraries) {
        if (is_x64_pe_image(find_path_ci(sys, lib))) continue;
        // Builds one list for the message: if both 2013 files are absent it reads "Missing
        // msvcr120.dll, msvcp120.dll." followed by the hint.
        if (!missing.empty()) missing += ", ";
        missing += lib;
    }
    SystemCheck c{std::move(id), std::move(label), CheckLevel::Ok, "Installed", std::nullopt};
    if (missing.empty()) return c;
    c.level = CheckLevel::Error;
    c.message = "Missing " + missing + ". " + std::string(hint);
    if (find_redist_installer(fix, probe)) {
        c.fix = fix;
    } else {
        c.message += " Installer not found; start Assetto Corsa once from Steam to install it.";
    }
    return c;
}

// Runs all the checks even after one has failed, so the report shows everything that is wrong at
// once.
PreflightReport run_system_checks(const std::optional<fs::path>& game_root, const SystemProbe& probe) {
    PreflightReport r;
    // Starts as an error and is raised to Ok only when the executable is a regular file; an unset
    // folder keeps this first message.
    SystemCheck game{"game", "Assetto Corsa", CheckLevel::Error, "Assetto Corsa folder is not set or invalid.", {}};
    if (game_root) {
        fs::path exe = detail::game_exe(*game_root);
        std::error_code ec;
        if (fs::is_regular_file(exe, ec)) {
            game.level = CheckLevel::Ok;
            game.message = vyre::platform::path_utf8(exe);
        } else {
            game.message = vyre::platform::path_utf8(exe) + " not found.";
        }
    }
    r.checks.push_back(std::move(game));

    SystemCheck docs{"documents", "Documents folder", CheckLevel::Ok, "", {}};
    if (auto d = probe.documents_dir()) {
        docs.message = vyre::platform::path_utf8(*d);
    } else {
        docs.level = CheckLevel::Error;
        docs.message = d.error();
    }
    r.checks.push_back(std::move(docs));

    r.checks.push_back(check_runtime("vc2013", "Visual C++ 2013 (x64)", {"msvcr120.dll", "msvcp120.dll"}, Fix::Vc2013,
                                     "Without it the game exits immediately (0xC000007B).", probe));
    r.checks.push_back(check_runtime("vc2010", "Visual C++ 2010 (x64)", {"msvcr100.dll"}, Fix::Vc2010,
                                     "Without it the game crashes while loading Python apps.", probe));
    r.checks.push_back(check_runtime("directx", "DirectX (June 2010)",
                                     {"d3dx11_43.dll", "d3dcompiler_43.dll", "xinput1_3.dll"}, Fix::DirectX,
                                     "Without it the game cannot create its renderer.", probe));

    // Only a missing installation is an error. Steam not running, or running without a login, is a
    // warning and does not block the start. The login is queried only when Steam is running.
    SystemCheck steam{"steam", "Steam", CheckLevel::Error, "Steam is not installed.", {}};
    if (probe.steam_path()) {
        if (probe.steam_running()) {
            bool in = probe.steam_logged_in();
            steam.level = in ? CheckLevel::Ok : CheckLevel::Warn;
            steam.message = in ? "Running and logged in" : "Running, waiting for login.";
        } else {
            steam.level = CheckLevel::Warn;
            steam.message = "Not running; it will be started silently.";
        }
    }
    r.checks.push_back(std::move(steam));

    // Derived last, over the full list: one Error makes it false, while warnings leave it true.
    r.can_start = true;
    for (const auto& c : r.checks)
        if (c.level == CheckLevel::Error) r.can_start = false;
    return r;
}

PreflightReport run_system_checks(const std::optional<fs::path>& game_root) {
    return run_system_checks(game_root, default_system_probe());
}

// Prints the status and the signer's subject on one line, parted by a bar. The path arrives in an
// environment variable rather than in the script text, so quotes or spaces in it cannot change the
// command, and -LiteralPath keeps brackets from acting as wildcards.
const char* PowerShellFixRunner::signature_script() {
    return "$s = Get-AuthenticodeSignature -LiteralPath $env:MG_INSTALLER; "
           "\"$($s.Status)|$($s.SignerCertificate.Subject)\"";
}

// The arguments {"/q", "/norestart"} become '/q','/norestart'. They must not contain single quotes
// themselves, as those in fix_info do not. The script waits for the installer and exits with its
// code, which is how run_elevated gets it.
std::string PowerShellFixRunner::elevated_script(const std::vector<std::string>& args) {
    std::string list;
    for (const auto& a : args) {
        if (!list.empty()) list += ",";
        list += "'" + a + "'";
    }
    return "$p = Start-Process -FilePath $env:MG_INSTALLER -ArgumentList " + list +
           " -Verb RunAs -PassThru -Wait; exit $p.ExitCode";
}

namespace {
// Supplies the MG_INSTALLER variable that both scripts read, so a script started without these
// options would have no file to work on.
vyre::platform::SpawnOptions powershell_options(const fs::path& exe, const fs::path& installer, std::string script) {
    vyre::platform::SpawnOptions o;
    o.exe = exe;
    o.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", std::move(script)};
    o.env = {{"MG_INSTALLER", vyre::platform::path_utf8(installer)}};
    o.no_window = true;
    return o;
}
} // namespace

// Returns the signature text, not a verdict; is_valid_microsoft_signature judges it. The output is
// made valid UTF-8 because it can end up in an error message.
std::expected<std::string, std::string> PowerShellFixRunner::signature(const fs::path& installer) {
    auto r = vyre::platform::run_process_capture(powershell_options(powershell_, installer, signature_script()));
    if (!r) return std::unexpected(r.error());
    return ac::core::to_valid_utf8(r->out);
}

// Blocks until PowerShell ends. An error means it could not be started; a failing installer shows
// up as a non-zero code instead.
std::expected<int, std::string> PowerShellFixRunner::run_elevated(const fs::path& installer,
                                                                  const std::vector<std::string>& args) {
    auto child = vyre::platform::spawn_process(powershell_options(powershell_, installer, elevated_script(args)));
    if (!child) return std::unexpected(child.error());
    return child->wait();
}

bool AuthenticodeFixRunner::available() const {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

std::expected<std::string, std::string> AuthenticodeFixRunner::signature(const fs::path& installer) {
    return vyre::platform::file_signature(installer);
}

std::expected<int, std::string> AuthenticodeFixRunner::run_elevated(const fs::path& installer,
                                                                    const std::vector<std::string>& args) {
    return vyre::platform::run_elevated(installer, args);
}

// The runner is chosen when the program is built and lives until it exits, so the reference can be
// kept.
FixRunner& system_fix_runner() {
#ifdef _WIN32
    static AuthenticodeFixRunner runner;
#else
    static UnavailableFixRunner runner;
#endif
    return runner;
}

// Each step returns early with a text on failure, and the two local guards undo the flag and the
// folder on every way out. Blocks until the installer has finished.
std::expected<PreflightReport, std::string> install_redistributable(Fix fix, const std::optional<fs::path>& game_root,
                                                                    FixRunner& runner, const SystemProbe& probe) {
    if (!runner.available()) return std::unexpected(std::string(kFixNotAvailable));
    if (g_fix_running.exchange(true)) return std::unexpected(std::string(kFixAlreadyRunning));
    // Declared only after the flag has been won; a call refused above must not clear the flag of
    // the installation still running.
    struct Release {
        ~Release() { g_fix_running.store(false); }
    } release;

    auto installer = find_redist_installer(fix, probe);
    if (!installer) return std::unexpected(std::string("installer not found"));

    // The bytes that are checked are the bytes that run: a private copy nobody else can swap.
    auto dir = vyre::platform::make_private_temp_dir("vyre-fix-");
    if (!dir) return std::unexpected("could not run installer: " + dir.error());
    // Declared after the flag's guard and therefore destroyed before it: the folder is gone before
    // another installation can begin. Removal errors are ignored.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{*dir};
    // Keeps the installer's own file name inside the temporary folder.
    const fs::path copy = *dir / installer->path.filename();
    std::error_code ec;
    fs::copy_file(installer->path, copy, ec);
    if (ec) return std::unexpected("could not run installer: " + vyre::platform::os_error_text(ec));

    auto sig = runner.signature(copy);
    if (!sig) return std::unexpected("could not run installer: " + sig.error());
    if (!is_valid_microsoft_signature(*sig))
        return std::unexpected("installer signature is not a valid Microsoft signature (" + trim(*sig) + ")");

    auto code = runner.run_elevated(copy, installer->args);
    if (!code) return std::unexpected("could not run installer: " + code.error());
    // 3010 is the Windows Installer code for success with a restart still needed, so it passes
    // like 0. Any other code, such as 1, becomes an error that shows the number.
    if (*code != 0 && *code != 3010)
        return std::unexpected("installer was cancelled or failed (exit code " + std::to_string(*code) + ")");
    // The system is examined afresh, so the report shows whether the libraries are really there
    // now. A returned report can still have can_start false for another reason.
    return run_system_checks(game_root, probe);
}

} // namespace app::launch
