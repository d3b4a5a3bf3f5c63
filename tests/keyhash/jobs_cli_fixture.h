// The scratch files and program runners that keyhash's many-input tests
// share: the files of the operand table, made once a process, a run that
// feeds the table's FIFO, and a run started in the background.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "keyhash_test.h"

namespace keyhash_test {

inline constexpr size_t KiB = 1024, MiB = 1024 * KiB;
inline const std::string fifo_data = "what the FIFO holds\n";

// The scratch files of the table, made once: sizes around the program's
// own pieces (256 KiB, also a pair's lane), the point where long files are
// mapped (4 MiB) and the pieces of eight and sixteen lanes (64 and 32
// KiB), a second long one, two empty files,
// forty small ones, a hundred and fifty short ones of every tail length,
// a directory, a socket, a file of mode 000, a FIFO and
// a missing name.
struct tree {
  std::string dir = scratch_dir() + "/jobs";
  std::vector<std::string> sized, many, tails;
  std::string long2, empty1, empty2, directory, socket, locked, fifo, missing;

  tree() {
    mkdir(dir.c_str(), 0755);
    const size_t sizes[] = {1000,          128 * KiB - 1, 128 * KiB,
                            128 * KiB + 1, 256 * KiB - 1, 256 * KiB + 1,
                            4 * MiB + 1,   32 * KiB - 1,  64 * KiB + 1};
    for (const size_t size : sizes)
      sized.push_back(file("s" + std::to_string(size),
                           vornkit::test::pattern(size, static_cast<uint32_t>(size))));
    for (int i = 0; i < 40; i++)
      many.push_back(file("n" + std::to_string(i), vornkit::test::pattern(100 + 37 * i, 1000 + i)));
    for (int i = 0; i < 150; i++)
      tails.push_back(
          file("t" + std::to_string(i), vornkit::test::pattern(i * 67 % 2500, 3000 + i)));
    long2 = file("long2", vornkit::test::pattern(3 * MiB + 11, 77));
    empty1 = file("empty1", "");
    empty2 = file("empty2", "");
    directory = dir + "/d";
    mkdir(directory.c_str(), 0755);
    socket = vornkit::test::socket_file();
    locked = file("locked", "mode 000");
    chmod(locked.c_str(), 0);
    fifo = dir + "/fifo";
    unlink(fifo.c_str());
    mkfifo(fifo.c_str(), 0644);
    missing = dir + "/missing";
  }
  std::string file(const std::string &name, const std::string &data) const {
    return scratch_file("jobs/" + name, data);
  }
};

inline const tree &files() {
  static const tree t;
  return t;
}

// Runs the program while a thread feeds the FIFO once, when it is opened
// for reading (no run names it twice), or not at all if the program ends
// first; the writer may wait a while first.
inline RunResult run_feeding_fifo(const std::vector<std::string> &args,
                                  const RunOptions &options = {}, int delay_ms = 0) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    while (!done.load()) {
      const int fd = open(files().fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      fcntl(fd, F_SETFL, 0);
      EXPECT_EQ(write(fd, fifo_data.data(), fifo_data.size()),
                static_cast<ssize_t>(fifo_data.size()));
      close(fd);
      return;
    }
  });
  RunResult r = run_program(keyhash, args, options);
  done = true;
  writer.join();
  return r;
}

// The program started with standard output on the file at out_path and
// standard error on stderr_fd; returns its process id.
// Standard output goes to out_path, or with an empty one where standard
// error goes.
inline pid_t start_keyhash(const std::vector<std::string> &args, const std::string &out_path,
                           int stderr_fd) {
  const int out_fd = out_path.empty()
                         ? dup(stderr_fd)
                         : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(out_fd, 0);
  std::vector<std::string> strings = {keyhash};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(stderr_fd, 2);
    execv(keyhash.c_str(), argv.data());
    _exit(127);
  }
  close(out_fd);
  return pid;
}

inline int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace keyhash_test
