// listpeek: one run of the program, from the arguments to the exit status.
#pragma once

namespace listpeek {

// Runs listpeek on `argv` as `main` would, from the state of a fresh
// process, and returns the exit status. --version, --help, unknown options
// and lost output end the process instead.
int run(int argc, char **argv);

}  // namespace listpeek
