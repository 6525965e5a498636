/*
 * Finds commands by name, checks their arguments and runs their handlers on the thread kind each
 * one asks for, passing the answer to a callback. Text goes through invoke_text to invoke_parsed,
 * which looks at repeated members; ready JSON enters at invoke. Both paths end in run, which picks
 * the thread, and run_command, which does the work. The boolean results only say whether the name
 * is known: when it is not, the callback is not called, and a refused call still returns true with
 * its error in the callback.
 */
#include "app/dispatcher.hpp"

#include <exception>

#include <ac/core/json.hpp>

#include "app/args.hpp"
#include "app/executor.hpp"

namespace app {
namespace {
// Walks the whole tree, keys included; one string that is not valid UTF-8 fails the entire value.
// Numbers, booleans and null pass.
bool has_json_text(const Json& v) {
    switch (v.type()) {
    case Json::value_t::string: return ac::core::is_valid_utf8(v.get_ref<const std::string&>());
    case Json::value_t::array:
        for (const auto& e : v)
            if (!has_json_text(e)) return false;
        return true;
    case Json::value_t::object:
        for (auto it = v.begin(); it != v.end(); ++it)
            if (!ac::core::is_valid_utf8(it.key()) || !has_json_text(it.value())) return false;
        return true;
    default: return true;
    }
}
} // namespace

// Turns everything thrown by the argument check or the handler into an error answer, so no
// exception reaches the thread that runs the command.
Answer run_command(Context& ctx, const Command& cmd, const Json& args) {
    try {
        if (auto err = check_args(cmd, args); !err.empty()) return std::unexpected(std::move(err));
        Call call(ctx, cmd.name, args);
        Answer a = cmd.handler(call);
        if (a && !has_json_text(*a))
            return std::unexpected(std::string("JSON error: path contains invalid UTF-8 characters"));
        return a;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("the command failed unexpectedly"));
    }
}

Dispatcher::Dispatcher(Context& ctx, std::span<const Command> table) : ctx_(ctx) {
    // Keeps pointers into the table, so the table must outlive the dispatcher.
    for (const Command& c : table) by_name_.emplace(c.name, &c);
}

const Command* Dispatcher::find(std::string_view name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

void Dispatcher::set_event_sink(EventFn sink) { ctx_.set_event_sink(std::move(sink)); }

bool Dispatcher::invoke(std::string_view name, Json args, AnswerFn done) {
    const Command* cmd = find(name);
    if (!cmd) return false;
    run(*cmd, std::move(args), std::move(done));
    return true;
}

bool Dispatcher::invoke_text(std::string_view name, std::string_view args_json, AnswerFn done) {
    const Command* cmd = find(name);
    if (!cmd) return false;
    // The trimmed view only decides whether the text is blank, which counts as an empty object;
    // the parser gets the full text.
    std::string_view trimmed = args_json;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\n' || trimmed.front() == '\t' ||
                                trimmed.front() == '\r'))
        trimmed.remove_prefix(1);
    if (trimmed.empty()) {
        run(*cmd, Json::object(), std::move(done));
        return true;
    }
    auto parsed = args::parse_noting_repeats(args_json);
    if (!parsed) {
        done(std::unexpected("invalid args for command `" + std::string(cmd->name) + "`: " + parsed.error()));
        return true;
    }
    return invoke_parsed(name, std::move(*parsed), std::move(done));
}

bool Dispatcher::invoke_parsed(std::string_view name, args::NotedJson parsed, AnswerFn done) {
    const Command* cmd = find(name);
    if (!cmd) return false;
    // A member repeated inside an argument the command reads refuses the call; repeats elsewhere
    // are in members the command ignores.
    for (const ArgSpec& spec : cmd->args) {
        for (const auto& path : parsed.repeats) {
            // The first path element is the argument and the last is the repeated member: the path
            // perf, a refuses a command that reads perf, with a duplicate field `a` message.
            if (path.empty() || path[0] != spec.key) continue;
            done(std::unexpected(args::invalid_arg(cmd->name, spec.key, "duplicate field `" + path.back() + "`")));
            return true;
        }
    }
    run(*cmd, std::move(parsed.value), std::move(done));
    return true;
}

// The queued work holds this and the command by reference, so both must live until it has run.
// Null arguments become an empty object here.
void Dispatcher::run(const Command& cmd, Json args, AnswerFn done) {
    if (args.is_null()) args = Json::object();
    switch (cmd.runs) {
    case Runs::Main: {
        MainThread& main = ctx_.exec.main();
        // On the main thread the callback has already run when this function returns; from other
        // threads both handler and callback run later, on the main thread.
        if (main.is_main_thread()) {
            done(run_command(ctx_, cmd, args));
        } else {
            main.post([this, &cmd, args = std::move(args), done = std::move(done)] {
                done(run_command(ctx_, cmd, args));
            });
        }
        return;
    }
    case Runs::Pool:
    case Runs::Task: {
        // Counted before queueing, so work still waiting for a thread is included. The count drops
        // only after the callback, whose exceptions are swallowed so that the decrement is
        // reached.
        in_flight_.fetch_add(1);
        auto task = [this, &cmd, args = std::move(args), done = std::move(done)] {
            Answer a = run_command(ctx_, cmd, args);
            try {
                done(std::move(a));
            } catch (...) {
            }
            in_flight_.fetch_sub(1);
        };
        if (cmd.runs == Runs::Pool)
            ctx_.exec.spawn_blocking(std::move(task));
        else
            ctx_.exec.spawn(std::move(task));
        return;
    }
    }
}

} // namespace app
