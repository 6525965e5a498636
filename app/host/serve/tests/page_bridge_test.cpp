/*
 * Plays the page's part towards PageBridge: JSON text goes in through on_message, and what the
 * bridge would run in the page is collected as script text. Commands stands behind the bridge and
 * answers at once, from a worker thread or when the test chooses, while plugin calls go to the
 * second Page function. Answers given on the test's own thread are in scripts as soon as
 * on_message returns, but those from another thread appear only after the main loop is run. Two
 * things must cut off what is still pending: on_new_page and the end of the bridge.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "app/executor.hpp"
#include "app/host/page_bridge.hpp"

namespace app::host {
namespace {

// "echo" answers its arguments at once; "later" answers from another thread; "held" keeps its
// answer for the test to give.
class Commands final : public CommandHost {
public:
    // The result tells whether the name is known, not whether an answer was given. On false the
    // callback is not called, and the bridge itself writes the "not found" answer.
    bool invoke(std::string_view name, Json args, AnswerFn done) override {
        if (name == "echo") {
            done(args);
            return true;
        }
        if (name == "later") {
            // The callback and the arguments go into the thread by value, because both parameters
            // are gone once invoke returns.
            workers.emplace_back([done = std::move(done), args] { done(args); });
            return true;
        }
        if (name == "held") {
            held = std::move(done);
            return true;
        }
        return false;
    }
    void set_event_sink(EventFn) override {}
    ~Commands() override {
        // A std::thread destroyed while joinable ends the program, and joining one twice throws. A
        // test that joins the workers itself must therefore empty the vector too.
        for (auto& t : workers) t.join();
    }
    std::vector<std::thread> workers;
    AnswerFn held;
};

struct Fixture {
    LoopMainThread main;
    Commands commands;
    std::vector<std::string> scripts;
    std::vector<std::string> plugin_calls;
    // Declared last, so it is built after everything it refers to and destroyed first. A worker
    // still running then finishes in the destructor of commands, while main is still there.
    PageBridge bridge{commands, main,
                      PageBridge::Page{[this](const std::string& js) { scripts.push_back(js); },
                                       [this](const std::string& name, const Json& args, AnswerFn done) {
                                           plugin_calls.push_back(name + " " + args.dump());
                                           done(Json(true));
                                       }}};
    void invoke(int id, const std::string& cmd, const std::string& args) {
        // The arguments travel as JSON text inside the message's JSON, so a test can send text
        // that does not parse without spoiling the message around it.
        bridge.on_message(Json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    }
};

TEST(PageBridge, AnswersCommandsAndFrameworkCalls) {
    Fixture f;
    f.invoke(1, "echo", R"({"a":[1,"x"]})");
    f.invoke(2, "nope", "{}");
    f.invoke(3, "plugin:window|minimize", R"({"x":1})");
    f.invoke(4, "plugin:window|set_title", "{}"); // not among the window's permissions
    f.invoke(5, "plugin:window|set_progress_bar", "not json"); // the operation gets an empty object
    f.bridge.on_message("not json at all");
    f.bridge.on_message(R"({"kind":"invoke","id":"6","cmd":"echo"})"); // an id must be a number
    // Seven messages give five answers: without a readable numeric id there is nothing to answer
    // to, so the last two leave no script.
    EXPECT_EQ(f.scripts, (std::vector<std::string>{
                             R"(window.__vyre&&window.__vyre._answer(1,true,{"a":[1,"x"]}))",
                             R"(window.__vyre&&window.__vyre._answer(2,false,"command nope not found"))",
                             R"(window.__vyre&&window.__vyre._answer(3,true,true))",
                             R"(window.__vyre&&window.__vyre._answer(4,false,"plugin:window|set_title not allowed"))",
                             R"(window.__vyre&&window.__vyre._answer(5,true,true))",
                         }));
    // set_title is missing because the permission check comes before the plugin function is
    // called.
    EXPECT_EQ(f.plugin_calls, (std::vector<std::string>{R"(plugin:window|minimize {"x":1})",
                                                        R"(plugin:window|set_progress_bar {})"}));
}

// Listeners are counted per event name: two listens and one unlisten leave a count of one, so 3
// still arrives and 4 does not. An event without a listener is dropped, not kept, which is why 1
// does not turn up after the first listen.
TEST(PageBridge, EventsOnlyWhileListenedTo) {
    Fixture f;
    f.bridge.emit("mod-progress", Json{{"done", 1}});
    f.bridge.on_message(R"({"kind":"listen","event":"mod-progress"})");
    f.bridge.on_message(R"({"kind":"listen","event":"mod-progress"})"); // two listeners in the page
    f.bridge.emit("mod-progress", Json{{"done", 2}});
    f.bridge.on_message(R"({"kind":"unlisten","event":"mod-progress"})");
    f.bridge.emit("mod-progress", Json{{"done", 3}}); // one listener is left
    f.bridge.on_message(R"({"kind":"unlisten","event":"mod-progress"})");
    f.bridge.emit("mod-progress", Json{{"done", 4}});
    f.bridge.on_message(R"({"kind":"listen","event":"csp-progress"})");
    f.bridge.on_new_page(); // a new page has subscribed to nothing yet
    f.bridge.emit("csp-progress", Json(nullptr));
    EXPECT_EQ(f.scripts, (std::vector<std::string>{
                             R"(window.__vyre&&window.__vyre._event("mod-progress",{"done":2}))",
                             R"(window.__vyre&&window.__vyre._event("mod-progress",{"done":3}))",
                         }));
}

TEST(PageBridge, LateAnswersGoToTheMainThreadAndOnlyToThePageThatAsked) {
    Fixture f;
    f.invoke(1, "later", R"({"n":1})");
    // The loop has to run on this thread for the answer to arrive. The minute is only an upper
    // bound for a slow machine.
    ASSERT_TRUE(f.main.run_until([&] { return !f.scripts.empty(); },
                                 std::chrono::steady_clock::now() + std::chrono::minutes(1)));
    EXPECT_EQ(f.scripts.back(), R"(window.__vyre&&window.__vyre._answer(1,true,{"n":1}))");

    f.invoke(2, "later", R"({"n":2})");
    f.bridge.on_new_page(); // the page reloaded before the answer came
    // Joining makes sure the second answer has been given before the loop runs. Otherwise the size
    // check could pass merely because the answer was still on its way.
    for (auto& t : f.commands.workers) t.join();
    f.commands.workers.clear();
    f.main.run_pending();
    EXPECT_EQ(f.scripts.size(), 1u);
}

TEST(PageBridge, AnAnswerAfterTheBridgeIsGoneReachesNothing) {
    LoopMainThread main;
    Commands commands;
    std::vector<std::string> scripts;
    // Held by pointer so that it can end before commands, which still owns the callback. The
    // second Page function stays empty because no plugin call is made here.
    auto bridge = std::make_unique<PageBridge>(
        commands, main, PageBridge::Page{[&](const std::string& js) { scripts.push_back(js); }, {}});
    bridge->on_message(Json{{"kind", "invoke"}, {"id", 1}, {"cmd", "held"}, {"args", "{}"}}.dump());
    ASSERT_TRUE(commands.held);
    bridge.reset(); // the window closed while the command ran
    // Called from another thread, as a slow command would do it, and joined so that anything it
    // posted is waiting when the loop runs.
    std::thread([&] { commands.held(Json(1)); }).join();
    main.run_pending();
    EXPECT_TRUE(scripts.empty());
}

} // namespace
} // namespace app::host
