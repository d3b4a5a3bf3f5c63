// listpeek: the program's entry point; the run itself is in cli.cpp, where
// the tests and the fuzz target call it too.

#include "cli.h"

int main(int argc, char **argv) { return listpeek::run(argc, argv); }
