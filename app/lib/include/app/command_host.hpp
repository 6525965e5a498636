#pragma once
// The contract between the core and its transports (the window's bridge, the test bridge served
// over HTTP, and vyre-devhost). Every transport carries the same two things: commands called by
// name with one JSON object of arguments and answered exactly once, and events pushed from the core.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {

// Objects keep their members in the order they were built (records are written in their declared
// order); a generic map is built with its keys in ascending order.
using Json = nlohmann::ordered_json;

// A command's answer: one JSON value, or one message shown to the player.
using Answer = std::expected<Json, std::string>;

// Receives the answer; called exactly once, from any thread.
using AnswerFn = std::function<void(Answer)>;

// Receives events pushed by the core ("update-progress", "mod-progress", ...); any thread.
using EventFn = std::function<void(std::string_view event, const Json& payload)>;

// The main-thread queue: the wx event loop in the window, a plain loop in tools and tests.
class MainThread {
public:
    virtual ~MainThread() = default;
    // Runs `fn` on the main thread, in order of posting.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool is_main_thread() const = 0;
};

// What the core needs of the window. The window host implements it; without a window a headless
// implementation records the calls.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual bool is_fullscreen() const = 0;
    virtual void set_fullscreen(bool on) = 0;
    // Opens a folder, file or URL with the system's opener; false when that failed to start.
    virtual bool open_with_system(const std::string& target) = 0;
    // Opens a folder and waits a moment for the opener's verdict (any thread; it may take seconds);
    // the error says why nothing opened. Here: open_with_system, whose failure is all it knows.
    virtual std::expected<void, std::string> open_folder(const std::string& dir) {
        if (open_with_system(dir)) return {};
        return std::unexpected(std::string("the system's opener could not be started"));
    }
    // Lets the page load files below this folder (recursively) through the asset scheme.
    virtual void allow_asset_dir(const std::string& dir) = 0;
    // Closes the main window for a drive, and makes it again afterwards.
    virtual void close_main_window() = 0;
    virtual void recreate_main_window() = 0;
    // Whether the main window exists now (any thread).
    virtual bool has_main_window() const = 0;
};

// The core as the transports see it.
class CommandHost {
public:
    virtual ~CommandHost() = default;
    // Runs command `name`; `done` receives the answer exactly once. Returns false, without calling
    // `done`, when no command has that name (the transport answers that itself).
    virtual bool invoke(std::string_view name, Json args, AnswerFn done) = 0;
    // The same with the arguments as JSON text, as the page and the test bridge send them; the
    // dispatcher refuses a member repeated inside an argument. Empty text means no arguments.
    virtual bool invoke_text(std::string_view name, std::string_view args_json, AnswerFn done) {
        Json args = args_json.empty() ? Json::object() : Json::parse(args_json, nullptr, false);
        if (args.is_discarded()) args = Json::object();
        return invoke(name, std::move(args), std::move(done));
    }
    // Where pushed events go (one receiver; set before the first command).
    virtual void set_event_sink(EventFn sink) = 0;
};

} // namespace app
