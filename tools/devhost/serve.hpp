#pragma once
// vyre-devhost serve [--port N]: the test bridge. Builds the same state and start-up as the program
// (without a window), serves the embedded front end and the commands over HTTP on 127.0.0.1 with a
// per-run token, prints the page's URL on one line and serves until interrupted.
namespace vyre::devhost {

int serve_main(int argc, char** argv);

} // namespace vyre::devhost
