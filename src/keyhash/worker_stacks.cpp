// The workers' stacks (see worker_stacks.h).
#include "worker_stacks.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// A worker's stack: room for its buffer of a few hundred KiB and the
// calls under it, with a sanitizer's red zones around them.  Only the
// pages a worker touches take memory.
constexpr size_t worker_stack_size = 1024 * 1024;

}  // namespace

worker_stacks map_worker_stacks(unsigned wanted) {
  worker_stacks s;
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return s;
  const auto guard = static_cast<size_t>(page);
  s.stride = guard + worker_stack_size;
  s.size = worker_stack_size;
  for (unsigned count = wanted; count > 0; count /= 2) {
    void *mapped = mmap(nullptr, s.stride * count, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) continue;
    auto *base = static_cast<unsigned char *>(mapped);
    unsigned k = 0;
    while (k < count && mprotect(base + k * s.stride, guard, PROT_NONE) == 0) k++;
    if (k == count) {
      s.base = base + guard;
      s.count = count;
      return s;
    }
    munmap(mapped, s.stride * count);
  }
  return s;
}

bool start_on_stack(const worker_stacks &stacks, unsigned k, pthread_t &thread, void *(*fn)(void *),
                    void *arg) {
  if (k >= stacks.count) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool created =
      pthread_attr_setstack(&attr, stacks.base + k * stacks.stride, stacks.size) == 0 &&
      pthread_create(&thread, &attr, fn, arg) == 0;
  pthread_attr_destroy(&attr);
  return created;
}

void unmap_worker_stacks(const worker_stacks &stacks) {
  if (stacks.base != nullptr)
    munmap(stacks.base - (stacks.stride - stacks.size), stacks.stride * stacks.count);
}
