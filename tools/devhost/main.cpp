// vyre-devhost: drives the real dispatcher without a window (a developer and test tool, not
// shipped).
#include <cstdio>
#include <cstring>

#include <ac/input/controllers.hpp>
#include <vyre/platform/controllers.hpp>
#include <vyre/platform/paths.hpp>

#include "app/entry.hpp"
#include "app/mcp_stdio.hpp"
#include "modes.hpp"
#include "serve.hpp"

int main(int argc, char** argv) {
    // Scripted game controllers: the JSON file named here is read again at every enumeration and
    // every read (no file: no controllers).
    if (auto script = vyre::platform::env_var("VYRE_FAKE_CONTROLLERS"); script && !script->empty())
        ac::input::set_controller_backend(vyre::platform::scripted_controllers_file(*script));
    // The assistant mode, as the program runs it: what mcp_install registers from the test bridge
    // (this executable's own path) is then a working command.
    if (app::has_mcp_switch(argc, argv)) {
        app::serve_mcp_stdio();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return vyre::devhost::serve_main(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "invoke") == 0) return vyre::devhost::invoke_main(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "repl") == 0) return vyre::devhost::repl_main(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "extract") == 0) return vyre::devhost::extract_main(argc - 2, argv + 2);
    std::fputs("usage: vyre-devhost serve [--port N]\n"
               "       vyre-devhost invoke NAME [JSON-ARGS]\n"
               "       vyre-devhost repl\n"
               "       vyre-devhost extract SOURCE DEST\n"
               "       vyre-devhost --mcp\n",
               stderr);
    return 2;
}
