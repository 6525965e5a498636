/*
 * Tests the server as a client sees it, one line of JSON-RPC text in and one reply line, or none,
 * out. The protocol tests send their lines through answer, which builds a new context each time,
 * so no line depends on an earlier one. The catalogue test reads the tool list directly, first the
 * names, schemas and limits, then the whole text against a golden file. Where whole strings are
 * compared, key order and spacing count as well as content.
 */
#include <gtest/gtest.h>

#include "ac/core/json.hpp"
#include "ac/mcp/catalogue.hpp"
#include "ac/mcp/protocol.hpp"
#include "vyre/testing/temp_home.hpp"

namespace ac::mcp {
namespace {

std::string answer(const std::string& line) {
    ToolContext ctx;
    ctx.backups = vyre::testing::make_temp_dir("backups");
    auto r = handle_line(ctx, line);
    return r ? *r : std::string("<none>");
}

// Ids come back as sent, whatever their type, though with object keys sorted. A jsonrpc of "1.0"
// or none at all is accepted, and method and tool names are case-sensitive. An unknown method
// gives an error object with -32601, whereas a failed tool call is a normal result with isError
// set. Arguments that are no object do not count as a confirmation.
TEST(McpProtocol, RawLines) {
    struct Case {
        std::string line, reply;
    };
    // What asks for a reply is the presence of the id key, not its value: a null id is answered, a
    // missing one is not. In a batch the entries without an id and those that are no object drop
    // out, and the others are answered in order. If none is left there is no reply at all, not an
    // empty array.
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"", "<none>"},
        {"    ", "<none>"},
        {"\xC2\xA0\xC2\xA0", "<none>"}, // no-break spaces only
        {"[]", "<none>"},
        {R"([{"id":1,"method":"ping"},{"method":"ping"},{"id":"b","method":"ping"},5,[]])",
         R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":"b","jsonrpc":"2.0","result":{}}])"},
        {R"([{"method":"ping"}])", "<none>"},
        {R"({"method":"ping"})", "<none>"},
        {"7", "<none>"},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"b":[1,2.5,"x"],"a":true},"method":"ping"})",
         R"({"id":{"a":true,"b":[1,2.5,"x"]},"jsonrpc":"2.0","result":{}})"},
        {R"({"id":-3,"jsonrpc":"1.0","method":"ping"})", R"({"id":-3,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":1})", R"({"error":{"code":-32601,"message":"method not found: "},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"result":{}})", R"({"error":{"code":-32601,"message":"method not found: "},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"Ping"})", R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"prompts/list"})", R"({"id":1,"jsonrpc":"2.0","result":{"prompts":[]}})"},
        {R"({"id":1,"method":"resources/list"})", R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})"},
        {R"({"id":1,"method":"tools/call"})",
         R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: ","type":"text"}],"isError":true}})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"GET_STATUS"}})",
         R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown tool: GET_STATUS","type":"text"}],"isError":true}})"},
        {R"({"id":2,"method":"tools/call","params":{"name":"restore_original_settings","arguments":[true]}})",
         R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Pass confirm: true to restore.","type":"text"}],"isError":true}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(c.line), c.reply) << c.line;

    // Lines that are not one JSON text: a -32700 reply with a null id.
    for (std::string bad : {std::string("{\"id\":1,\"method\":\"ping\"}\xC2\xA0"), std::string("{\"id\":1} {\"id\":2}"),
                            std::string("{\"id\":1,"), std::string(100000, '['),
                            std::string("[1e999999]")}) { // a number too large is a parse error too
        // The trailing no-break space makes the first line invalid, although a line of nothing
        // else is ignored above. The 100,000 brackets must end in an error reply and not exhaust
        // the stack.
        auto reply = nlohmann::json::parse(answer(bad));
        EXPECT_EQ(reply["error"]["code"], -32700) << bad.substr(0, 40);
        // The id is null even where the line began with a readable one, as in the first.
        EXPECT_TRUE(reply["id"].is_null());
        EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with("parse error: "));
    }
    // An id nested deeper than the limit is refused before anything is built.
    std::string deep_id = std::string(300, '[') + std::string(300, ']');
    // The brackets balance, so the line is valid JSON and only its depth can cause the error.
    EXPECT_TRUE(answer(R"({"id":)" + deep_id + R"(,"method":"ping"})").find("-32700") != std::string::npos);
}

TEST(McpProtocol, InitializeChoosesTheVersion) {
    struct Case {
        std::string params, version;
    };
    // A known version is echoed. An unknown one, a number or null params falls back to 2025-06-18
    // without an error.
    const Case cases[] = {
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
        {R"({"protocolVersion":20241105})", "2025-06-18"},
        {"null", "2025-06-18"},
    };
    for (const Case& c : cases) {
        // Params are pasted in as raw JSON, so the last row sends a real null, not the text
        // "null".
        auto reply = nlohmann::json::parse(answer(R"({"id":1,"method":"initialize","params":)" + c.params + "}"));
        EXPECT_EQ(reply["result"]["protocolVersion"], c.version) << c.params;
    }
    auto reply = nlohmann::json::parse(answer(R"({"id":1,"method":"initialize"})"));
    EXPECT_EQ(reply["result"]["serverInfo"].dump(),
              R"({"name":"vyre-content-manager","title":"Vyre Ridirad Aduvode","version":"0.1.2"})");
    EXPECT_EQ(reply["result"]["capabilities"].dump(), R"({"tools":{"listChanged":false}})");
    const std::string instructions = reply["result"]["instructions"];
    // Pins the length in bytes: an edit to the instructions that changes it must change this
    // number too.
    EXPECT_EQ(instructions.size(), 662u);
    EXPECT_TRUE(instructions.ends_with("(FPS cost, drift feel)."));
}

TEST(McpCatalogue, TwentyToolsAsAnnounced) {
    const json tools = mcp_tool_catalogue();
    // Stops the test on a wrong count, because the checks below reach tools by index, and reading
    // a const json array past its end is undefined.
    ASSERT_EQ(tools.size(), 20u);
    std::vector<std::string> names;
    for (const auto& t : tools) names.push_back(t["name"]);
    // The order matters as well: further down, 9 is set_settings, 13 is update_controls and 15 is
    // update_session_setup. A tool added ahead of these shifts the indexes.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "get_status", "get_last_fps", "get_progress", "get_car_profiles", "save_car_profile",
                         "delete_car_profile", "list_settings_pages", "get_settings", "search_settings", "set_settings",
                         "apply_graphics_profile", "restore_original_settings", "get_controls", "update_controls",
                         "get_session_setup", "update_session_setup", "list_controls_presets", "apply_controls_preset",
                         "list_cars", "list_tracks"}));
    // A tool without arguments still announces a complete object schema, with empty properties and
    // required lists.
    EXPECT_EQ(ac::core::dump_json(tools[0]["inputSchema"]),
              R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
    for (const auto& t : tools) {
        EXPECT_EQ(t["annotations"]["destructiveHint"], false);
        EXPECT_EQ(t["annotations"]["idempotentHint"], true);
        EXPECT_EQ(t["annotations"]["openWorldHint"], false);
    }
    const json& steering = tools[13]["inputSchema"]["properties"]["steering"];
    // These limits have to agree with the clamping in update_controls, which raises a lock of 30
    // to 40 and a gamma of 0 to 0.2. Comparing dumped text also tells 40 from 40.0, which compare
    // equal as json values.
    EXPECT_EQ(ac::core::dump_json(steering["properties"]["gamma"]), R"({"maximum":20,"minimum":0.2,"type":"number"})");
    EXPECT_EQ(ac::core::dump_json(steering["properties"]["lock"]["minimum"]), "40");
    EXPECT_EQ(steering["required"], json::array());
    // A pedal entry must say which pedal it means; steering has no required field, so a client can
    // send just what it changes.
    EXPECT_EQ(tools[13]["inputSchema"]["properties"]["pedals"]["items"]["required"], json::array({"id"}));
    EXPECT_EQ(tools[9]["inputSchema"]["properties"]["changes"]["items"]["required"], json::array({"id", "value"}));
    const json& session = tools[15]["inputSchema"]["properties"];
    EXPECT_EQ(session["track_grip"]["enum"].size(), 6u);
    EXPECT_EQ(session["assist_preset"]["enum"], json::array({"drift", "gamer", "intermediate", "pro"}));
    EXPECT_EQ(ac::core::dump_json(session["duration_minutes"]), R"({"description":"0 = unlimited","maximum":600,"minimum":0,"type":"integer"})");

    // The whole catalogue as written on the wire, against its golden copy (VYRE_UPDATE_GOLDEN=1
    // writes it anew, to be read over before it is committed).
    const auto golden = std::filesystem::path(VYRE_TEST_DATA) / "catalogue.json";
    // With the variable set, the comparison below reads back what was just written and so checks
    // nothing new; run again without it.
    if (std::getenv("VYRE_UPDATE_GOLDEN")) vyre::testing::write_text(golden, ac::core::dump_json(tools) + "\n");
    EXPECT_EQ(ac::core::dump_json(tools) + "\n", vyre::testing::read_text(golden));
}

} // namespace
} // namespace ac::mcp
