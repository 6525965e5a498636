#include "app/update/commands.hpp"
#include "app/update/minisign.hpp"
#include "app/testing/harness.hpp"
#include "app/update/update.hpp"
#include "minisign_support.hpp"
#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/temp_home.hpp"
#ifdef _WIN32
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/paths.hpp"
#endif

#include <gtest/gtest.h>


#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace app::update;
using namespace std::chrono_literals;
using test_minisign::base64;
using test_minisign::KeyPair;
using vyre::testing::LoopbackServer;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// The file a release is downloaded as. Linux: the program itself. Windows: the installer package
// that the install starts.
#ifdef _WIN32
constexpr const char* kReleaseFile = "vyre-ridirad-aduvode-setup.exe";
#else
constexpr const char* kReleaseFile = "vyre-ridirad-aduvode";
#endif

// The release service: a manifest and one download, both changeable by the test.
struct ReleaseService {
    std::mutex mu;
    int manifest_status = 200;
    std::string manifest;
    int download_status = 200;
    std::string download;
    bool announce_length = true;
    // One byte every 50 ms, for at most a minute: a server that never finishes.
    bool trickle = false;
    // The head, then nothing until the test ends: a body that never starts.
    bool silent_body = false;
    std::atomic<bool> closing{false};
    // While true, the download waits before its first block (lets a test overlap two installs).
    bool hold = false;
    bool download_started = false;
    std::condition_variable cv;
    LoopbackServer srv;

    ReleaseService() {
        srv.server.Get("/vizido/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu);
            res.status = manifest_status;
            if (manifest_status != 204) res.set_content(manifest, "application/json");
        });
        auto serve = [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mu);
            download_started = true;
            cv.notify_all();
            cv.wait(lock, [this] { return !hold; });
            res.status = download_status;
            if (download_status != 200) {
                res.set_content("no such release", "text/plain");
                return;
            }
            if (silent_body) {
                res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink&) {
                    for (int i = 0; i < 12000 && !closing; ++i) std::this_thread::sleep_for(10ms);
                    return false;
                });
                return;
            }
            if (trickle) {
                res.set_chunked_content_provider("application/octet-stream", [](std::size_t off, httplib::DataSink& sink) {
                    if (off > 1200) {
                        sink.done();
                        return true;
                    }
                    std::this_thread::sleep_for(50ms);
                    return sink.write("x", 1);
                });
                return;
            }
            auto body = std::make_shared<std::string>(download);
            // Three blocks with pauses, so that they arrive as separate reads.
            auto provide = [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                if (offset > 0) std::this_thread::sleep_for(40ms);
                std::size_t n = std::min<std::size_t>(body->size() / 3 + 1, body->size() - offset);
                return sink.write(body->data() + offset, n);
            };
            if (announce_length)
                res.set_content_provider(body->size(), "application/octet-stream",
                                         [provide](std::size_t off, std::size_t, httplib::DataSink& s) {
                                             return provide(off, s);
                                         });
            else
                res.set_chunked_content_provider("application/octet-stream",
                                                 [provide](std::size_t off, httplib::DataSink& s) {
                                                     return provide(off, s);
                                                 });
        };
        srv.server.Get("/dl/vyre-ridirad-aduvode", serve);
        srv.server.Get("/dl/vyre-ridirad-aduvode-linux.tar.gz", serve);
        srv.server.Get("/dl/vyre-ridirad-aduvode-setup.exe", serve);
        srv.start();
    }
    ~ReleaseService() {
        closing = true;
        srv.stop();
    }

    template <class T> void set(T& field, T value) {
        std::lock_guard lock(mu);
        field = std::move(value);
    }

    void set_manifest(const std::string& version, const std::optional<std::string>& notes,
                      const std::string& file = kReleaseFile, const std::string& signature = "",
                      std::optional<std::uint64_t> size = std::nullopt) {
        app::Json entry{{"url", srv.url("/dl/" + file)}, {"signature", signature}};
        if (size) entry["size"] = *size;
        // Another platform's entry beside this one's, which the check must not take.
        const std::string other = platform_key() == "windows-x86_64" ? "linux-x86_64" : "windows-x86_64";
        app::Json m{{"version", version},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"platforms",
                     {{std::string(platform_key()), entry},
                      {other, {{"url", srv.url("/dl/elsewhere")}, {"signature", "x"}}}}}};
        if (notes) m["notes"] = *notes;
        std::lock_guard lock(mu);
        manifest = m.dump();
    }
};

class Update : public ::testing::Test {
protected:
    ReleaseService svc;
    fs::path dir = make_temp_dir();
    KeyPair key{dir / "keys"};
    UpdaterConfig config{.endpoint = svc.srv.url("/vizido/latest.json"),
                         .pubkey = key.pub_base64(),
                         .current_version = "0.1.2",
                         .platform_key = std::string(platform_key())};

    // The program's folder: the running executable that an install replaces.
    fs::path exe = dir / "program" / "vyre-ridirad-aduvode";
    std::vector<std::string> calls; // hooks in the order called
    std::vector<double> progress;
    InstallTarget target;
    app::EventFn emit = [this](std::string_view name, const app::Json& payload) {
        EXPECT_EQ(name, kProgressEvent);
        progress.push_back(payload.get<double>());
    };

#ifdef _WIN32
    // On Windows the install writes the package below the system's temporary folder and starts it:
    // here a folder of the test's own, and the platform layer's helper program as the installer,
    // which records the arguments it was started with.
    fs::path tmp;
    fs::path record = dir / "installer-args.txt";
    // The temporary folder and the helper's record, as they were again after each test.
    std::optional<vyre::testing::ScopedEnv> tmp_env, temp_env, args_env;

    void use_temp_folder(const fs::path& folder) {
        tmp = folder;
        tmp_env.reset();
        temp_env.reset();
        tmp_env.emplace("TMP", tmp);
        temp_env.emplace("TEMP", tmp);
    }

    // What the installer was started with; it runs on after the install returns, so this waits for
    // its record (written at once, in one piece).
    std::string installer_args() {
        const auto written = [&] { return fs::exists(record) && !read_text(record).empty(); };
        return vyre::testing::eventually(written) ? read_text(record) : std::string("(not started)");
    }
#endif

    // A release's program: the given text on Linux; on Windows the helper program with the text
    // after its image (which it still runs with), so that each release differs.
    static std::string program(const std::string& text) {
#ifdef _WIN32
        auto helper = vyre::platform::read_file(fs::path(VYRE_PLATFORM_HELPER));
        EXPECT_TRUE(helper) << "the helper program cannot be read";
        return (helper ? *helper : std::string()) + text;
#else
        return text;
#endif
    }

    // Before another install in the same test: a fresh temporary folder, no installer recorded.
    void next_install() {
#ifdef _WIN32
        use_temp_folder(make_temp_dir("tmp"));
        fs::remove(record);
#endif
    }

    void SetUp() override {
#ifdef _WIN32
        args_env.emplace("VYRE_HELPER_ARGS_FILE", record);
        next_install();
#endif
        write_text(exe, "old program");
        fs::permissions(exe, fs::perms(0755));
        target.exe_path = exe;
        target.close_assistant_switch = [this] { calls.push_back("switch closed"); };
        target.restart = [this]() -> std::expected<void, std::string> {
            calls.push_back("restart");
            return {};
        };
    }

    // Publishes `payload` as 0.2.0 with `signature` (the default: a good one).
    void publish(const std::string& payload, std::optional<std::string> signature = std::nullopt,
                 const std::string& file = kReleaseFile) {
        if (!signature) signature = base64(key.sign(payload));
        svc.set_manifest("0.2.0", "Faster scans", file, *signature);
        std::lock_guard lock(svc.mu);
        svc.download = payload;
    }

    void expect_untouched() {
        EXPECT_EQ(read_text(exe), "old program");
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(std::distance(fs::directory_iterator(exe.parent_path()), fs::directory_iterator()), 1);
#ifdef _WIN32
        // No installer started, no download left behind.
        EXPECT_FALSE(fs::exists(record));
        EXPECT_EQ(vyre::testing::names_in(tmp), std::vector<std::string>{});
#endif
    }

    // The release `payload` was put in place. Linux: it replaced the program, which stays
    // executable, with nothing else left beside it. Windows: it was written to a private folder
    // and started as the installer in passive mode; the program is left for the installer.
    void expect_installed(const std::string& payload) {
#ifdef _WIN32
        EXPECT_EQ(installer_args(), "/P\n");
        EXPECT_EQ(read_text(exe), "old program");
        const auto folders = vyre::testing::names_in(tmp);
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(folders[0].starts_with("vyre-update-")) << folders[0];
        EXPECT_EQ(vyre::testing::names_in(tmp / folders[0]), std::vector<std::string>{kReleaseFile});
        EXPECT_TRUE(read_text(tmp / folders[0] / kReleaseFile) == payload) << "the package is not the download";
#else
        EXPECT_EQ(read_text(exe), payload);
        EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);
        EXPECT_EQ(std::distance(fs::directory_iterator(exe.parent_path()), fs::directory_iterator()), 1);
#endif
    }
};

std::string answer_text(const app::Answer& a) { return a ? a->dump() : "error: " + a.error(); }

TEST_F(Update, CheckAnswersTheNewerReleaseOrNull) {
    LoopbackServer closed;
    closed.start();
    const std::string dead = closed.url("/vizido/latest.json");
    closed.stop();

    struct Case {
        const char* name;
        int status;
        std::string version;
        std::optional<std::string> notes;
        std::string check;   // answer of update_check
        std::string install; // answer of update_install
    } cases[] = {
        {"newer with notes", 200, "0.2.0", "Faster scans",
         R"({"current":"0.1.2","version":"0.2.0","notes":"Faster scans"})", ""},
        {"newer without notes", 200, "v0.10.0", std::nullopt,
         R"({"current":"0.1.2","version":"v0.10.0","notes":null})", ""},
        {"same version", 200, "0.1.2", "x", "null", "error: Already up to date"},
        {"older version", 200, "0.1.1", "x", "null", "error: Already up to date"},
        {"pre-release of the running one", 200, "0.1.2-rc.1", "x", "null", "error: Already up to date"},
        {"no content", 204, "", std::nullopt, "null", "error: Already up to date"},
        {"server error", 500, "0.2.0", "x", "error: Could not fetch a valid release JSON from the remote",
         "error: Could not fetch a valid release JSON from the remote"},
        {"not found", 404, "0.2.0", "x", "error: Could not fetch a valid release JSON from the remote",
         "error: Could not fetch a valid release JSON from the remote"},
        {"not a version", 200, "soon", "x", "error: The update manifest has no valid `version`",
         "error: The update manifest has no valid `version`"},
    };
    for (const auto& c : cases) {
        svc.set_manifest(c.version, c.notes);
        svc.set(svc.manifest_status, c.status);
        EXPECT_EQ(answer_text(update_check(config)), c.check) << c.name;
        if (!c.install.empty()) {
            EXPECT_EQ(answer_text(update_install(config, emit, target)), c.install) << c.name;
            expect_untouched();
        }
    }

    svc.set(svc.manifest_status, 200);
    svc.set(svc.manifest, std::string(R"({"version":"0.2.0","version":"0.3.0"})"));
    EXPECT_NE(answer_text(update_check(config)).find("The update manifest could not be read"), std::string::npos);
    svc.set(svc.manifest, std::string(R"({"version":"0.2.0","platforms":{}})"));
    EXPECT_EQ(answer_text(update_check(config)),
              "error: The update manifest has no valid `platforms." + std::string(platform_key()) + "`");

    UpdaterConfig unreachable = config;
    unreachable.endpoint = dead;
    auto r = update_check(unreachable);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Couldn't connect to server"), std::string::npos) << r.error();
}

TEST_F(Update, InstallsAVerifiedReleaseAndRestarts) {
    struct Case {
        const char* name;
        bool announce_length;
        bool legacy_signature;
    } cases[] = {{"length announced", true, false}, {"no length", false, false}, {"legacy form", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        progress.clear();
        next_install();
        // Larger than one of curl's reads (16 KiB): its progress comes in steps however the blocks
        // arrive.
        const std::string payload = program(std::string("#!/bin/sh\n# ") + c.name + "\n" + std::string(64 << 10, 'p'));
        publish(payload, base64(key.sign(payload, c.legacy_signature)));
        svc.set(svc.announce_length, c.announce_length);

        auto r = update_install(config, emit, target);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        expect_installed(payload);
        EXPECT_EQ(calls, (std::vector<std::string>{"switch closed", "restart"})) << c.name;
        if (c.announce_length) {
            ASSERT_GE(progress.size(), 2u) << c.name;
            for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
            EXPECT_GT(progress.front(), 0.0);
            EXPECT_EQ(progress.back(), 1.0);
        } else {
            EXPECT_TRUE(progress.empty()) << c.name;
        }
    }
}

TEST_F(Update, InstallsTheProgramFromAnArchive) {
#ifdef _WIN32
    GTEST_SKIP() << "an archive holds the program that replaces the executable, the Linux way; a Windows "
                    "release is an installer package (tests/windows: an archive is refused there)";
#endif
    fs::path stage = dir / "stage" / "vyre-ridirad-aduvode-0.2.0";
    write_text(stage / "README", "read me");
    write_text(stage / "vyre-ridirad-aduvode", "new program from the archive");
    const fs::path tarball = dir / "release.tar.gz";
    test_minisign::run("tar -C '" + stage.parent_path().string() + "' -czf '" + tarball.string() +
                       "' vyre-ridirad-aduvode-0.2.0");
    publish(read_text(tarball), std::nullopt, "vyre-ridirad-aduvode-linux.tar.gz");

    auto r = update_install(config, emit, target);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(exe), "new program from the archive");
    EXPECT_EQ(calls, (std::vector<std::string>{"switch closed", "restart"}));

    // An archive without the program installs nothing.
    fs::remove(stage / "vyre-ridirad-aduvode");
    test_minisign::run("tar -C '" + stage.parent_path().string() + "' -czf '" + tarball.string() +
                       "' vyre-ridirad-aduvode-0.2.0");
    write_text(exe, "old program");
    calls.clear();
    publish(read_text(tarball), std::nullopt, "vyre-ridirad-aduvode-linux.tar.gz");
    EXPECT_EQ(answer_text(update_install(config, emit, target)),
              "error: The update archive holds no `vyre-ridirad-aduvode`");
    expect_untouched();
}

TEST_F(Update, BadSignaturesAndFailedDownloadsInstallNothing) {
    const std::string payload = "#!/bin/sh\necho new\n";
    KeyPair other(dir / "other");
    std::string flipped = payload;
    flipped[12] ^= 0x20;

    struct Case {
        const char* name;
        std::string served;
        std::string signature;
        int download_status;
        std::string error;
    } cases[] = {
        {"another key", payload, base64(other.sign(payload)), 200,
         "The signature was created with a different key than the one provided"},
        {"one flipped byte", flipped, base64(key.sign(payload)), 200, "The signature verification failed"},
        {"garbage signature", payload, "garbage!", 200, "Invalid encoding in minisign data"},
        {"download not found", payload, base64(key.sign(payload)), 404,
         "`Download request failed with status: 404 Not Found`"},
    };
    for (const auto& c : cases) {
        publish(payload, c.signature);
        {
            std::lock_guard lock(svc.mu);
            svc.download = c.served;
            svc.download_status = c.download_status;
        }
        progress.clear();
        EXPECT_EQ(answer_text(update_install(config, emit, target)), "error: " + c.error) << c.name;
        expect_untouched();
    }
}

TEST_F(Update, FailsWhenTheProgramCannotBeReplaced) {
    const std::string payload = "#!/bin/sh\necho new\n";
    publish(payload);
#ifdef _WIN32
    // The program itself is the installer's to replace; what can fail here is writing the package
    // (the temporary folder is below a file): then nothing restarts and no download is left behind.
    const fs::path folder = tmp;
    write_text(folder / "a-file", "a file where the temporary folder should be");
    use_temp_folder(folder / "a-file" / "below");
    auto r = update_install(config, emit, target);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("The update could not be written: ")) << r.error();
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(read_text(exe), "old program");
    EXPECT_EQ(vyre::testing::names_in(folder), std::vector<std::string>{"a-file"});
#else
    fs::remove(exe);
    fs::create_directories(exe / "inside"); // a folder where the program should be
    auto r = update_install(config, emit, target);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("The update could not be written: ")) << r.error();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(fs::is_directory(exe));
#endif
}

TEST_F(Update, OneInstallAtATime) {
    const std::string payload = program("#!/bin/sh\necho new\n");
    publish(payload);
    svc.set(svc.hold, true);
    app::Answer first;
    std::thread t([&] { first = update_install(config, {}, target); });
    {
        std::unique_lock lock(svc.mu);
        svc.cv.wait(lock, [&] { return svc.download_started; });
    }
    EXPECT_EQ(answer_text(update_install(config, {}, target)), "error: An update is already being installed");
    {
        std::lock_guard lock(svc.mu);
        svc.hold = false;
    }
    svc.cv.notify_all();
    t.join();
    EXPECT_TRUE(first) << first.error();
    expect_installed(payload);
    // Once done, the next install may run.
    next_install();
    EXPECT_EQ(answer_text(update_install(config, {}, target)), "null");
    expect_installed(payload);
}

TEST_F(Update, CommandsThroughTheDispatcherUseTheGivenEndpointAndKey) {
    const std::string payload = program("#!/bin/sh\necho new\n");
    publish(payload);
    UpdaterConfig used = config;
    set_updater_config([&used] { return used; });
    set_install_target([this] { return target; });

    app::testing::Harness h;
    std::mutex mu;
    std::vector<std::string> events;
    h.dispatcher.set_event_sink([&](std::string_view name, const app::Json& payload) {
        std::lock_guard lock(mu);
        events.push_back(std::string(name) + " " + payload.dump());
    });
    EXPECT_EQ(app::testing::show(h.call("update_check")),
              R"(ok:{"current":"0.1.2","version":"0.2.0","notes":"Faster scans"})");
    EXPECT_EQ(app::testing::show(h.call("update_install")), "ok:null");
    expect_installed(payload);
    EXPECT_EQ(calls, (std::vector<std::string>{"switch closed", "restart"}));
    {
        std::lock_guard lock(mu);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "update-progress 1.0");
    }

    // Another key: the same release is refused.
    KeyPair other(dir / "other");
    used.pubkey = other.pub_base64();
    calls.clear();
    write_text(exe, "old program");
    next_install();
    EXPECT_EQ(app::testing::show(h.call("update_install")),
              "error:The signature was created with a different key than the one provided");
    expect_untouched();

    set_install_target({});
    set_updater_config({});
}

// A server that trickles bytes or sends more than a release holds cannot keep an install going, and
// each failure gives the one-install claim back.
TEST_F(Update, DownloadsAreLimitedInTimeAndSize) {
    const std::string payload = program("#!/bin/sh\necho new\n" + std::string(200, '#'));
    const std::string signature = base64(key.sign(payload));
    struct Case {
        const char* name;
        bool trickle;
        bool announce_length;
        std::optional<std::uint64_t> manifest_size;
        std::uint64_t cap;
        std::string error;
        bool silent_body = false;
    };
    const Case cases[] = {
        {"trickle", true, false, std::nullopt, 1u << 20, "The download did not finish within 2 seconds and was stopped"},
        {"announced beyond the cap", false, true, std::nullopt, 100,
         "The download is larger than 100 bytes, more than a release ever is"},
        {"streamed beyond the cap", false, false, std::nullopt, 100,
         "The download is larger than 100 bytes, more than a release ever is"},
        {"beyond the manifest's size", false, false, 50, 1u << 20,
         "The download is larger than the release's size of 50 bytes"},
        // The whole download may take long; nothing arriving for a second ends it.
        {"a head and then silence", false, false, std::nullopt, 1u << 20,
         "The download stalled: nothing arrived for 1 second, so it was stopped", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        svc.set_manifest("0.2.0", "Faster scans", kReleaseFile, signature, c.manifest_size);
        svc.set(svc.download, payload);
        svc.set(svc.trickle, c.trickle);
        svc.set(svc.announce_length, c.announce_length);
        svc.set(svc.silent_body, c.silent_body);
        UpdaterConfig limited = config;
        // Only the limit a case is about is short, so that a slow machine cannot end a download
        // for another reason first: the trickle never pauses for a minute, and the silence lasts
        // until the service closes.
        limited.download_time_limit = c.trickle ? 2s : config.download_time_limit;
        limited.download_stall_limit = c.silent_body ? 1s : config.download_stall_limit;
        limited.download_size_cap = c.cap;
        EXPECT_EQ(answer_text(update_install(limited, {}, target)), "error: " + c.error);
        expect_untouched();
    }
    // The claim was given back every time; the manifest's own size is fine when it is right.
    svc.set_manifest("0.2.0", "Faster scans", kReleaseFile, signature, payload.size());
    svc.set(svc.trickle, false);
    svc.set(svc.silent_body, false);
    EXPECT_EQ(answer_text(update_install(config, {}, target)), "null");
    expect_installed(payload);
}

// An install restarts the program: never during a drive, and no drive starts during one.
TEST_F(Update, NoInstallDuringADriveNorADriveDuringAnInstall) {
    const std::string payload = program("#!/bin/sh\necho new\n");
    publish(payload);
    set_updater_config([this] { return config; });
    set_install_target([this] { return target; });
    app::testing::Harness h;
    h.state.session_running.store(true);
    EXPECT_EQ(app::testing::show(h.call("update_install")), "error:" + std::string(kDriveRunning));
    expect_untouched();
    EXPECT_FALSE(h.state.update_installing.load()) << "the claim is given back";
    h.state.session_running.store(false);

    // While the download is held, a drive refuses to start.
    svc.set(svc.hold, true);
    std::thread install([&] { EXPECT_EQ(app::testing::show(h.call("update_install")), "ok:null"); });
    {
        std::unique_lock lock(svc.mu);
        svc.cv.wait(lock, [&] { return svc.download_started; });
    }
    const char* session = R"({"session":{"car_id":"bmw_m3_e30_drift","skin_id":null,"track_id":"drift","layout_id":null,
      "mode":"drift","duration_minutes":30,"driver_name":"Ann","nationality":"ITA","penalties":false,
      "time_of_day_secs":50400,"weather_id":"3_clear","ambient_temp":22,"road_temp":28.0,
      "assists":{"ideal_line":false,"auto_blip":false,"stability_control":0,"auto_brake":false,"auto_shifter":false,
      "abs":0,"traction_control":0,"auto_clutch":true,"visual_damage":false,"damage":0,"fuel_rate":1,"tyre_wear":1,
      "tyre_blankets":true,"slipstream":1}}})";
    const std::string start = app::testing::show(h.call("start", session));
    EXPECT_NE(start.find("An update of this program is being installed"), std::string::npos) << start;
    EXPECT_FALSE(h.state.session_running.load());
    {
        std::lock_guard lock(svc.mu);
        svc.hold = false;
    }
    svc.cv.notify_all();
    install.join();
    expect_installed(payload);
    EXPECT_FALSE(h.state.update_installing.load());
    set_install_target({});
    set_updater_config({});
}

TEST(UpdateProgress, OneFractionPerBlockOnlyWithALength) {
    struct Case {
        std::optional<std::uint64_t> length;
        std::vector<std::size_t> blocks;
        std::vector<std::optional<double>> expected;
    } cases[] = {
        {1000, {400, 400, 200}, {0.4, 0.8, 1.0}},
        {std::nullopt, {400, 600}, {std::nullopt, std::nullopt}},
        {0, {10}, {std::nullopt}},
    };
    for (const auto& c : cases) {
        ProgressCounter counter(c.length);
        for (std::size_t i = 0; i < c.blocks.size(); ++i) EXPECT_EQ(counter.add(c.blocks[i]), c.expected[i]);
    }
}

TEST(UpdateVersions, SemanticOrder) {
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> sign;
    } cases[] = {
        {"0.1.2", "0.1.2", 0},         {"0.2.0", "0.1.9", 1},         {"0.10.0", "0.9.0", 1},
        {"v1.0.0", "0.99.99", 1},      {"1.0.0-rc.1", "1.0.0", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.2", "1.0.0-alpha.10", -1}, {"1.0.0-beta", "1.0.0-alpha.5", 1}, {"1.0.0+build.7", "1.0.0", 0},
        {"1.0", "1.0.0", std::nullopt}, {"01.0.0", "1.0.0", std::nullopt}, {"1.0.0-", "1.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = compare_versions(c.a, c.b);
        if (r) *r = (*r > 0) - (*r < 0);
        EXPECT_EQ(r, c.sign) << c.a << " vs " << c.b;
    }
}

TEST(UpdateConfigTest, TheEnvironmentMayNameTheEndpointButNeverTheKey) {
    vyre::testing::unset_env("VYRE_UPDATE_ENDPOINT");
    auto built = updater_config();
    EXPECT_TRUE(built.endpoint.starts_with("https://"));
    EXPECT_TRUE(built.endpoint.ends_with("/vizido/latest.json"));
    EXPECT_EQ(built.pubkey.size(), 152u);
    EXPECT_TRUE(parse_minisign_public_key(built.pubkey));
    EXPECT_EQ(built.current_version, "0.1.2");

    // The key every release is checked against cannot be swapped from outside the build.
    KeyPair other(make_temp_dir() / "other");
    vyre::testing::set_env("VYRE_UPDATE_ENDPOINT", "http://127.0.0.1:9/vizido/latest.json");
    vyre::testing::set_env("VYRE_UPDATE_PUBKEY", other.pub_base64());
    auto after = updater_config();
    vyre::testing::unset_env("VYRE_UPDATE_ENDPOINT");
    vyre::testing::unset_env("VYRE_UPDATE_PUBKEY");
    EXPECT_EQ(after.endpoint, "http://127.0.0.1:9/vizido/latest.json");
    EXPECT_EQ(after.pubkey, built.pubkey);
}

} // namespace
