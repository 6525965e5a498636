/*
 * Tests how the server gets into the config files of its clients. codex_config_with_server and
 * claude_config_with_server work on text alone: old file text and program path in, new text or an
 * error out. install_mcp_server does the same on disk, with a backup, and mcp_client_status then
 * reports what it finds; both run in the home folder that vyre::testing supplies. Throughout,
 * other entries must survive, ours must be there once, and a config that cannot be used must stay
 * untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ac/mcp/registration.hpp"
#include "vyre/testing/temp_home.hpp"

namespace ac::mcp {
namespace {

namespace fs = std::filesystem;
using vyre::testing::read_text;
using vyre::testing::write_text;

const fs::path kExe = "/opt/vyre/bin/vyre-ridirad-aduvode";
// The exact table each accepted Codex config must end with. The path stands in single quotes, a
// TOML literal string, since it holds no single quote itself.
const std::string kTable = "[mcp_servers.vyre-content-manager]\ncommand = '/opt/vyre/bin/vyre-ridirad-aduvode'\nargs = [\"--mcp\"]\n";

TEST(McpRegistration, QuotingAndSections) {
    EXPECT_EQ(toml_quote_path("C:\\Games\\vyre.exe"), "'C:\\Games\\vyre.exe'");
    // A TOML literal string takes backslashes as they are but cannot contain a single quote. Such
    // a path becomes a basic string in double quotes, where backslashes and double quotes need a
    // backslash before them.
    EXPECT_EQ(toml_quote_path("C:\\Bob's \"Games\"\\v.exe"), "\"C:\\\\Bob's \\\"Games\\\"\\\\v.exe\"");
    EXPECT_TRUE(is_mcp_server_section("[mcp_servers.vyre-content-manager]", kServerName));
    // After the name must come a closing bracket or a dot: .env is a sub-table of ours, while a 2
    // makes it another server.
    EXPECT_TRUE(is_mcp_server_section("[mcp_servers.vyre-content-manager.env]", kServerName));
    EXPECT_FALSE(is_mcp_server_section("[mcp_servers.vyre-content-manager2]", kServerName));
    EXPECT_FALSE(is_mcp_server_section("[mcp_servers.other]", kServerName));
}

// Every accepted row comes back with our table last, set off by one blank line if anything
// precedes it; a blank line already there is not doubled. Line ends come out as LF even when the
// input had CRLF, and a note inside a removed table goes with it.
TEST(McpRegistration, CodexKeepsOtherTablesAndDropsOurs) {
    struct Case {
        const char* name;
        std::string old_text, expect; // expect "!" + message for a refusal
    };
    // Tables are found by parsing, so a header inside a multi-line string is only text and stays.
    // TOML does not let a later header add to an inline table, so an inline mcp_servers has to be
    // rewritten: other becomes a table of its own, with args now ahead of command. Where
    // mcp_servers is not a table, the config is refused.
    const Case cases[] = {
        {"empty file", "", kTable},
        {"blank file", " \n\n", kTable},
        {"tables around ours and a sub-table, CRLF",
         "model = \"o3\"\r\n\r\n[mcp_servers.first]\r\ncommand = 'a'\r\n\r\n[mcp_servers.vyre-content-manager]\r\n"
         "command = 'old'\r\n# a note\r\n[mcp_servers.vyre-content-manager.env]\r\nX = 1\r\n[mcp_servers.last]\r\ncommand = 'z'\r\n\r\n",
         "model = \"o3\"\n\n[mcp_servers.first]\ncommand = 'a'\n\n[mcp_servers.last]\ncommand = 'z'\n\n" + kTable},
        {"the old name's table goes too", "[mcp_servers.marrow-glintex]\ncommand = 'x'\n[profile]\nname = 'a'\n",
         "[profile]\nname = 'a'\n\n" + kTable},
        {"a table whose name only begins like ours stays",
         "[mcp_servers.vyre-content-manager2]\ncommand = 'k'\n", "[mcp_servers.vyre-content-manager2]\ncommand = 'k'\n\n" + kTable},
        {"broken file", "[mcp_servers\ncommand = ", "!config.toml is not valid TOML"},
        // Read as TOML, not line by line:
        {"our header with a note after it",
         "[mcp_servers.vyre-content-manager] # mine\ncommand = 'old'\n[profile]\nname = 'a'\n",
         "[profile]\nname = 'a'\n\n" + kTable},
        {"a top-level dotted key for our server, and one for another",
         "model = 'o3'\nmcp_servers.vyre-content-manager.command = 'old'\nmcp_servers.other.command = 'o'\n",
         "model = 'o3'\nmcp_servers.other.command = 'o'\n\n" + kTable},
        {"a multi-line string holding a line like our table",
         "notes = '''\n[mcp_servers.vyre-content-manager]\nkeep me\n'''\n[mcp_servers.vyre-content-manager]\ncommand = 'old'\n",
         "notes = '''\n[mcp_servers.vyre-content-manager]\nkeep me\n'''\n\n" + kTable},
        {"our server inside an inline table of servers, the others kept as tables",
         "model = 'o3'\nmcp_servers = { vyre-content-manager = { command = 'x' }, other = { command = 'o', args = ['-v'] } }\n",
         "model = 'o3'\n\n[mcp_servers.other]\nargs = [ '-v' ]\ncommand = 'o'\n\n" + kTable},
        {"servers that are no table", "mcp_servers = 5\n", "!`mcp_servers` in config.toml is not a table"},
        {"servers as an array of tables", "[[mcp_servers]]\ncommand = 'x'\n", "!`mcp_servers` in config.toml is not a table"},
    };
    for (const Case& c : cases) {
        auto got = codex_config_with_server(c.old_text, kExe);
        // The row gives only the start of the message and the ending is checked separately, which
        // leaves room for the parser's details in between.
        if (c.expect.starts_with("!")) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_TRUE(got.error().starts_with(c.expect.substr(1))) << got.error();
            EXPECT_TRUE(got.error().ends_with("; fix or remove it first.")) << got.error();
        } else {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(*got, c.expect) << c.name;
        }
    }
}

TEST(McpRegistration, ClaudeDesktopKeepsOtherServersSorted) {
    auto got = claude_config_with_server(
        R"({"theme":"dark","mcpServers":{"zeta":{"command":"z"},"marrow-glintex":{"command":"m"},"alpha":{"command":"a"}}})", kExe);
    ASSERT_TRUE(got);
    // Keys are sorted at each level, so mcpServers moves ahead of theme and our entry lands
    // between alpha and zeta. The marrow-glintex entry is dropped, as it is from the Codex config.
    EXPECT_EQ(*got, "{\n  \"mcpServers\": {\n    \"alpha\": {\n      \"command\": \"a\"\n    },\n"
                    "    \"vyre-content-manager\": {\n      \"args\": [\n        \"--mcp\"\n      ],\n"
                    "      \"command\": \"/opt/vyre/bin/vyre-ridirad-aduvode\"\n    },\n"
                    "    \"zeta\": {\n      \"command\": \"z\"\n    }\n  },\n  \"theme\": \"dark\"\n}");
    EXPECT_EQ(claude_config_with_server("[1,2]", kExe).error(), "claude_desktop_config.json must contain a JSON object.");
    // A null mcpServers counts as the wrong type, not as a missing one, and is refused like the
    // others.
    for (const char* servers : {R"({"mcpServers":[]})", R"({"mcpServers":null})", R"({"mcpServers":7})"})
        EXPECT_EQ(claude_config_with_server(servers, kExe).error(),
                  "`mcpServers` in claude_desktop_config.json is not an object.")
            << servers;
    // Numbers stay as the player wrote them, however many digits.
    auto numbers = claude_config_with_server(
        R"({"big":12345678901234567890123,"exp":1e5,"frac":0.10,"neg":-0.0,"int":42,"mcpServers":{}})", kExe);
    // Reading these numbers as doubles and writing them out again would lose digits of the
    // 23-digit one and turn 0.10 into 0.1, so their text has to be carried over.
    ASSERT_TRUE(numbers) << numbers.error();
    for (const char* kept : {"\"big\": 12345678901234567890123", "\"exp\": 1e5", "\"frac\": 0.10", "\"neg\": -0.0",
                             "\"int\": 42"})
        EXPECT_NE(numbers->find(kept), std::string::npos) << kept << " in " << *numbers;
    // Only the start is compared, since the parser's own message follows in the brackets.
    EXPECT_TRUE(claude_config_with_server("{", kExe).error().starts_with("claude_desktop_config.json is not valid JSON ("));
}

TEST(McpRegistration, InstallBacksUpOnceAndStatusFollows) {
    // Spelled out here and not taken from mcp_client_config_path, so the path that install returns
    // is checked against an independent one.
    const fs::path codex = vyre::testing::current_home().home() / ".codex" / "config.toml";
    EXPECT_FALSE(mcp_client_status(McpClient::Codex, kExe).detected);
    write_text(codex, "[profile]\nname = 'a'\n");
    // A config file is enough for detected, while configured also needs our entry in it.
    EXPECT_TRUE(mcp_client_status(McpClient::Codex, kExe).detected);
    EXPECT_FALSE(mcp_client_status(McpClient::Codex, kExe).configured);
    ASSERT_EQ(install_mcp_server(McpClient::Codex, kExe).value(), codex);
    // The second install must neither add a second table nor renew the backup. A renewed backup
    // would hold our own output, and the player's text from before the first install would be
    // lost.
    ASSERT_EQ(install_mcp_server(McpClient::Codex, kExe).value(), codex);
    EXPECT_EQ(read_text(codex), "[profile]\nname = 'a'\n\n" + kTable);
    EXPECT_EQ(read_text(fs::path(codex.string() + ".vizido.bak")), "[profile]\nname = 'a'\n");
    EXPECT_TRUE(mcp_client_status(McpClient::Codex, kExe).configured);

    // A missing Claude folder is made; a stored command with other separators counts as ours.
    auto claude = mcp_client_config_path(McpClient::ClaudeDesktop).value();
    ASSERT_EQ(install_mcp_server(McpClient::ClaudeDesktop, kExe).value(), claude);
    EXPECT_FALSE(fs::exists(claude.string() + ".vizido.bak")); // nothing was there to back up
    // In JSON a double backslash is one, so the stored command reads
    // \opt\vyre//bin/vyre-ridirad-aduvode. It must match kExe once the separators are evened out,
    // and the missing args do not stop it from counting as configured.
    write_text(claude, R"({"mcpServers":{"vyre-content-manager":{"command":"\\opt\\vyre//bin/vyre-ridirad-aduvode"}}})");
    EXPECT_TRUE(mcp_client_status(McpClient::ClaudeDesktop, kExe).configured);
    // A broken file is refused and left as it is, without a backup.
    write_text(claude, "{broken");
    EXPECT_FALSE(install_mcp_server(McpClient::ClaudeDesktop, kExe));
    EXPECT_EQ(read_text(claude), "{broken");
    EXPECT_FALSE(fs::exists(claude.string() + ".vizido.bak"));
}

// The backup holds what the config held (API keys in `env` often): the player's alone. A config
// made read-only is refused and left as it is.
TEST(McpRegistration, BackupsArePrivateAndReadOnlyConfigsStay) {
    auto claude = mcp_client_config_path(McpClient::ClaudeDesktop).value();
    const std::string secret = R"({"mcpServers":{"x":{"command":"x","env":{"API_KEY":"sk-1"}}}})";
    write_text(claude, secret);
    // The config starts out readable by group and others, so a backup that took over its mode
    // would fail the check below.
    fs::permissions(claude, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    ASSERT_TRUE(install_mcp_server(McpClient::ClaudeDesktop, kExe));
    const fs::path backup = claude.string() + ".vizido.bak";
    EXPECT_EQ(read_text(backup), secret);
    // The mask leaves out the owner's bits, so any permission for group or others makes this
    // differ from none.
    EXPECT_EQ(fs::status(backup).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    const fs::path codex = vyre::testing::current_home().home() / ".codex" / "config.toml";
    write_text(codex, "[profile]\nname = 'a'\n");
    // Readable by everyone, writable by no one.
    fs::permissions(codex, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, fs::perm_options::replace);
    auto refused = install_mcp_server(McpClient::Codex, kExe);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "config.toml is read-only, so it was left as it is. Make it writable and try again.");
    EXPECT_EQ(read_text(codex), "[profile]\nname = 'a'\n");
    // The refusal has to come before the backup is written. This check also relies on a fresh home
    // for each test, because the install test above leaves a backup at the same path.
    EXPECT_FALSE(fs::exists(codex.string() + ".vizido.bak"));
}

TEST(McpRegistration, ClaudeCodeCommand) {
    // The command is meant to be pasted into a shell: the double quotes hold a path with spaces
    // together, and the lone -- ends the options of claude itself, so that --mcp goes to our
    // program.
    EXPECT_EQ(claude_code_command(kExe),
              "claude mcp add vyre-content-manager --scope user -- \"/opt/vyre/bin/vyre-ridirad-aduvode\" --mcp");
}

} // namespace
} // namespace ac::mcp
