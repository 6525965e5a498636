// The invoke and repl modes of vyre-devhost.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <ac/core/json.hpp>
#include <vyre/platform/signals.hpp>
#include <vyre/platform/stdio.hpp>

#include "app/args.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/executor.hpp"
#include "app/headless_window.hpp"
#include "app/setup.hpp"
#include "modes.hpp"

namespace vyre::devhost {
namespace {
using app::Json;

// The answer lines' stream: standard output, byte for byte (no "\r\n" on Windows); anything else
// the process prints goes to standard error. Taken before any other thread runs.
std::FILE* g_out = stdout;

// Output lines come from the main thread and from event senders on any thread.
std::mutex g_out_mu;
void print_line(const Json& line) {
    std::string text = ac::core::dump_json(line);
    std::lock_guard lock(g_out_mu);
    std::fwrite(text.data(), 1, text.size(), g_out);
    std::fputc('\n', g_out);
    std::fflush(g_out);
}

Json answer_line(const app::Answer& a) {
    Json line = Json::object();
    if (a)
        line["ok"] = *a;
    else
        line["error"] = a.error();
    return line;
}

Json error_line(std::string message) {
    Json line = Json::object();
    line["error"] = std::move(message);
    return line;
}

// One process's core without a window, set up as the program sets itself up.
struct Core {
    app::LoopMainThread main;
    app::Executor exec{main};
    app::AppState state;
    app::HeadlessWindow window;
    app::Context ctx{state, window, exec};
    app::Dispatcher dispatcher{ctx, app::command_table()};

    Core() {
        window.echo_opens_to_stderr(true);
        use_stepped_clock_when_asked();
        app::setup_app_with_features(ctx);
    }

    // Runs one call and the main loop until it is answered; none when the name is no command.
    template <class Invoke>
    std::optional<app::Answer> call(Invoke&& invoke) {
        std::mutex mu;
        std::optional<app::Answer> got;
        bool known = invoke([&](app::Answer a) {
            {
                std::lock_guard lock(mu);
                got = std::move(a);
            }
            main.wake();
        });
        if (!known) return std::nullopt;
        main.run_until([&] {
            std::lock_guard lock(mu);
            return got.has_value();
        });
        return got;
    }

    bool idle() const {
        return dispatcher.in_flight() == 0 && exec.busy() == 0 && !state.session_running.load() &&
               !state.csp_installing.load();
    }
};

// Ends without waiting for work still running (a drive or download the tool started).
[[noreturn]] void finish(int code) {
    std::fflush(g_out);
    std::fflush(stdout);
    end_stepped_clock();
    std::_Exit(code);
}
} // namespace

int invoke_main(int argc, char** argv) {
    if (argc < 1 || argc > 2) {
        std::fputs("usage: vyre-devhost invoke NAME [JSON-ARGS]\n", stderr);
        return 2;
    }
    vyre::platform::ignore_broken_pipes();
    g_out = vyre::platform::take_stdout_for_protocol();
    std::string name = argv[0];
    std::string args = argc == 2 ? argv[1] : "{}";
    Core core;
    auto a = core.call([&](app::AnswerFn done) { return core.dispatcher.invoke_text(name, args, std::move(done)); });
    print_line(a ? answer_line(*a) : error_line(app::args::unknown_command(name)));
    app::on_app_exit();
    finish(0);
}

int repl_main(int argc, char**) {
    if (argc != 0) {
        std::fputs("usage: vyre-devhost repl\n", stderr);
        return 2;
    }
    vyre::platform::ignore_broken_pipes();
    g_out = vyre::platform::take_stdout_for_protocol();
    Core core;
    core.ctx.set_event_sink([](std::string_view event, const Json& payload) {
        Json line = Json::object();
        line["event"] = std::string(event);
        line["payload"] = payload;
        print_line(line);
    });

    // Standard input is read on its own thread, so the main loop keeps serving while it waits.
    std::mutex in_mu;
    std::deque<std::string> lines;
    bool eof = false;
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard lock(in_mu);
            lines.push_back(std::move(line));
            core.main.wake();
        }
        std::lock_guard lock(in_mu);
        eof = true;
        core.main.wake();
    });
    reader.detach();

    for (;;) {
        std::optional<std::string> line;
        core.main.run_until([&] {
            std::lock_guard lock(in_mu);
            return !lines.empty() || eof;
        });
        {
            std::lock_guard lock(in_mu);
            if (lines.empty()) break; // end of input
            line = std::move(lines.front());
            lines.pop_front();
        }
        if (line->find_first_not_of(" \t\r") == std::string::npos) continue;

        auto request = app::args::parse_noting_repeats(*line);
        if (!request || !request->value.is_object() || !request->value.contains("cmd") ||
            !request->value["cmd"].is_string()) {
            print_line(error_line(request ? "a request is {\"cmd\":\"NAME\",\"args\":{...}}"
                                          : "the request is not JSON: " + request.error()));
            continue;
        }
        std::string name = request->value["cmd"].get<std::string>();
        if (name == "wait_idle") {
            core.main.run_until([&] { return core.idle(); });
            print_line(answer_line(Json(nullptr)));
            continue;
        }
        app::args::NotedJson args;
        if (auto it = request->value.find("args"); it != request->value.end()) args.value = std::move(*it);
        for (auto& path : request->repeats)
            if (path.size() > 1 && path[0] == "args") args.repeats.emplace_back(path.begin() + 1, path.end());
        auto a = core.call(
            [&](app::AnswerFn done) { return core.dispatcher.invoke_parsed(name, std::move(args), std::move(done)); });
        print_line(a ? answer_line(*a) : error_line(app::args::unknown_command(name)));
    }
    app::on_app_exit();
    finish(0);
}

} // namespace vyre::devhost
