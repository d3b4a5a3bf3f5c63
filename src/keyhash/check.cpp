// keyhash's check mode (see check.h): lists read line by line, the files
// they name hashed and compared with their digests in constant time, and
// the results and warnings printed.
#include "check.h"

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "digest_list.h"
#include "inputs.h"

namespace {

// Every byte is compared whatever the earlier ones gave, so the time taken
// tells nothing about where a forged digest first goes wrong.
bool digests_equal(const unsigned char (&a)[digest_size], const unsigned char (&b)[digest_size]) {
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < digest_size; i++) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

void print_result(const char *name, const char *result) {
  const bool escaped = needs_escape(name);
  if (escaped) std::putchar('\\');
  put_name(name, escaped);
  std::printf(": %s\n", result);
  check_output();
}

// A listed file's turn: its result line and, when it could not be read,
// the message before it.
bool check_file(void *ctx, const char *name, const unsigned char (&expect)[digest_size],
                const input_result &r) {
  checker &ck = *static_cast<checker *>(ctx);
  const unsigned char(&digest)[digest_size] = r.digest;
  const char *failure = r.outcome == input_result::open_failed   ? "can't open"
                        : r.outcome == input_result::read_failed ? "error reading"
                                                                 : nullptr;
  errno = r.error;
  if (failure != nullptr) {
    ck.unreadable++;
    if (ck.status_only) return true;
    message("%s: %s `%s': %s\n", pgm, failure, name, std::strerror(errno));
    print_result(name, "FAILED open or read");
  } else if (!digests_equal(digest, expect)) {
    ck.mismatched++;
    if (!ck.status_only) print_result(name, "FAILED");
  } else if (!ck.quiet && !ck.status_only) {
    print_result(name, "OK");
  }
  return true;
}

// The files of a list are checked through q, and each message waits until
// the results of the files before it are out.
void check_list(checker &ck, inputs *q, std::FILE *list, const char *list_name) {
  char *line = nullptr;
  size_t capacity = 0;
  std::uintmax_t line_number = 0, digest_lines = 0;
  ssize_t n;
  while ((n = getline(&line, &capacity, list)) >= 0) {
    line_number++;
    size_t len = static_cast<size_t>(n);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    unsigned char expect[digest_size];
    const char *name;
    if (!parse_digest_line(line, len, expect, name)) {
      ck.malformed++;
      if (!ck.status_only && inputs_drain(q))
        message("%s: `%s', line %ju: not a digest line\n", pgm, list_name, line_number);
      continue;
    }
    digest_lines++;
    inputs_add(q, name, expect);
  }
  inputs_drain(q);
  // getline ends with -1 at the end of the list, on a read error and when
  // memory for the line is short; only the first sets the end indicator.
  const int read_errno = errno;
  std::free(line);
  if (std::ferror(list) || !std::feof(list)) {
    ck.list_failed = 1;
    if (!ck.status_only)
      message("%s: error reading `%s': %s\n", pgm, list_name, std::strerror(read_errno));
  } else if (digest_lines == 0) {
    // An empty list, a truncated one say, must not pass as checked.
    ck.list_failed = 1;
    if (!ck.status_only) message("%s: `%s': no digest lines\n", pgm, list_name);
  }
}

}  // namespace

int run_check(checker &ck, int argc, char **argv) {
  inputs *q = inputs_start(ck.key, ck.inputs, check_file, &ck);
  if (q == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(ENOMEM));
  if (argc == 0) check_list(ck, q, stdin, "-");
  for (; argc > 0; argc--, argv++) {
    std::FILE *list = std::fopen(*argv, "r");
    if (list == nullptr) {
      ck.list_failed = 1;
      if (!ck.status_only) message("%s: can't open `%s': %s\n", pgm, *argv, std::strerror(errno));
      continue;
    }
    check_list(ck, q, list, *argv);
    std::fclose(list);
  }
  inputs_finish(q);
  if (!ck.status_only) {
    if (ck.malformed == 1) message("%s: warning: 1 line is not a digest line\n", pgm);
    if (ck.malformed > 1)
      message("%s: warning: %ju lines are not digest lines\n", pgm, ck.malformed);
    if (ck.unreadable > 0)
      message("%s: warning: %ju file%s could not be read\n", pgm, ck.unreadable,
              ck.unreadable == 1 ? "" : "s");
    if (ck.mismatched > 0)
      message("%s: warning: %ju file%s did not match\n", pgm, ck.mismatched,
              ck.mismatched == 1 ? "" : "s");
  }
  const bool all_good =
      !ck.list_failed && ck.malformed == 0 && ck.unreadable == 0 && ck.mismatched == 0;
  return all_good ? 0 : 1;
}
