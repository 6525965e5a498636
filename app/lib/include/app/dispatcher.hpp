#pragma once
// The command dispatcher: matches a call's name exactly against the command table, checks the
// arguments in the order of the command's row, and runs the handler where the table says (the main
// thread, the blocking pool, or the worker pool). Every call is answered exactly once; a failure or
// an exception in a handler becomes the call's message.
#include <atomic>
#include <span>
#include <string_view>
#include <unordered_map>

#include "app/args.hpp"
#include "app/command.hpp"
#include "app/command_host.hpp"

namespace app {

class Dispatcher final : public CommandHost {
public:
    // The table is the application's (app/command_table.hpp) or a test's own.
    Dispatcher(Context& ctx, std::span<const Command> table);

    bool invoke(std::string_view name, Json args, AnswerFn done) override;
    bool invoke_text(std::string_view name, std::string_view args_json, AnswerFn done) override;
    void set_event_sink(EventFn sink) override;
    // The same with arguments already parsed by args::parse_noting_repeats (paths of repeats
    // relative to the arguments object).
    bool invoke_parsed(std::string_view name, args::NotedJson args, AnswerFn done);

    const Command* find(std::string_view name) const;
    // Pool and task calls that have not been answered yet.
    std::size_t in_flight() const { return in_flight_.load(); }
    Context& context() { return ctx_; }

private:
    void run(const Command& cmd, Json args, AnswerFn done);

    Context& ctx_;
    std::unordered_map<std::string_view, const Command*> by_name_;
    std::atomic<std::size_t> in_flight_{0};
};

// Runs the handler of `cmd` on the calling thread: checks the arguments, catches everything, and
// refuses a result that has no JSON text (a string that is not valid UTF-8).
Answer run_command(Context& ctx, const Command& cmd, const Json& args);

} // namespace app
