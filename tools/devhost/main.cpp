// vyre-devhost: drives the real dispatcher without a window (a developer and test tool, not
// shipped).
#include <cstdio>
#include <cstring>

#include "modes.hpp"
#include "serve.hpp"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return vyre::devhost::serve_main(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "invoke") == 0) return vyre::devhost::invoke_main(argc - 2, argv + 2);
    if (argc >= 2 && std::strcmp(argv[1], "repl") == 0) return vyre::devhost::repl_main(argc - 2, argv + 2);
    std::fputs("usage: vyre-devhost serve [--port N]\n"
               "       vyre-devhost invoke NAME [JSON-ARGS]\n"
               "       vyre-devhost repl\n",
               stderr);
    return 2;
}
