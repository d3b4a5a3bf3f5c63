// keyhash's input loops.  A long regular file is mapped and hashed
// straight from the page cache while a second thread maps in the pages a
// few windows ahead and drops those behind: copying it out with reads
// costs as much again in system time on a second core, the copy landing in
// lines the hashing core still holds.  Other long inputs (pipes, devices)
// are read on a second thread into a ring of four pieces, so that the
// reads run beside the compression.  An input that fits in one piece, and
// every file of a worker's lanes, is read and hashed on the calling thread.
#include "reader.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "diag.h"
#include "progress.h"

namespace {

// A piece is large enough that the read calls cost nothing next to the
// hashing.  Four of them let the reader run ahead by three, and waking it
// only once half of them are free again halves the hand-overs between the
// threads.  1 MiB in all, whatever the input's size.
constexpr size_t piece_size = 256 * 1024;
constexpr int piece_count = 4;
unsigned char pieces[piece_count][piece_size];

int next(int i) { return (i + 1) % piece_count; }

void feed(keyhash_context_t hd, const unsigned char *data, size_t length) {
  _vorn_keyhash_update(hd, data, length);
  progress_add_bytes(length);
}

// Reads and hashes one buffer after the other on this thread.
int hash_in_turn(int fd, keyhash_context_t hd, unsigned char *buffer, size_t size) {
  for (;;) {
    const read_result p = read_full(fd, buffer, size);
    feed(hd, buffer, p.length);
    if (p.last) return p.error;
  }
}

// ---------------------------------------------------------------------------
// Reads on a second thread, for inputs that cannot be mapped.

// What the two threads share.  Pieces go round in order; `full` counts
// those read and not yet hashed, so the reader takes a buffer only once
// the hasher is done with it.
struct exchange {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  int fd = -1;
  read_result done[piece_count] = {};
  int full = 0;
  bool reader_waits = false;
};

void *read_ahead(void *arg) {
  auto *x = static_cast<exchange *>(arg);
  // Piece 0 was read by the caller before this thread started.
  for (int i = 1;; i = next(i)) {
    pthread_mutex_lock(&x->lock);
    while (x->full == piece_count) {
      x->reader_waits = true;
      pthread_cond_wait(&x->changed, &x->lock);
    }
    pthread_mutex_unlock(&x->lock);

    const read_result p = read_full(x->fd, pieces[i], piece_size);

    pthread_mutex_lock(&x->lock);
    x->done[i] = p;
    x->full++;
    pthread_cond_signal(&x->changed);
    pthread_mutex_unlock(&x->lock);
    if (p.last) return nullptr;
  }
}

int hash_read_ahead(int fd, keyhash_context_t hd) {
  read_result p = read_full(fd, pieces[0], piece_size);
  if (p.last) {
    feed(hd, pieces[0], p.length);
    return p.error;
  }

  exchange x;
  x.fd = fd;
  x.done[0] = p;
  x.full = 1;
  pthread_t reader;
  if (pthread_create(&reader, nullptr, read_ahead, &x) != 0) {
    // No thread to be had: the same work, one step after the other.
    feed(hd, pieces[0], p.length);
    return hash_in_turn(fd, hd, pieces[0], piece_size);
  }

  for (int i = 0;; i = next(i)) {
    pthread_mutex_lock(&x.lock);
    while (x.full == 0) pthread_cond_wait(&x.changed, &x.lock);
    p = x.done[i];
    pthread_mutex_unlock(&x.lock);

    feed(hd, pieces[i], p.length);

    pthread_mutex_lock(&x.lock);
    x.full--;
    if (x.reader_waits && x.full <= piece_count / 2) {
      x.reader_waits = false;
      pthread_cond_signal(&x.changed);
    }
    pthread_mutex_unlock(&x.lock);
    if (p.last) break;
  }
  pthread_join(reader, nullptr);
  return p.error;
}

// ---------------------------------------------------------------------------
// Mapped regular files.

// The file is mapped whole, but readable only window by window.  The
// mapper opens the next windows and puts their pages in place while the
// hasher is on one (with one window ahead, the hasher would often find
// the next one not ready), and closes each window, dropping its pages,
// once it is hashed.  Only open windows can hold pages: the kernel maps a
// large folio of the page cache whole on a fault, past the window that
// faulted, but never into a closed one.  So the resident part of the
// mapping stays within those few windows whatever the file's size.  The
// hasher never waits for the mapper: on a machine whose every CPU is busy
// the mapper may get none for a while, and the hasher then opens each
// window itself, faults its pages in, and closes those the mapper has
// left behind.  Files shorter than map_threshold are read: mapping them
// saves little, and a read is cheaper to set up.
constexpr size_t window_size = 512 * 1024;
constexpr size_t windows_ahead = 2;
constexpr std::uintmax_t map_threshold = 4 * 1024 * 1024;

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14; older kernels answer EINVAL
#endif

// A page of a mapped file that is gone (the file shrank) or cannot be read
// raises SIGBUS on the access.  While a mapping is hashed, the handler
// turns that into a jump back to the hasher, which reports a read error
// instead of dying.  Any other SIGBUS gets the action it had before.
thread_local sigjmp_buf *bus_escape;
thread_local const unsigned char *bus_low, *bus_high;
struct sigaction earlier_bus_action;

void on_bus_error(int sig, siginfo_t *info, void *context) {
  const auto *addr = static_cast<const unsigned char *>(info->si_addr);
  if (bus_escape != nullptr && info->si_code > 0 && addr >= bus_low && addr < bus_high)
    siglongjmp(*bus_escape, 1);
  if ((earlier_bus_action.sa_flags & SA_SIGINFO) != 0 &&
      earlier_bus_action.sa_sigaction != nullptr) {
    earlier_bus_action.sa_sigaction(sig, info, context);
    return;
  }
  // The default action: returning runs the faulting access again, which
  // then ends the process; a SIGBUS sent by another process is raised anew.
  sigaction(SIGBUS, &earlier_bus_action, nullptr);
  if (info->si_code <= 0) raise(SIGBUS);
}

bool catch_bus_errors() {
  static const bool installed = [] {
    struct sigaction action = {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &earlier_bus_action) == 0;
  }();
  return installed;
}

struct mapping {
  unsigned char *base = nullptr;  // page-aligned start of the mapping
  size_t skip = 0;                // bytes before the input's offset
  size_t length = 0;              // the whole mapping, skip included
  size_t windows = 0;
  int fd = -1;
  off_t offset = 0;  // the file's offset at base

  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  size_t placed = 0;  // windows the mapper has taken on, or the hasher passed
  size_t ready = 0;   // windows the mapper has opened, in order
  size_t hashed = 0;  // windows the hasher is done with
  size_t closed = 0;  // windows closed, or being closed
  bool stop = false;
  bool mapper_waits = false;

  size_t window_length(size_t i) const {
    const size_t start = i * window_size;
    return length - start < window_size ? length - start : window_size;
  }
  unsigned char *window(size_t i) const { return base + i * window_size; }
  bool open_window(size_t i) const { return mprotect(window(i), window_length(i), PROT_READ) == 0; }
  // The windows from `from` up to (not including) `to`, which the caller
  // has claimed under the lock, mapped anew without access: their pages
  // go in the same call, with one flush of the other CPU's TLB.  Where
  // that fails, they are closed first and their pages dropped after, so
  // that no fault nearby can map them again between the two calls.
  void close_windows(size_t from, size_t to) const {
    if (from == to) return;
    const size_t span = window(to - 1) + window_length(to - 1) - window(from);
    const off_t at = offset + static_cast<off_t>(from * window_size);
    if (mmap(window(from), span, PROT_NONE, MAP_SHARED | MAP_FIXED, fd, at) != MAP_FAILED) return;
    mprotect(window(from), span, PROT_NONE);
    madvise(window(from), span, MADV_DONTNEED);
  }
};

// Beyond this many windows hashed and not closed, the hasher closes them
// itself.
constexpr size_t close_lag = 1;

void *map_ahead(void *arg) {
  auto *m = static_cast<mapping *>(arg);
  bool populate = true;
  for (;;) {
    pthread_mutex_lock(&m->lock);
    // Windows the hasher is done with are skipped.  The one it is on is
    // not: it may not have looked at `ready` for it yet, and must not find
    // a later window's count there while its own is closed.
    if (m->placed < m->hashed) m->placed = m->hashed;
    while (!m->stop && m->placed < m->windows && m->placed - m->hashed > windows_ahead) {
      m->mapper_waits = true;
      pthread_cond_wait(&m->changed, &m->lock);
      if (m->placed < m->hashed) m->placed = m->hashed;
    }
    const size_t from = m->closed, to = m->hashed;
    m->closed = to;
    const size_t i = m->placed++;
    const bool stop = m->stop || i >= m->windows;
    pthread_mutex_unlock(&m->lock);
    m->close_windows(from, to);
    if (stop) break;

    // A failure to put pages in place leaves them to be faulted in by the
    // hasher, which then meets a shrunk file's end as a SIGBUS of its own.
    const bool opened = m->open_window(i);
    if (opened && populate && madvise(m->window(i), m->window_length(i), MADV_POPULATE_READ) != 0 &&
        errno == EINVAL)
      populate = false;
    if (opened && !populate) madvise(m->window(i), m->window_length(i), MADV_WILLNEED);

    pthread_mutex_lock(&m->lock);
    if (opened) m->ready = i + 1;
    // The window may have been hashed and closed while the mapper was
    // away, and the mapper has just opened it anew.
    const bool passed = m->closed > i;
    pthread_mutex_unlock(&m->lock);
    if (passed) m->close_windows(i, i + 1);
    // A window that cannot be opened (no room for one more mapping) is
    // left with the rest to the hasher.
    if (!opened) break;
  }
  return nullptr;
}

// Hashes the mapped windows in order, and returns how many: all of them,
// or those before the first the hasher could not open; bus_error is set
// when a page could not be had.  Kept out of line so that nothing of the
// caller's lives across the jump.
[[gnu::noinline]] size_t hash_windows(mapping &m, keyhash_context_t hd, bool helped,
                                      bool &bus_error) {
  sigjmp_buf escape;
  if (sigsetjmp(escape, 1) != 0) {
    bus_escape = nullptr;
    bus_error = true;
    return 0;
  }
  bus_low = m.base;
  bus_high = m.base + m.length;
  bus_escape = &escape;
  for (size_t i = 0; i < m.windows; i++) {
    bool mine = true;
    if (helped) {
      pthread_mutex_lock(&m.lock);
      mine = m.ready <= i;
      if (mine && m.placed <= i) m.placed = i + 1;
      pthread_mutex_unlock(&m.lock);
    }
    if (mine && !m.open_window(i)) {
      bus_escape = nullptr;
      return i;
    }
    const size_t from = i == 0 ? m.skip : 0;
    feed(hd, m.window(i) + from, m.window_length(i) - from);
    if (!helped) {
      m.close_windows(i, i + 1);
      continue;
    }
    pthread_mutex_lock(&m.lock);
    m.hashed = i + 1;
    size_t close_from = 0, close_to = 0;
    if (m.hashed - m.closed > close_lag) {
      close_from = m.closed;
      close_to = m.closed = m.hashed;
    }
    if (m.mapper_waits) {
      m.mapper_waits = false;
      pthread_cond_signal(&m.changed);
    }
    pthread_mutex_unlock(&m.lock);
    m.close_windows(close_from, close_to);
  }
  bus_escape = nullptr;
  return m.windows;
}

// Hashes a long regular file through a mapping, and reads what the
// mapping does not hold: the rest of a file that grew meanwhile, as reads
// would go on to its new end, or all after a window that could not be
// opened.  Returns 0 or an errno as hash_fd does, or -1 when the file
// cannot be mapped and nothing has been consumed, for the caller to read
// it instead.
int hash_mapped(int fd, keyhash_context_t hd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // Standard input may stand anywhere in the file: the hash starts there.
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (start < 0 || st.st_size <= start) return -1;
  const auto rest = static_cast<std::uintmax_t>(st.st_size - start);
  const auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
  const off_t map_start = start - start % page;
  const auto skip = static_cast<size_t>(start - map_start);
  if (rest < map_threshold || rest > SIZE_MAX - skip || !catch_bus_errors()) return -1;

  mapping m;
  m.skip = skip;
  m.length = skip + static_cast<size_t>(rest);
  m.windows = (m.length + window_size - 1) / window_size;
  void *p = mmap(nullptr, m.length, PROT_NONE, MAP_SHARED, fd, map_start);
  if (p == MAP_FAILED) return -1;
  m.base = static_cast<unsigned char *>(p);
  m.fd = fd;
  m.offset = map_start;

  pthread_t mapper;
  const bool helped = pthread_create(&mapper, nullptr, map_ahead, &m) == 0;
  bool bus_error = false;
  const size_t hashed = hash_windows(m, hd, helped, bus_error);
  if (helped) {
    pthread_mutex_lock(&m.lock);
    m.stop = true;
    pthread_cond_signal(&m.changed);
    pthread_mutex_unlock(&m.lock);
    pthread_join(mapper, nullptr);
  }
  munmap(p, m.length);
  if (bus_error) return EIO;
  if (hashed == 0) return -1;
  // A file cut short inside its last page raises no SIGBUS: the rest of
  // that page reads as zeros, which the file no longer holds.
  if (hashed == m.windows && (fstat(fd, &st) != 0 || st.st_size < start + static_cast<off_t>(rest)))
    return EIO;

  const off_t resume = hashed == m.windows ? start + static_cast<off_t>(rest)
                                           : map_start + static_cast<off_t>(hashed * window_size);
  if (lseek(fd, resume, SEEK_SET) < 0) return errno;
  return hash_read_ahead(fd, hd);
}

}  // namespace

// The program catches no signal that could cut a read short.
read_result read_full(int fd, unsigned char *buffer, size_t size, size_t holds) {
  size_t length = 0;
  while (length < size) {
    const ssize_t n = read(fd, buffer + length, size - length);
    if (n < 0) return {length, errno, true};
    if (n == 0) return {length, 0, true};
    length += static_cast<size_t>(n);
    if (length == holds && length < size) return {length, 0, true};
  }
  return {length, 0, false};
}

int hash_fd(int fd, keyhash_context_t hd) {
  const int mapped = hash_mapped(fd, hd);
  return mapped >= 0 ? mapped : hash_read_ahead(fd, hd);
}

namespace {

int hash_descriptor(int fd, key_bytes key, unsigned char (&digest)[digest_size]) {
  keyhash_context_t hd = _vorn_keyhash_new(key.data, key.length);
  if (hd == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(errno));

  const int read_errno = hash_fd(fd, hd);
  if (read_errno != 0) {
    _vorn_keyhash_release(hd);
    errno = read_errno;
    return -1;
  }

  const unsigned char *result = _vorn_keyhash_finalize(hd, nullptr);
  if (result == nullptr) fail(1, "%s: error computing HMAC: %s\n", pgm, std::strerror(errno));
  std::memcpy(digest, result, digest_size);
  _vorn_keyhash_release(hd);
  return 0;
}

}  // namespace

int hash_input(std::FILE *fp, key_bytes key, unsigned char (&digest)[digest_size]) {
  return hash_descriptor(fileno(fp), key, digest);
}

const char *failure_words(input_failure failure) {
  return failure == input_failure::open ? "can't open " : "error reading ";
}

namespace {

void (*opened_input_check)(const char *name, int fd) = nullptr;

}  // namespace

void set_opened_input_check(void (*check)(const char *name, int fd)) { opened_input_check = check; }

input_result hash_file(const char *name, key_bytes key) {
  input_result r{};
  std::FILE *fp = name != nullptr ? std::fopen(name, "rb") : stdin;
  if (fp == nullptr) {
    r.failure = input_failure::open;
    r.error = errno;
    return r;
  }
  if (name != nullptr && opened_input_check != nullptr) opened_input_check(name, fileno(fp));
  if (hash_input(fp, key, r.digest) != 0) {
    r.failure = input_failure::read;
    r.error = errno;
  }
  if (name != nullptr) std::fclose(fp);
  return r;
}

int open_found(const char *name, struct stat &st) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // The last part of the name a link now: the walk does not follow it.
    if (errno == ELOOP) errno = 0;
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    errno = 0;
    return -1;
  }
  return fd;
}

input_result hash_found_file(const char *name, key_bytes key) {
  input_result r{};
  struct stat st;
  const int fd = open_found(name, st);
  if (fd < 0) {
    r.failure = errno == 0 ? input_failure::left_out : input_failure::open;
    r.error = errno;
    return r;
  }
  if (hash_descriptor(fd, key, r.digest) != 0) {
    r.failure = input_failure::read;
    r.error = errno;
  }
  close(fd);
  return r;
}
