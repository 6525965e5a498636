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

} // namespace vyre::devhost
