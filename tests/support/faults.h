// Runners for the fault-injection tests of both programs: reads that fail
// part-way and memory that is checked as it is freed (preloaded
// libraries), no thread to be had, output that fills up part-way, a file
// that cannot be opened, and a child started with resource limits or
// without an argument vector.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace vornkit::test {

// A program and its arguments as the argument vector of an exec call.
class Command {
 public:
  Command(const std::string &program, const std::vector<std::string> &args);
  char **argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char *> pointers_;
};

// Whether a preloaded library reaches the program's read() and free(): a
// program built with clang's sanitizers carries their runtime, read()
// included, in the executable itself, where a preloaded library cannot
// come first.
bool preload_reaches_libc();

// Reads of `file`, or of standard input when it is empty, fail with EIO
// after `n` bytes.
RunOptions failing_reads_after(unsigned long long n, const std::string &file,
                               const std::string &input = "");

// `file` is cut to nothing, or by `by` bytes when that is not 0, as soon as
// the program maps it, before its first access to the mapping.
RunOptions shrinking_once_mapped(const std::string &file, unsigned long long by = 0);

// Only the first `grants` calls that make memory readable with mprotect()
// succeed; the later ones fail with ENOMEM.
RunOptions readable_only(unsigned grants);

// Adds the library that makes every pthread_create fail to a run's
// preloads (after any already set).
void without_threads(RunOptions &options);

// The program ends with status 99 and a line on standard error when a
// block it frees holds one of the secrets (at most 8, of 256 bytes each).
RunOptions freed_must_not_hold(const std::vector<std::string> &secrets,
                               const std::string &input = "");

// Writes all of data to fd, a pipe to a program say; false if the reader
// went away.
bool write_all(int fd, const std::string &data);

// A socket in the scratch directory: it cannot be opened, not even by
// root.
std::string socket_file();

// A run with standard output on a file that may grow to `limit` bytes
// only (SIGXFSZ ignored, so a write past it fails with EFBIG, as on a full
// disk after some output went through).  Standard error may be closed.
struct LimitedRun {
  std::string out, err;
  int status = -1;
};
LimitedRun run_with_output_limit(const std::string &program, const std::vector<std::string> &args,
                                 const std::string &input, rlim_t limit, bool close_stderr = false);

// For what run_program does not cover: a given descriptor as standard
// input (or none, with -1), both output streams into one pipe, a working
// directory, an empty argv, resource limits set in the child, its peak
// resident memory (through a small launcher, as the test process is too
// large a parent to count from).
struct SpawnOptions {
  int stdin_fd = -1;
  std::optional<std::string> cwd;
  bool empty_argv = false;
  std::vector<std::pair<int, rlim_t>> limits;  // setrlimit(resource, {value, value})
  bool measure_peak_rss = false;               // fill Spawned::peak_rss_kib
};
struct Spawned {
  std::string out;         // standard output and standard error
  int status = -1;         // exit status, or 128 + signal number
  long peak_rss_kib = -1;  // peak resident memory of the program, if measured
};
Spawned spawn(const std::string &program, const std::vector<std::string> &args,
              const SpawnOptions &options = {});

// The same with only a standard input descriptor given.
inline Spawned spawn(const std::string &program, const std::vector<std::string> &args,
                     int stdin_fd) {
  SpawnOptions o;
  o.stdin_fd = stdin_fd;
  return spawn(program, args, o);
}

}  // namespace vornkit::test
