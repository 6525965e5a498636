#pragma once
// The system check: can the game start on this machine? Six items in a fixed order, and the fixes
// that run the runtime installers from a Steam library.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::launch {

enum class CheckLevel { Ok, Warn, Error };
enum class Fix { Vc2010, Vc2013, DirectX };

std::string_view check_level_word(CheckLevel level); // "ok", "warn", "error"
std::string_view fix_word(Fix fix);                  // "vc2010", "vc2013", "direct_x"
// The fix named by one of the three words, exactly; none otherwise.
std::optional<Fix> fix_from_word(std::string_view word);

struct SystemCheck {
    std::string id;
    std::string label;
    CheckLevel level = CheckLevel::Ok;
    std::string message;
    std::optional<Fix> fix;
};

struct PreflightReport {
    std::vector<SystemCheck> checks;
    bool can_start = false;
};

nlohmann::ordered_json preflight_report_to_json(const PreflightReport& report);

// What the check reads of the machine. The default probe reads Steam's values, the process list,
// the Documents folder and the Windows system folder; tests swap single functions.
struct SystemProbe {
    std::function<std::optional<std::filesystem::path>()> steam_path;
    std::function<std::vector<std::filesystem::path>()> steam_libraries;
    std::function<bool()> steam_running;
    std::function<bool()> steam_logged_in;
    // The game user folder, or the error text when the Documents folder cannot be located.
    std::function<std::expected<std::filesystem::path, std::string>()> documents_dir;
    // The folder of the 64-bit Windows system libraries.
    std::function<std::filesystem::path()> system_dir;
};

SystemProbe default_system_probe();

// The Windows system folder: $WINDIR/System32 when WINDIR is set; else the system32 folder of the
// game's Proton prefix in the first Steam library that has one; else C:\Windows\System32.
std::filesystem::path default_system_dir(const std::vector<std::filesystem::path>& libraries);

// True when the file is a 64-bit x86 Windows image (PE signature and machine 0x8664 at the offset
// the header names).
bool is_x64_pe_image(const std::filesystem::path& file);

// `name` inside `dir`, spelled as given when that exists, else the first entry whose name matches
// ignoring ASCII letter case; the path as given when nothing matches. Each component of a
// relative `name` ("a/b/c") is matched in turn.
std::filesystem::path find_path_ci(const std::filesystem::path& dir, std::string_view name);

struct RedistInstaller {
    std::filesystem::path path;
    std::vector<std::string> args;
};

std::optional<RedistInstaller> find_redist_installer(Fix fix, const SystemProbe& probe);

SystemCheck check_runtime(std::string id, std::string label, const std::vector<std::string>& libraries, Fix fix,
                          std::string_view hint, const SystemProbe& probe);

PreflightReport run_system_checks(const std::optional<std::filesystem::path>& game_root, const SystemProbe& probe);
PreflightReport run_system_checks(const std::optional<std::filesystem::path>& game_root);

// How a fix checks and runs an installer. The Windows form checks the Authenticode signature and
// starts the installer elevated; elsewhere it is not available.
class FixRunner {
public:
    virtual ~FixRunner() = default;
    // False where installing the Windows runtime packages cannot be done.
    virtual bool available() const = 0;
    // One line "Status|Subject" of the installer's signature, or why it could not be asked.
    virtual std::expected<std::string, std::string> signature(const std::filesystem::path& installer) = 0;
    // Runs the installer elevated with these arguments and waits: its exit code.
    virtual std::expected<int, std::string> run_elevated(const std::filesystem::path& installer,
                                                         const std::vector<std::string>& args) = 0;
};

// The runner of this system: AuthenticodeFixRunner on Windows, "not available" elsewhere.
FixRunner& system_fix_runner();

// The platform layer's pair: the file's Authenticode signature as a "Status|Subject" line (checked
// without any window or revocation check) and an elevated run (the system asks the user) that
// waits for the exit code. Available on Windows only.
class AuthenticodeFixRunner : public FixRunner {
public:
    bool available() const override;
    std::expected<std::string, std::string> signature(const std::filesystem::path& installer) override;
    std::expected<int, std::string> run_elevated(const std::filesystem::path& installer,
                                                 const std::vector<std::string>& args) override;
};

// The same pair asked of PowerShell: the installer's path reaches both scripts only through
// MG_INSTALLER.
class PowerShellFixRunner : public FixRunner {
public:
    explicit PowerShellFixRunner(std::filesystem::path powershell = "powershell.exe")
        : powershell_(std::move(powershell)) {}
    bool available() const override { return true; }
    std::expected<std::string, std::string> signature(const std::filesystem::path& installer) override;
    std::expected<int, std::string> run_elevated(const std::filesystem::path& installer,
                                                 const std::vector<std::string>& args) override;

    static const char* signature_script();
    static std::string elevated_script(const std::vector<std::string>& args);

private:
    std::filesystem::path powershell_;
};

// True when the trimmed "Status|Subject" line says Valid and the subject's organisation (its O
// attribute) is exactly Microsoft Corporation.
bool is_valid_microsoft_signature(std::string_view output);

inline constexpr const char* kFixNotAvailable =
    "Installing the Windows runtime packages is not available on this system. Install them with the "
    "game's first start from Steam.";
inline constexpr const char* kFixAlreadyRunning = "Another fix is already running. Wait until it finishes.";

// Finds the installer, copies it into a private folder, checks the copy's signature, runs the copy
// elevated and answers a fresh report. One fix at a time.
std::expected<PreflightReport, std::string> install_redistributable(Fix fix,
                                                                    const std::optional<std::filesystem::path>& game_root,
                                                                    FixRunner& runner, const SystemProbe& probe);

} // namespace app::launch
