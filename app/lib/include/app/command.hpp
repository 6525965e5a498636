#pragma once
// What a command handler sees: the shared context (state, window, executor, events), the call's
// name and its arguments, already checked against the command's row of the table.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_host.hpp"
#include "vyre/platform/text.hpp"

namespace app {

class Executor;

// Everything shared by the commands of one process.
class Context {
public:
    Context(AppState& state, WindowOps& window, Executor& exec) : state(state), window(window), exec(exec) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    AppState& state;
    WindowOps& window;
    Executor& exec;

    // Pushes an event to the front end (any thread; dropped when no transport listens).
    void emit(std::string_view event, const Json& payload) const;
    void set_event_sink(EventFn sink);

private:
    mutable std::mutex sink_mu_;
    EventFn sink_;
};

// How a command runs: on the main thread before the call returns; as a task whose work is on the
// blocking pool; or as a task on the worker pool.
enum class Runs { Main, Pool, Task };

enum class ArgKind {
    String,  // a JSON string (paths are taken as written)
    Bool,
    U16,
    U32,
    U64,
    I64,     // a whole number within the signed 64-bit range
    Variant, // one of `variants`, exact case
    Record,  // a record: an object, or its array form
    Object,  // an object only (records tagged by a member)
    List,    // an array
};

// The decoder's own text when a value cannot be decoded, or empty when it can.
using ArgCheck = std::string (*)(const Json& value);

struct ArgSpec {
    std::string_view key;   // lower camel case, matched exactly
    ArgKind kind;
    bool optional = false;  // may be absent or null
    std::span<const std::string_view> variants = {};
    std::string_view type_name = {}; // for messages: the record's name
    ArgCheck check = nullptr;        // deeper decoding, supplied by the feature that owns the type
};

class Call {
public:
    Call(Context& ctx, std::string_view command, const Json& args) : ctx(ctx), command(command), args_(args) {}

    Context& ctx;
    std::string_view command;

    AppState& state() const { return ctx.state; }
    WindowOps& window() const { return ctx.window; }

    // The argument's value; a JSON null when it is absent. The dispatcher has already checked
    // every argument of the command's row, so the typed accessors below cannot fail.
    const Json& arg(std::string_view key) const;
    bool has(std::string_view key) const { return !arg(key).is_null(); }
    std::string text(std::string_view key) const;
    std::filesystem::path path(std::string_view key) const { return vyre::platform::utf8_path(text(key)); }
    bool flag(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::uint64_t unsigned_integer(std::string_view key) const;

    // The failure of an argument found wrong by the handler's own decoding.
    std::unexpected<std::string> invalid(std::string_view key, std::string_view detail) const;

private:
    const Json& args_;
};

using Handler = Answer (*)(Call& call);

struct Command {
    std::string_view name;
    Runs runs;
    std::vector<ArgSpec> args;
    Handler handler;
};

// The text every command of a feature that is not built answers.
inline constexpr std::string_view kNotAvailable = "This feature is not available yet.";
Answer not_available(Call& call);

// Checks the call's arguments in the order of the command's row; the first failure's message
// (naming key and command), or empty when all decode.
std::string check_args(const Command& cmd, const Json& args);

} // namespace app
