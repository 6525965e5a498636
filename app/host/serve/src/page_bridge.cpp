/*
 * Carries messages between a page and the program: on_message parses what the page sends and
 * routes it to a command, a plugin call or the set of listened events, and answers and events go
 * back as scripts run in the page. Answers may come late and from another thread, so answer_later
 * wraps them with the shared alive flag and page generation, which decide whether they are still
 * delivered.
 */
#include "app/host/page_bridge.hpp"

#include "ac/core/json.hpp"
#include "app/host/permissions.hpp"
#include "app/host/trace.hpp"

namespace app::host {

PageBridge::PageBridge(CommandHost& commands, MainThread& main, Page page)
    : commands_(commands), main_(main), page_(std::move(page)) {}

// Pending answers hold their own reference to shared_, so they can still read this flag once the
// bridge is gone.
PageBridge::~PageBridge() { shared_->alive = false; }

// The leading test makes the script do nothing in a page without the object. Error "x" for id 7
// gives _answer(7,false,"x"), the text quoted as JSON.
std::string PageBridge::answer_script(std::int64_t id, const Answer& a) {
    return "window.__vyre&&window.__vyre._answer(" + std::to_string(id) + "," +
           (a ? "true," + ac::core::dump_json(*a) : "false," + ac::core::dump_json(Json(a.error()))) + ")";
}

std::string PageBridge::event_script(std::string_view event, const Json& payload) {
    return "window.__vyre&&window.__vyre._event(" + ac::core::dump_json(Json(event)) + "," + ac::core::dump_json(payload) +
           ")";
}

// Raising the generation makes answers still under way for the previous page drop in answer_later.
void PageBridge::on_new_page() {
    listened_.clear();
    ++shared_->generation;
}

void PageBridge::emit(std::string_view event, const Json& payload) {
    if (!listened_.contains(std::string(event))) return;
    page_.run_script(event_script(event, payload));
}

void PageBridge::answer(std::int64_t id, const Answer& a) { page_.run_script(answer_script(id, a)); }

AnswerFn PageBridge::answer_later(std::int64_t id, std::string traced_name) {
    const std::uint64_t generation = shared_->generation;
    // The answer may come from a worker after the bridge is gone (the window closed while a command
    // ran): then it touches nothing of the bridge, not even to reach the main thread.
    return [this, main = &main_, id, name = std::move(traced_name), generation, shared = shared_](Answer a) {
        if (!shared->alive) return;
        auto deliver = [this, id, name, generation, shared, a = std::move(a)] {
            // Checked again because the bridge may have gone while this waited in the main
            // thread's queue.
            if (!shared->alive) return;
            if (!name.empty()) trace("bridge: " + name + (a ? " ok" : " error"));
            if (generation == shared->generation) answer(id, a);
        };
        // On the main thread the answer is delivered at once, before the call that gave it
        // returns.
        if (main->is_main_thread()) deliver();
        else main->post(std::move(deliver));
    };
}

void PageBridge::on_message(std::string_view text) {
    auto msg = ac::core::parse_json_strict(text);
    if (!msg || !msg->is_object()) return;
    const std::string kind = msg->value("kind", "");
    if (kind == "painted") {
        trace("first-paint " + std::to_string(unix_micros()));
        return;
    }
    if (kind == "listen" || kind == "unlisten") {
        const std::string event = msg->value("event", "");
        if (kind == "listen") {
            listened_.insert(event);
        } else if (auto it = listened_.find(event); it != listened_.end()) {
            listened_.erase(it);
        }
        return;
    }
    // A missing id or cmd reads as null and fails its type test, so the message is dropped without
    // an answer.
    if (kind != "invoke" || !(*msg)["id"].is_number_integer() || !(*msg)["cmd"].is_string()) return;
    const std::int64_t id = (*msg)["id"].get<std::int64_t>();
    const std::string cmd = (*msg)["cmd"].get<std::string>();
    // The arguments travel as JSON text inside the message, not as an object.
    const std::string args =
        msg->contains("args") && (*msg)["args"].is_string() ? (*msg)["args"].get<std::string>() : std::string("{}");
    if (is_plugin_call(cmd)) {
        if (!plugin_call_allowed(cmd)) {
            answer(id, std::unexpected(plugin_refused_message(cmd)));
            return;
        }
        // Parsing without exceptions: bad text gives a value that is not an object, and the plugin
        // then gets an empty one.
        Json parsed = Json::parse(args, nullptr, false);
        page_.plugin_call(cmd, parsed.is_object() ? parsed : Json::object(), answer_later(id, {}));
        return;
    }
    auto done = answer_later(id, cmd);
    bool known = false;
    try {
        known = commands_.invoke_text(cmd, args, done);
    } catch (const std::exception& e) {
        answer(id, std::unexpected(std::string(e.what())));
        return;
    }
    if (!known) answer(id, std::unexpected("command " + cmd + " not found"));
}

} // namespace app::host
