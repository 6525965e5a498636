#pragma once
// The window's end of the bridge to the page, the same in every window host. The page's bridge
// script posts one JSON text per message: {"kind": "invoke", "id", "cmd", "args"} (args as JSON
// text), {"kind": "listen" | "unlisten", "event"} and {"kind": "painted"}. Commands go to the core;
// names "plugin:<group>|<operation>" are the framework's operations, refused unless the window's
// permissions allow them. Answers and events go back as scripts the web view runs in the page:
//   window.__vyre._answer(id, ok, value)   window.__vyre._event(name, payload)
// An event reaches the page only while it listens to it. All calls on the main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app/command_host.hpp"

namespace app::host {

class PageBridge {
public:
    struct Page {
        // Runs a script in the page shown now.
        std::function<void(const std::string& script)> run_script;
        // Carries out an allowed framework operation (`args` is an object) and calls `done` with its
        // answer exactly once, now or later (a dialog answers when it closes), from any thread.
        std::function<void(const std::string& name, const Json& args, AnswerFn done)> plugin_call;
    };

    PageBridge(CommandHost& commands, MainThread& main, Page page);
    ~PageBridge();
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // A message the page posted.
    void on_message(std::string_view text);
    // A new page: the old one's subscriptions end, and answers still owed to it are dropped.
    void on_new_page();
    // Pushes an event to the page, when it listens to that event.
    void emit(std::string_view event, const Json& payload);

    // The scripts that deliver an answer and an event.
    static std::string answer_script(std::int64_t id, const Answer& answer);
    static std::string event_script(std::string_view event, const Json& payload);

private:
    void answer(std::int64_t id, const Answer& a);
    // Delivers an answer on the main thread to the page that asked, and to no later one.
    AnswerFn answer_later(std::int64_t id, std::string traced_name);

    struct Shared {
        std::uint64_t generation = 0; // main thread only
        std::atomic<bool> alive{true}; // set on the main thread, read by the threads that answer
    };
    CommandHost& commands_;
    MainThread& main_;
    Page page_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::multiset<std::string> listened_;
};

} // namespace app::host
