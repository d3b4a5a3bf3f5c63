/*
 * Prepares and runs child processes for tests. One group of functions builds RunOptions whose
 * environment preloads a library and passes its settings; the two runners fork, rearrange
 * descriptors and limits in the child, and exec the program. Both build their argument lists
 * before the fork, drain the pipe and only then wait. Their children exit with 126 when setup
 * fails and 127 when the exec does.
 */
#include "faults.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "test_bytes.h"

extern char **environ;

namespace vornkit::test {

namespace {

// With the sanitizer runtime as a shared library (g++), it must be told
// that another library is preloaded ahead of it.
void allow_preloading() {
  const std::string order = "verify_asan_link_order=0";
  const char *old = std::getenv("ASAN_OPTIONS");
  // Keeps options that are already set and adds this one once: "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0", and a second call finds it there.
  if (old == nullptr || *old == '\0')
    setenv("ASAN_OPTIONS", order.c_str(), 1);
  else if (std::strstr(old, order.c_str()) == nullptr)
    setenv("ASAN_OPTIONS", (old + (":" + order)).c_str(), 1);
}

int wait_status(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported the way a shell does it: signal 9 gives 137.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// End of file comes only once every copy of the pipe's write end is closed, so the callers close
// their own copy first.
void read_all(int fd, std::string &into) {
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    into.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Command::Command(const std::string &program, const std::vector<std::string> &args)
    : strings_{program} {
  // The strings are all in place before a pointer is taken, since growing the vector could move
  // them and leave earlier pointers dangling.
  strings_.insert(strings_.end(), args.begin(), args.end());
  for (auto &s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

bool preload_reaches_libc() { return !VORNKIT_STATIC_SANITIZER_RUNTIME; }

RunOptions failing_reads_after(unsigned long long n, const std::string &file,
                               const std::string &input) {
  allow_preloading();
  RunOptions o;
  o.stdin_data = input;
  o.env = {std::string("LD_PRELOAD=") + FAIL_READ_LIB,
           "VORNKIT_FAIL_READ_AFTER=" + std::to_string(n),
           file.empty() ? "VORNKIT_FAIL_READ_FD=0" : "VORNKIT_FAIL_READ_FILE=" + file};
  return o;
}

RunOptions shrinking_once_mapped(const std::string &file, unsigned long long by) {
  allow_preloading();
  RunOptions o;
  o.env = {std::string("LD_PRELOAD=") + SHRINK_ON_MAP_LIB, "VORNKIT_SHRINK_ON_MAP=" + file};
  if (by != 0) o.env.push_back("VORNKIT_SHRINK_BY=" + std::to_string(by));
  return o;
}

// The count covers mprotect calls that ask for read access: with 2 grants the third such call
// fails, with 0 the first.
RunOptions readable_only(unsigned grants) {
  allow_preloading();
  RunOptions o;
  o.env = {std::string("LD_PRELOAD=") + FAIL_MPROTECT_LIB,
           "VORNKIT_READABLE_GRANTS=" + std::to_string(grants)};
  return o;
}

// Extends an LD_PRELOAD entry already in the options rather than adding a second one, so that both
// libraries are named in it. A function that assigns env as a whole must therefore run first.
void without_threads(RunOptions &options) {
  allow_preloading();
  for (auto &e : options.env)
    if (e.rfind("LD_PRELOAD=", 0) == 0) {
      e += std::string(" ") + NO_THREAD_LIB;
      return;
    }
  options.env.push_back(std::string("LD_PRELOAD=") + NO_THREAD_LIB);
}

// Secrets travel as hex, so "ab" and "c" become 6162,63. The preloaded library reads at most eight
// of them and ends the program with status 99 on a hit.
RunOptions freed_must_not_hold(const std::vector<std::string> &secrets, const std::string &input) {
  allow_preloading();
  std::string list;
  for (const auto &s : secrets)
    list += (list.empty() ? "" : ",") +
            hex(reinterpret_cast<const unsigned char *>(s.data()), s.size());
  RunOptions o;
  o.stdin_data = input;
  o.env = {std::string("LD_PRELOAD=") + CHECK_FREE_LIB, "VORNKIT_FREED_MUST_NOT_HOLD=" + list};
  return o;
}

bool write_all(int fd, const std::string &data) {
  for (size_t done = 0; done < data.size();) {
    const ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

std::string socket_file() {
  const std::string path = scratch_dir() + "/socket";
  // bind fails on a path that already exists, so a socket left by an earlier call has to go first.
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    ADD_FAILURE() << "scratch path too long for a socket: " << path;
    return path;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << std::strerror(errno);
  close(fd);
  return path;
}

LimitedRun run_with_output_limit(const std::string &program, const std::vector<std::string> &args,
                                 const std::string &input, rlim_t limit, bool close_stderr) {
  LimitedRun result;
  const std::string out_path = scratch_file("limited-out", "");
  const std::string in_path = scratch_file("limited-in", input);
  int err_pipe[2];
  if (pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  Command command(program, args);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    close(in);
    close(out);
    if (close_stderr)
      close(2);
    else
      dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    const rlimit lim{limit, limit};
    // An ignored signal stays ignored across execve, so a write beyond the limit fails with EFBIG
    // instead of killing the program. The limit applies to regular files such as out_path, not to
    // the standard error pipe.
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
    execve(program.c_str(), command.argv(), environ);
    _exit(127);
  }
  close(err_pipe[1]);
  // Reading has to come before waiting: a child that fills the pipe would block and never exit
  // while the parent waits for it.
  read_all(err_pipe[0], result.err);
  close(err_pipe[0]);
  result.status = wait_status(pid);
  result.out = read_file(out_path);
  return result;
}

Spawned spawn(const std::string &program, const std::vector<std::string> &args,
              const SpawnOptions &options) {
  Spawned result;
  int out_pipe[2];
  if (pipe(out_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  Command command(program, args);
  char *no_argv[] = {nullptr};
  const std::string rss_file = options.measure_peak_rss ? scratch_file("spawn-peak-rss", "") : "";
  // The program is named twice: the second copy stands ahead of args, in the place of argv[0].
  std::vector<std::string> launcher_args = {rss_file, program, program};
  launcher_args.insert(launcher_args.end(), args.begin(), args.end());
  Command launcher(VORNKIT_PEAK_RSS, launcher_args);

  const pid_t pid = fork();
  if (pid == 0) {
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
    for (const auto &[resource, value] : options.limits) {
      const rlimit lim{value, value};
      if (setrlimit(resource, &lim) != 0) _exit(126);
    }
    if (options.stdin_fd < 0)
      close(0);
    else
      dup2(options.stdin_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    // The launcher is given its full argument list either way, so empty_argv has no effect when
    // memory is measured.
    if (options.measure_peak_rss)
      execve(VORNKIT_PEAK_RSS, launcher.argv(), environ);
    else
      execve(program.c_str(), options.empty_argv ? no_argv : command.argv(), environ);
    _exit(127);
  }
  close(out_pipe[1]);
  read_all(out_pipe[0], result.out);
  close(out_pipe[0]);
  result.status = wait_status(pid);
  if (options.measure_peak_rss) result.peak_rss_kib = std::atol(read_file(rss_file).c_str());
  return result;
}

}  // namespace vornkit::test
