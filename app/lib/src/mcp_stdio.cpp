#include "app/mcp_stdio.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <stdio.h>
#include <unistd.h>

#include "ac/core/json.hpp"
#include "app/settings.hpp"

namespace app {

namespace {

bool write_line(std::FILE* out, std::string text) {
    text.push_back('\n');
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
    return std::fflush(out) == 0;
}

} // namespace

namespace {

enum class LineRead { Line, TooLong, End };

// One line without its line feed, at most `cap` bytes of it kept; the rest of a longer line is
// read and dropped, so no line can take more memory than that.
LineRead read_line(std::FILE* in, std::string& line, std::size_t cap) {
    line.clear();
    bool too_long = false, any = false;
    for (int c; (c = std::getc(in)) != EOF;) {
        any = true;
        if (c == '\n') return too_long ? LineRead::TooLong : LineRead::Line;
        if (line.size() < cap + 1) line.push_back(static_cast<char>(c));
        else too_long = true;
    }
    // The last line may lack its line feed.
    if (!any) return LineRead::End;
    return too_long ? LineRead::TooLong : LineRead::Line;
}

} // namespace

void run_mcp_lines(std::FILE* in, std::FILE* out, const McpContext& ctx, const JsonRpcHandler& handler,
                   std::mutex* between_messages) {
    std::string buf;
    for (;;) {
        // One byte beyond the cap is kept, so that the message's own reader refuses it by length.
        const LineRead got = read_line(in, buf, ac::mcp::kMaxLineBytes);
        if (got == LineRead::End) break; // end of input or a read error
        if (got == LineRead::TooLong) {
            std::unique_lock<std::mutex> busy;
            if (between_messages) busy = std::unique_lock(*between_messages);
            if (!write_line(out, ac::mcp::line_too_long_reply())) break;
            continue;
        }
        std::string_view line(buf);
        if (!ac::core::is_valid_utf8(line)) break;
        if (line.ends_with('\r')) line.remove_suffix(1);

        std::unique_lock<std::mutex> busy;
        if (between_messages) busy = std::unique_lock(*between_messages);
        auto reply = ac::mcp::handle_line(ctx, line, handler);
        if (reply && !write_line(out, std::move(*reply))) break;
    }
}

void watch_mcp_gate(const std::function<bool()>& gate_open, const std::function<void(std::chrono::nanoseconds)>& sleep) {
    do {
        sleep(std::chrono::seconds(1));
    } while (gate_open());
}

void serve_mcp_stdio() {
    auto dir = app_data_dir();
    if (!dir || !mcp_gate_open(*dir)) return;

    // The watchdog ends the process once the switch is off, but only between two messages, so a
    // tool that is writing a file is never cut off halfway.
    static std::mutex between_messages;
    std::thread([dir = *dir] {
        watch_mcp_gate([&] { return mcp_gate_open(dir); }, [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
        between_messages.lock();
        std::fflush(stdout);
        std::_Exit(0);
    }).detach();

    const McpContext ctx = settle_mcp_context(*dir);

    // The replies go to a copy of standard output; standard output itself then points at standard
    // error, so nothing else printed by the process can reach the client as a broken message. A
    // client that closes its end ends the loop (a failed write), not the process by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::FILE* out = stdout;
    std::fflush(stdout);
    if (int copy = ::dup(STDOUT_FILENO); copy >= 0) {
        if (std::FILE* f = ::fdopen(copy, "w")) {
            out = f;
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
        } else {
            ::close(copy);
        }
    }
    run_mcp_lines(stdin, out, ctx, [](const McpContext& c, const nlohmann::json& m) {
        return ac::mcp::handle_jsonrpc_request(c, m);
    }, &between_messages);
    std::fflush(out);
}

} // namespace app
