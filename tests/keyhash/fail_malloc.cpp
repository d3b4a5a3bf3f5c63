// Linked into a test build of keyhash with --wrap=malloc: the allocation
// numbered by KEYHASH_FAIL_MALLOC (counted from 0) fails with ENOMEM, so the
// tests can reach every out-of-memory path of the program.  The program's
// allocations that may fail (new (std::nothrow)) are counted with those
// of malloc: the library's operator new reaches malloc past the wrap, so
// it is wrapped too.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" void *__real_malloc(size_t size);

namespace {

bool fails_now() {
  static const long fail_at = [] {
    const char *s = std::getenv("KEYHASH_FAIL_MALLOC");
    return s != nullptr ? std::atol(s) : -1L;
  }();
  // Counted across the threads of a run with workers.
  static std::atomic<long> calls{0};
  return calls++ == fail_at;
}

}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
  if (fails_now()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}

// operator new(size_t, nothrow_t) and its array form, by their linker
// names: wrapped like malloc, so that a sanitizer runtime's own operator
// new stays in place beneath.
extern "C" void *__real__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t &tag) noexcept;
extern "C" void *__real__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t &tag) noexcept;

extern "C" void *__wrap__ZnwmRKSt9nothrow_t(size_t size, const std::nothrow_t &tag) noexcept {
  return fails_now() ? nullptr : __real__ZnwmRKSt9nothrow_t(size, tag);
}

extern "C" void *__wrap__ZnamRKSt9nothrow_t(size_t size, const std::nothrow_t &tag) noexcept {
  return fails_now() ? nullptr : __real__ZnamRKSt9nothrow_t(size, tag);
}
