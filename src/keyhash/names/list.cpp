// keyhash's lists of names (see list.h), read through a buffer of their
// own rather than a stream, so that the program knows when the next name
// is not there yet and it would wait.
#include "names/list.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A writer that is only a little slower than the run (find, say) is
// given this long to write more before the run waits for it, so that
// the run does not stop at every gap between two of its writes.
constexpr int gap_ms = 10;

// Whether more of the list can be read within ms milliseconds.
bool ready(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// Refills the empty buffer; returns false at the end of the list or on a
// failed read (errno then set, ended not).
bool refill(name_list &list, void (*before_wait)(void *), void *ctx) {
  if (list.ended) return false;
  if (list.may_wait && !ready(list.fd, 0) && !ready(list.fd, gap_ms)) before_wait(ctx);
  ssize_t n;
  do {
    n = read(list.fd, list.buffer, sizeof list.buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    list.ended = n == 0;
    return false;
  }
  list.start = 0;
  list.end = static_cast<size_t>(n);
  return true;
}

}  // namespace

bool name_list_open(name_list &list, const char *path, list_form form) {
  const bool standard = std::strcmp(path, "-") == 0;
  list.fd = standard ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
  if (list.fd < 0) return false;
  struct stat st;
  list.form = form;
  list.may_wait = fstat(list.fd, &st) != 0 || !S_ISREG(st.st_mode);
  list.ended = false;
  list.start = list.end = 0;
  list.number = 0;
  return true;
}

void name_list_close(name_list &list) {
  if (list.fd != STDIN_FILENO) close(list.fd);
}

name_status name_list_next(name_list &list, const char *&name, void (*before_wait)(void *),
                           void *ctx) {
  const unsigned char stop = list.form == list_form::nul ? 0 : '\n';
  size_t length = 0;
  bool any = false, ended_here = false, overflow = false;
  for (;;) {
    if (list.start == list.end && !refill(list, before_wait, ctx)) {
      if (!list.ended) return name_status::error;
      break;
    }
    const unsigned char *from = list.buffer + list.start;
    const size_t left = list.end - list.start;
    const auto *hit = static_cast<const unsigned char *>(std::memchr(from, stop, left));
    const size_t take = hit != nullptr ? static_cast<size_t>(hit - from) : left;
    const size_t room = max_list_line - length;
    std::memcpy(list.name + length, from, take < room ? take : room);
    length += take < room ? take : room;
    overflow = overflow || take > room;
    any = true;
    list.start += take + (hit != nullptr ? 1 : 0);
    if (hit != nullptr) {
      ended_here = true;
      break;
    }
  }
  if (!any) return name_status::end;
  list.number++;
  if (overflow) return name_status::too_long;
  list.name[length] = '\0';
  name = list.name;
  if (list.form == list_form::nul) return name_status::name;
  // A line form name as a digest line holds it: CR LF read as LF, and
  // escaped when led by a backslash.
  if (ended_here && length > 0 && list.name[length - 1] == '\r') list.name[--length] = '\0';
  if (std::memchr(list.name, '\0', length) != nullptr) return name_status::malformed;
  if (list.name[0] != '\\') return name_status::name;
  name = list.name + 1;
  return unescape_name(list.name + 1, list.name + length) ? name_status::name
                                                          : name_status::malformed;
}
