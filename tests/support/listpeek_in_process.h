// Runs listpeek's whole program in this process (listpeek::run), with its
// standard output and standard error captured: for tests that set a
// run-time switch of the program, and for the fuzz targets, which cannot
// afford a child process per input.
#pragma once

#include <string>
#include <vector>

namespace vornkit::test {

struct InProcessRun {
  int status = -1;
  std::string out, err;
};

// A memory file holding `data`, at offset 0; the caller closes it. Its
// name for the program is /proc/self/fd/N.
int memfd_holding(const std::string &data);

// Runs listpeek with `args` (argv[1..]), standard input from `stdin_fd`
// when it is not -1.
InProcessRun run_listpeek_in_process(const std::vector<std::string> &args, int stdin_fd = -1);

}  // namespace vornkit::test
