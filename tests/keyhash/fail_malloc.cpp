// Linked into a test build of keyhash with --wrap=malloc: the allocation
// numbered by KEYHASH_FAIL_MALLOC (counted from 0) fails with ENOMEM, so the
// tests can reach every out-of-memory path of the program.
#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" void *__real_malloc(size_t size);

extern "C" void *__wrap_malloc(size_t size) {
  static const long fail_at = [] {
    const char *s = std::getenv("KEYHASH_FAIL_MALLOC");
    return s != nullptr ? std::atol(s) : -1L;
  }();
  // Counted across the threads of a run with workers.
  static std::atomic<long> calls{0};
  if (calls++ == fail_at) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}
