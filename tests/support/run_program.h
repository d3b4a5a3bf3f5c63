// Runs one of the built programs as a child process, the way a user's shell
// would, and captures everything it writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vornkit::test {

struct RunOptions {
  std::string stdin_data;                  // fed to the child's standard input
  std::optional<std::string> stdout_path;  // send stdout to this file instead (e.g. /dev/full)
  bool close_stdout = false;               // start the child with stdout closed
  std::vector<std::string> env;            // extra NAME=VALUE entries (e.g. LD_PRELOAD)
  std::optional<std::string> argv0;        // override argv[0] (default: the program path)
  std::optional<std::string> cwd;          // working directory of the child
  bool merge_stderr = false;               // stderr into the same pipe as stdout (2>&1)
  size_t keep_stdout_tail = 0;             // if non-zero, keep only this many last bytes of stdout
  bool measure_peak_rss = false;           // fill RunResult::peak_rss_kib (runs through a launcher)
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;         // exit status, or 128 + signal number
  long peak_rss_kib = -1;  // peak resident memory of the program, if measured
};

// Runs `program` with `args` (argv[1..]) and returns what it wrote. With
// VORNKIT_TEST_VALGRIND set to the path of valgrind, the program runs under
// it (except with an argv0 override) and any error it reports fails the
// current test.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &options = {});

// Whether run_program runs the programs under valgrind, for tests whose
// inputs would take too long there.
bool under_valgrind();

// Reads a whole file as bytes; fails the current test if it cannot.
std::string read_file(const std::string &path);

// Writes `data` to a fresh file in a per-process scratch directory and
// returns its path.
std::string scratch_file(const std::string &name, const std::string &data);

// The per-process scratch directory itself, for tests that run a program in
// it so that operands are plain names.
std::string scratch_dir();

}  // namespace vornkit::test
