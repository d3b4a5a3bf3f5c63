// Small trees for keyhash's tree tests: files, directories, links, FIFOs
// and sockets made from a list, a FIFO that tells whether anything opened
// it, and the names of a tree as the two kinds of name list.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "keyhash_test.h"

namespace keyhash_test {

// One thing in a tree: a file with its bytes, a directory, a symbolic
// link to a target, a FIFO or a socket.
enum class kind { file, dir, link, fifo, socket };
struct node {
  node(kind w, std::string p, std::string d = "")
      : what(w), path(std::move(p)), data(std::move(d)) {}
  kind what;
  std::string path, data;
};

// A FIFO that tells whether anything but the test opened it: a writer
// waits in its open, which only a reader lets through, and counts the
// opens that were not the test's own; it lets each such reader go at once
// with nothing, so that a program that opens it is never left waiting.
class fifo_guard {
 public:
  explicit fifo_guard(std::string path) : path_(std::move(path)) {
    writer_ = std::thread([this] {
      for (;;) {
        const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || done_.load()) {
          if (fd >= 0) close(fd);
          return;
        }
        opened_++;
        close(fd);
      }
    });
  }
  // Whether nothing but the test opened it.
  bool untouched() {
    done_ = true;
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    close(fd);
    return opened_.load() == 0;
  }

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  std::atomic<int> opened_{0};
  std::thread writer_;
};

inline void make_socket(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << path;
  close(fd);
}

// Makes the nodes under dir, in order.
inline void build(const std::string &dir, const std::vector<node> &nodes) {
  std::filesystem::remove_all(dir);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (const node &n : nodes) {
    const std::string path = dir + "/" + n.path;
    switch (n.what) {
      case kind::file: {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(write(fd, n.data.data(), n.data.size()), static_cast<ssize_t>(n.data.size()));
        close(fd);
        break;
      }
      case kind::dir:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        break;
      case kind::link:
        ASSERT_EQ(symlink(n.data.c_str(), path.c_str()), 0) << path;
        break;
      case kind::fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
        break;
      case kind::socket:
        make_socket(path);
        break;
    }
  }
}

// The names as a list of each form: one a line, escaped where a digest
// line would escape them, or each ended by a NUL.
inline std::string line_list(const std::vector<std::string> &names) {
  std::string list;
  for (const std::string &n : names) list += (listed_escaped(n) ? "\\" + escaped(n) : n) + "\n";
  return list;
}

inline std::string nul_list(const std::vector<std::string> &names) {
  std::string list;
  for (const std::string &n : names) list += n + '\0';
  return list;
}

inline std::vector<std::string> concat(std::vector<std::string> a,
                                       const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace keyhash_test
