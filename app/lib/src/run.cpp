/*
 * Prints one notice to standard error and reports success, ignoring its arguments.
 */
#include "app/run.hpp"

#include <cstdio>

namespace app {

int run(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fputs("The window is not available yet.\n", stderr);
    return 0;
}

} // namespace app
