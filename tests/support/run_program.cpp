#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

extern char **environ;

namespace vornkit::test {

namespace {

void write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Standard input comes from an anonymous file, so the child may read it at
// its own pace and the parent never blocks on a full pipe.
int make_stdin_fd(const std::string &data) {
  int fd = memfd_create("vornkit-stdin", 0);
  if (fd < 0) return -1;
  write_all(fd, data);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// The valgrind executable to run the program under, or empty: set by
// VORNKIT_TEST_VALGRIND (its path). A run that needs its own argv[0] is
// left out, since valgrind passes the program's path there instead.
std::string valgrind_for(const RunOptions &options) {
  const char *path = std::getenv("VORNKIT_TEST_VALGRIND");
  if (path == nullptr || *path == '\0' || options.argv0) return {};
  return path;
}

}  // namespace

bool under_valgrind() {
  const char *path = std::getenv("VORNKIT_TEST_VALGRIND");
  return path != nullptr && *path != '\0';
}

namespace {

// valgrind reports through a descriptor opened for it here, well above the
// program's own: a log file that valgrind opened itself could take the
// place of a standard output that a test has closed.
constexpr int kValgrindLogFd = 97;

std::vector<std::string> valgrind_args(const std::string &valgrind) {
  return {valgrind,
          "-q",
          "--error-exitcode=1",
          "--leak-check=full",
          "--errors-for-leak-kinds=definite",
          "--log-fd=" + std::to_string(kValgrindLogFd)};
}

}  // namespace

RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &options) {
  RunResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  int in_fd = make_stdin_fd(options.stdin_data);

  std::vector<std::string> env_strings;
  for (char **e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const auto &e : options.env) env_strings.push_back(e);
  std::vector<char *> envp;
  for (auto &e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings;
  std::string exe = program;
  std::string rss_file;
  const std::string valgrind = valgrind_for(options);
  std::string valgrind_log;
  if (options.measure_peak_rss) {
    rss_file = scratch_file("peak-rss", "");
    exe = VORNKIT_PEAK_RSS;
    argv_strings = {exe, rss_file, valgrind.empty() ? program : valgrind};
  } else if (!valgrind.empty()) {
    exe = valgrind;
  }
  if (!valgrind.empty()) {
    valgrind_log = scratch_file("valgrind.log", "");
    for (const auto &a : valgrind_args(valgrind)) argv_strings.push_back(a);
    argv_strings.push_back(program);
  } else {
    argv_strings.push_back(options.argv0.value_or(program));
  }
  for (const auto &a : args) argv_strings.push_back(a);
  std::vector<char *> argv;
  for (auto &a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  // posix_spawn rather than fork: the child never shares the test's own
  // pages, so its peak resident memory is its own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  if (!valgrind.empty())
    posix_spawn_file_actions_addopen(&actions, kValgrindLogFd, valgrind_log.c_str(),
                                     O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (options.stdout_path) {
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, options.merge_stderr ? out_pipe[1] : err_pipe[1], 2);
  for (int fd : {in_fd, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid = -1;
  const int spawn_error =
      posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawn_error);
    for (int fd : {in_fd, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    return result;
  }
  close(in_fd);
  close(out_pipe[1]);
  close(err_pipe[1]);

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        const size_t keep = options.keep_stdout_tail;
        if (i == 0 && keep != 0 && result.out.size() > 4 * keep)
          result.out.erase(0, result.out.size() - keep);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }

  if (options.keep_stdout_tail != 0 && result.out.size() > options.keep_stdout_tail)
    result.out.erase(0, result.out.size() - options.keep_stdout_tail);

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.status = 128 + WTERMSIG(wstatus);
  if (options.measure_peak_rss) result.peak_rss_kib = std::atol(read_file(rss_file).c_str());
  if (!valgrind.empty()) {
    // Quiet mode: anything in the log is an error report, whatever the
    // exit status (1 is also the programs' own failure status).
    const std::string report = read_file(valgrind_log);
    if (!report.empty())
      ADD_FAILURE() << "valgrind reports errors in " << program << ":\n" << report;
  }
  return result;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string scratch_file(const std::string &name, const std::string &data) {
  // One directory per test process, removed again when the process ends.
  struct ScratchDir {
    std::string path;
    ScratchDir() {
      const char *tmp = std::getenv("TMPDIR");
      path = std::string(tmp != nullptr ? tmp : "/tmp") + "/vornkit-test-XXXXXX";
      if (mkdtemp(path.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    ~ScratchDir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const ScratchDir dir;
  std::string path = dir.path + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
  return path;
}

std::string scratch_dir() {
  const std::string probe = scratch_file("probe", "");
  return probe.substr(0, probe.rfind('/'));
}

}  // namespace vornkit::test
