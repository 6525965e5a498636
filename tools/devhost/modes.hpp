#pragma once
// The modes of vyre-devhost. Each returns the process's exit code (2 for its own usage errors).
namespace vyre::devhost {

// invoke NAME [JSON-ARGS]: runs one command through the real dispatcher after the program's own
// start-up (settings from the application folder, the game folder settled, no window) and prints
// one line: {"ok":<value>} or {"error":"<message>"}.
int invoke_main(int argc, char** argv);

// repl: one state for the whole run; reads {"cmd":"NAME","args":{...}} lines from standard input
// and prints one answer line each, in the same form; {"cmd":"wait_idle"} answers {"ok":null} once
// no drive, benchmark, install or download runs; events are printed as they come as
// {"event":"NAME","payload":...}. Ends at the end of input.
int repl_main(int argc, char** argv);

// extract SOURCE DEST: unpacks one archive into DEST as a mod scan does, with SOURCE's file name
// as the display name; prints each progress report as {"event":"mod-progress","payload":{...}}
// and ends with {"ok":null} (exit code 0) or {"error":"<message>"} (exit code 1).
int extract_main(int argc, char** argv);

// With VYRE_STEPPED_CLOCK set, the drive's FPS meter and telemetry sampler follow the fake game's
// stepped clock (tools/fake_game/stepped_clock.hpp) instead of the steady clock. Called before the
// start-up. end_stepped_clock gives the meters the steady clock back and removes the clock's page
// of this process, before the process ends.
void use_stepped_clock_when_asked();
void end_stepped_clock();

} // namespace vyre::devhost
