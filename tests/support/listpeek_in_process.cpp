// The in-process run of listpeek (listpeek_in_process.h).

#include "listpeek_in_process.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.h"

namespace vornkit::test {

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "listpeek in process: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

// Reads with pread from offset 0, since the run's writes leave the shared file offset at the end
// of the output.
std::string contents(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) fail("fstat");
  std::string s(static_cast<size_t>(st.st_size), '\0');
  if (!s.empty() && pread(fd, s.data(), s.size(), 0) != static_cast<ssize_t>(s.size()))
    fail("pread");
  return s;
}

// Descriptors 0, 1 and the stderr stream, pointed elsewhere for one run.
struct Redirect {
  // These initializers run before the constructor body, so the copies still name the original
  // descriptors when the destructor puts them back.
  int saved_in = dup(0);
  int saved_out = dup(1);
  FILE *saved_err = stderr;
  Redirect(int in_fd, int out_fd, FILE *err) {
    if (in_fd >= 0) dup2(in_fd, 0);
    dup2(out_fd, 1);
    stderr = err;
  }
  ~Redirect() {
    stderr = saved_err;
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
  }
  Redirect(const Redirect &) = delete;
  Redirect &operator=(const Redirect &) = delete;
};

}  // namespace

int memfd_holding(const std::string &data) {
  const int fd = memfd_create("listpeek-input", 0);
  if (fd < 0) fail("memfd_create");
  // A write may take only part of the data; the next one goes on from there.
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) fail("write");
    done += static_cast<size_t>(n);
  }
  // The writes left the offset at the end, where a reader would get nothing.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

InProcessRun run_listpeek_in_process(const std::vector<std::string> &args, int stdin_fd) {
  std::vector<std::string> words = {"listpeek"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int out_fd = memfd_create("listpeek-output", 0);
  char *err_text = nullptr;
  size_t err_len = 0;
  FILE *err = open_memstream(&err_text, &err_len);
  if (out_fd < 0 || err == nullptr) fail("cannot capture the output");
  InProcessRun r;
  {
    // The inner scope ends before err is closed, so stderr never points at a closed stream.
    Redirect redirect(stdin_fd, out_fd, err);
    // The count leaves out the final null: one argument makes three entries and an argc of 2.
    r.status = listpeek::run(static_cast<int>(argv.size() - 1), argv.data());
  }
  // Closing flushes the stream and settles err_text and err_len; the buffer is then ours to free.
  std::fclose(err);
  r.err.assign(err_text, err_len);
  std::free(err_text);
  r.out = contents(out_fd);
  close(out_fd);
  return r;
}

}  // namespace vornkit::test
