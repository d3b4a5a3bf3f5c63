// keyhash's check mode (see check.h): lists read line by line in bounded
// memory, the files they name hashed and compared with their digests in
// constant time, and the results and warnings printed.
#include "check.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "digest_list.h"
#include "inputs.h"
#include "reader.h"

namespace {

// Every byte is compared whatever the earlier ones gave, so the time taken
// tells nothing about where a forged digest first goes wrong.
bool digests_equal(const unsigned char (&a)[digest_size], const unsigned char (&b)[digest_size]) {
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < digest_size; i++) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

void print_result(const char *name, const char *result) {
  const bool escaped = needs_escape(name, name_form::display);
  if (escaped) std::putchar('\\');
  put_name(stdout, name, escaped, name_form::display);
  std::printf(": %s\n", result);
  check_output_so_far();
}

// A listed file's turn, once it is hashed: its result line, and the
// message before it when it could not be read.  Counts the files whose
// digests were compared.  The check goes on whatever the result.
bool check_file(void *ctx, const char *name, const unsigned char (&expect)[digest_size],
                const input_result &r) {
  checker &ck = *static_cast<checker *>(ctx);
  if (r.failure != input_failure::none) {
    if (ck.ignore_missing && r.failure == input_failure::open && r.error == ENOENT) return true;
    ck.unreadable++;
    if (ck.status_only) return true;
    name_message(failure_words(r.failure), name, ": %s\n", std::strerror(r.error));
    print_result(name, "FAILED open or read");
    return true;
  }
  ck.compared++;
  if (!digests_equal(r.digest, expect)) {
    ck.mismatched++;
    if (!ck.status_only) print_result(name, "FAILED");
  } else if (!ck.quiet && !ck.status_only) {
    print_result(name, "OK");
  }
  return true;
}

// A list from a pipe or a terminal may keep the run waiting for its next
// line; a regular file never does.
bool list_may_wait(std::FILE *list) {
  struct stat st;
  return fstat(fileno(list), &st) != 0 || !S_ISREG(st.st_mode);
}

// Whether more of such a list is there to be read at once.  Lines already
// in the stream's buffer are not seen: the run then only finishes the
// files before them sooner than it had to.
bool list_has_more(std::FILE *list) {
  pollfd p = {fileno(list), POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Whether the named file is the list itself, a pipe say, that /dev/stdin
// or /dev/fd/N names: reading it would take the list's own lines.
bool names_the_list(const struct stat &list, const char *name) {
  struct stat st;
  return stat(name, &st) == 0 && st.st_dev == list.st_dev && st.st_ino == list.st_ino;
}

// The files of a list are checked through q; each message about the list
// waits until the results of the files before it are out.
void check_list(checker &ck, inputs *q, std::FILE *list, const char *list_name) {
  static list_line line;
  std::uintmax_t line_number = 0, digest_lines = 0;
  const std::uintmax_t compared_before = ck.compared;
  line_status status;
  struct stat list_stat;
  // A regular file named in its own list is read anew, apart from the
  // list; what does not seek is shared with it.
  const bool may_wait = list_may_wait(list);
  const bool shared = may_wait && fstat(fileno(list), &list_stat) == 0;
  for (;;) {
    // Whoever feeds the list in turns may wait for these results.
    if (may_wait && !list_has_more(list)) {
      inputs_drain(q);
      check_output();
    }
    status = read_list_line(list, line);
    if (status != line_status::line && status != line_status::too_long) break;
    line_number++;
    unsigned char expect[digest_size];
    const char *name = nullptr;
    const line_kind kind = status == line_status::too_long
                               ? line_kind::not_a_digest
                               : parse_list_line(line.text, line.length, expect, name);
    if (kind == line_kind::skipped) continue;
    if (kind != line_kind::digest) {
      ck.malformed++;
      if (ck.status_only || !inputs_drain(q)) continue;
      if (kind == line_kind::other_kind)
        name_message("", list_name, ", line %ju: %s digest, not HMAC-SHA256\n", line_number, name);
      else
        name_message("", list_name, ", line %ju: not a digest line\n", line_number);
      continue;
    }
    digest_lines++;
    if (shared && names_the_list(list_stat, name)) {
      ck.unreadable++;
      if (ck.status_only || !inputs_drain(q)) continue;
      name_message("can't open ", name, ": it is the list being read\n");
      print_result(name, "FAILED open or read");
      continue;
    }
    inputs_add(q, name, expect);
  }
  inputs_drain(q);
  if (status == line_status::error) {
    const int read_errno = errno;
    ck.list_failed = 1;
    if (!ck.status_only)
      name_message("error reading ", list_name, ": %s\n", std::strerror(read_errno));
  } else if (digest_lines == 0) {
    // An empty list, a truncated one say, must not pass as checked.
    ck.list_failed = 1;
    if (!ck.status_only) name_message("", list_name, ": no digest lines\n");
  } else if (ck.ignore_missing && ck.compared == compared_before) {
    // Nor a list whose every file was skipped as missing.
    ck.list_failed = 1;
    if (!ck.status_only) name_message("", list_name, ": no file was verified\n");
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
      if (!ck.status_only) name_message("can't open ", *argv, ": %s\n", std::strerror(errno));
      continue;
    }
    check_list(ck, q, list, *argv);
    std::fclose(list);
  }
  inputs_finish(q);
  check_output();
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
