// keyhash's custody of the key (see key.h): the one copy of it that the
// program keeps, where it comes from, and its wipe.
//
// A key longer than the hash's block enters HMAC only through its SHA-256
// digest, so that digest stands for it: a key of any length is held in one
// block, and a key file of any size is hashed as it is read.
#include "key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "diag.h"
#include "keyhash.h"

namespace {

constexpr size_t block_size = 64;

// The key, or the digest of a key longer than a block.
unsigned char key_block[block_size];
// The key file is read through this; it is wiped once read.
unsigned char piece[4096];

// Folds a key longer than a block into its digest: the first bytes of it
// are in key_block, the rest comes through more.  Returns null, with errno
// set, when there is no memory for the hash.
keyhash_context_t start_long_key(size_t held) {
  keyhash_context_t hd = _vorn_keyhash_new(nullptr, 0);
  if (hd != nullptr) _vorn_keyhash_update(hd, key_block, held);
  return hd;
}

// Finishes the digest of a long key into key_block.
key_bytes finish_long_key(keyhash_context_t hd) {
  const unsigned char *digest = _vorn_keyhash_finalize(hd, nullptr);
  wipe(key_block, sizeof key_block);
  std::memcpy(key_block, digest, 32);
  _vorn_keyhash_release(hd);
  return {key_block, 32};
}

}  // namespace

void wipe(void *p, size_t n) {
  auto *v = static_cast<volatile char *>(p);
  for (size_t i = 0; i < n; i++) v[i] = 0;
}

void wipe_key() {
  wipe(key_block, sizeof key_block);
  wipe(piece, sizeof piece);
}

bool looks_like_option(const char *arg) {
  if (arg[0] != '-') return false;
  const char *rest = arg[1] == '-' ? arg + 2 : arg + 1;
  return std::isalpha(static_cast<unsigned char>(rest[0])) != 0;
}

key_bytes take_key_argument(char *arg) {
  const size_t len = std::strlen(arg);
  key_bytes key{key_block, len};
  if (len <= block_size) {
    std::memcpy(key_block, arg, len);
  } else {
    keyhash_context_t hd = start_long_key(0);
    if (hd == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(errno));
    _vorn_keyhash_update(hd, arg, len);
    key = finish_long_key(hd);
  }
  std::memset(arg, 0, len);
  return key;
}

// Plain reads: a stream would leave a copy of the key in its own buffer.
key_bytes read_key_file(const char *path, const char *stdin_holds) {
  struct stat in {};
  const bool compare = stdin_holds != nullptr && fstat(0, &in) == 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) name_fail("can't open key file ", path, ": %s\n", std::strerror(errno));
  struct stat st {};
  if (compare && fstat(fd, &st) == 0 && st.st_dev == in.st_dev && st.st_ino == in.st_ino)
    name_fail("key file ", path, " is standard input, which %s\n", stdin_holds);

  size_t total = 0;
  keyhash_context_t hd = nullptr;
  for (;;) {
    // No signal handler is installed, so a read is never cut short by one.
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n == 0) break;
    if (n < 0) {
      const int read_errno = errno;
      _vorn_keyhash_release(hd);
      name_fail("error reading key file ", path, ": %s\n", std::strerror(read_errno));
    }
    const auto got = static_cast<size_t>(n);
    if (hd == nullptr && total + got <= block_size) {
      std::memcpy(key_block + total, piece, got);
    } else {
      if (hd == nullptr && (hd = start_long_key(total)) == nullptr)
        name_fail("can't read key file ", path, ": %s\n", std::strerror(errno));
      _vorn_keyhash_update(hd, piece, got);
    }
    total += got;
  }
  wipe(piece, sizeof piece);
  close(fd);
  if (hd != nullptr) return finish_long_key(hd);
  if (total == 0) name_fail("key file ", path, " is empty\n");
  return {key_block, total};
}
