// Reading overlapped with hashing.  Once an input turns out to be longer
// than one piece, a second thread reads the next piece while this one
// hashes the current one, so that the copying from the kernel runs beside
// the compression instead of between its calls.  A ring of four pieces
// bounds the memory whatever the input's size; an input that fits in one
// piece is read and hashed without a thread.
#include "reader.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "diag.h"

namespace {

// A piece is large enough that the read calls cost nothing next to the
// hashing.  Four of them let the reader run ahead by three, and waking it
// only once half of them are free again halves the hand-overs between the
// threads.  1 MiB in all, whatever the input's size.
constexpr size_t piece_size = 256 * 1024;
constexpr int piece_count = 4;
unsigned char pieces[piece_count][piece_size];

int next(int i) { return (i + 1) % piece_count; }

struct piece {
  size_t length;  // bytes in the buffer
  int error;      // errno of the read that ended the input, or 0
  bool last;      // end of input or error: nothing follows
};

// Reads until the buffer is full, the input ends or a read fails, as one
// stream read of the whole buffer would.  The program catches no signals,
// so a read is never interrupted.
piece fill(int fd, unsigned char *buffer) {
  size_t length = 0;
  while (length < piece_size) {
    const ssize_t n = read(fd, buffer + length, piece_size - length);
    if (n < 0) return {length, errno, true};
    if (n == 0) return {length, 0, true};
    length += static_cast<size_t>(n);
  }
  return {length, 0, false};
}

// What the two threads share.  Pieces go round in order; `full` counts
// those read and not yet hashed, so the reader takes a buffer only once
// the hasher is done with it.
struct exchange {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  int fd = -1;
  piece done[piece_count] = {};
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

    const piece p = fill(x->fd, pieces[i]);

    pthread_mutex_lock(&x->lock);
    x->done[i] = p;
    x->full++;
    pthread_cond_signal(&x->changed);
    pthread_mutex_unlock(&x->lock);
    if (p.last) return nullptr;
  }
}

}  // namespace

int hash_fd(int fd, keyhash_context_t hd) {
  piece p = fill(fd, pieces[0]);
  if (p.last) {
    _vorn_keyhash_update(hd, pieces[0], p.length);
    return p.error;
  }

  exchange x;
  x.fd = fd;
  x.done[0] = p;
  x.full = 1;
  pthread_t reader;
  if (pthread_create(&reader, nullptr, read_ahead, &x) != 0) {
    // No thread to be had: the same work, one step after the other.
    for (;;) {
      _vorn_keyhash_update(hd, pieces[0], p.length);
      if (p.last) return p.error;
      p = fill(fd, pieces[0]);
    }
  }

  for (int i = 0;; i = next(i)) {
    pthread_mutex_lock(&x.lock);
    while (x.full == 0) pthread_cond_wait(&x.changed, &x.lock);
    p = x.done[i];
    pthread_mutex_unlock(&x.lock);

    _vorn_keyhash_update(hd, pieces[i], p.length);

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

int hash_input(std::FILE *fp, key_bytes key, unsigned char (&digest)[digest_size]) {
  keyhash_context_t hd = _vorn_keyhash_new(key.data, key.length);
  if (hd == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(errno));

  const int read_errno = hash_fd(fileno(fp), hd);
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

const char *failure_words(input_failure failure) {
  return failure == input_failure::open ? "can't open " : "error reading ";
}

input_result hash_file(const char *name, key_bytes key) {
  input_result r{};
  std::FILE *fp = name != nullptr ? std::fopen(name, "rb") : stdin;
  if (fp == nullptr) {
    r.failure = input_failure::open;
    r.error = errno;
    return r;
  }
  if (hash_input(fp, key, r.digest) != 0) {
    r.failure = input_failure::read;
    r.error = errno;
  }
  if (name != nullptr) std::fclose(fp);
  return r;
}
