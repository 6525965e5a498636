#pragma once
// One process's worth of core for tests: a plain main loop, the executor, the state, a headless
// window and the dispatcher over the real table (or a test table).
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "ac/core/json.hpp"

#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/executor.hpp"
#include "app/headless_window.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app::testing {

struct Harness {
    Harness() : exec(main, 2), ctx(state, window, exec), dispatcher(ctx, command_table()) {}
    explicit Harness(std::span<const Command> table) : exec(main, 2), ctx(state, window, exec), dispatcher(ctx, table) {}

    // Calls a command with its arguments as JSON text and runs the main loop until it answers.
    // None when the name is no command.
    std::optional<Answer> call(std::string_view name, std::string_view args_json = "{}") {
        std::optional<Answer> got;
        std::mutex mu;
        bool known = dispatcher.invoke_text(name, args_json, [&](Answer a) {
            std::lock_guard lock(mu);
            got = std::move(a);
            main.wake();
        });
        if (!known) return std::nullopt;
        bool done = main.run_until(
            [&] {
                std::lock_guard lock(mu);
                return got.has_value();
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(30));
        EXPECT_TRUE(done) << "no answer from " << name;
        std::lock_guard lock(mu);
        return got;
    }

    LoopMainThread main;
    Executor exec;
    AppState state;
    HeadlessWindow window;
    Context ctx;
    Dispatcher dispatcher;
};

// A game folder that passes validation (or, without the executable, one that does not).
inline std::filesystem::path make_game(bool with_exe = true) {
    auto root = vyre::testing::make_temp_dir("assettocorsa");
    std::filesystem::create_directories(root / "apps");
    std::filesystem::create_directories(root / "content" / "cars");
    if (with_exe) vyre::testing::write_text(root / "acs.exe", "MZ");
    return root;
}

// "ok:<compact json>" or "error:<message>", for table comparisons.
inline std::string show(const std::optional<Answer>& a) {
    if (!a) return "unknown";
    if (*a) {
        if (auto text = ac::core::raw_json_text(a->value())) return "ok:" + std::string(*text);
        return "ok:" + a->value().dump();
    }
    return "error:" + a->error();
}

} // namespace app::testing
