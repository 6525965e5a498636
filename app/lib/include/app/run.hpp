#pragma once

namespace app {

// The whole program: picks the mode from the arguments and runs it; returns the exit code.
int run(int argc, char** argv);

} // namespace app
