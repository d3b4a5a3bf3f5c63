// keyhash's custody of the key (see key.h): the one copy of it that the
// program keeps, where it comes from, and its wipe.
#include "key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "diag.h"

namespace {

// The key's only copy, once the argument has been blanked or the key file
// read; its first key_copy_len bytes are wiped at exit.
char *key_copy;
size_t key_copy_len;

}  // namespace

void wipe(void *p, size_t n) {
  auto *v = static_cast<volatile char *>(p);
  for (size_t i = 0; i < n; i++) v[i] = 0;
}

// The wipe and the free go together, so that what the program frees can
// be seen to hold no key (a copy not made yet is null, of length 0).
void wipe_key() {
  wipe(key_copy, key_copy_len);
  std::free(key_copy);
  key_copy = nullptr;
}

key_bytes take_key_argument(char *arg) {
  const size_t len = std::strlen(arg);
  key_copy = static_cast<char *>(std::malloc(len > 0 ? len : 1));
  if (key_copy == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(errno));
  key_copy_len = len;
  std::memcpy(key_copy, arg, len);
  std::memset(arg, 0, len);
  return {key_copy, key_copy_len};
}

// Plain reads straight into key_copy: a stream would leave a copy of the
// key in its own buffer.  A buffer that is outgrown is wiped before it is
// freed.
key_bytes read_key_file(const char *path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(1, "%s: can't open key file `%s': %s\n", pgm, path, std::strerror(errno));
  size_t capacity = 256;
  key_copy = static_cast<char *>(std::malloc(capacity));
  if (key_copy == nullptr) fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(errno));
  key_copy_len = 0;
  for (;;) {
    if (key_copy_len == capacity) {
      char *larger =
          capacity <= SIZE_MAX / 2 ? static_cast<char *>(std::malloc(2 * capacity)) : nullptr;
      if (larger == nullptr)
        fail(1, "%s: can't allocate context: %s\n", pgm, std::strerror(ENOMEM));
      std::memcpy(larger, key_copy, key_copy_len);
      wipe(key_copy, key_copy_len);
      std::free(key_copy);
      key_copy = larger;
      capacity *= 2;
    }
    // No signal handler is installed, so a read is never cut short by one.
    const ssize_t n = read(fd, key_copy + key_copy_len, capacity - key_copy_len);
    if (n == 0) break;
    if (n < 0) fail(1, "%s: error reading key file `%s': %s\n", pgm, path, std::strerror(errno));
    key_copy_len += static_cast<size_t>(n);
  }
  close(fd);
  return {key_copy, key_copy_len};
}
