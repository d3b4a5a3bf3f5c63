// keyhash's progress line.  A thread of its own redraws it every tenth of
// a second from counters that the hashing threads bump, so that a single
// long input moves it as much as many short ones.  Every draw and erase
// happens under one lock that the program's own writes to a terminal take
// too, so the line never lands in the middle of one of them.
#include "progress.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned width_max = 200;
constexpr long tick_ns = 100 * 1000 * 1000;
constexpr char erase[] = "\r\033[K";

std::atomic<std::uint64_t> bytes_done{0};
std::atomic<std::uint64_t> files_done{0};
std::atomic<std::uint64_t> files_total{0};
std::atomic<std::uint64_t> bytes_total{0};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
pthread_t drawer;
bool running = false;  // the drawing thread exists
bool stopping = false;
bool shown = false;  // the line is on the screen
int holds = 0;
timespec started;

double seconds_since(const timespec &t) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - t.tv_sec) +
         static_cast<double>(now.tv_nsec - t.tv_nsec) / 1e9;
}

// Writes all of s, as far as the terminal takes it.
void put(const char *s, size_t n) {
  while (n > 0) {
    const ssize_t w = write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void erase_line() {
  if (!shown) return;
  put(erase, sizeof erase - 1);
  shown = false;
}

// "1.5 MiB": one decimal in the largest binary unit that keeps it below
// 1024.
void format_size(char *out, size_t size, double n) {
  static constexpr const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  size_t u = 0;
  while (n >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
    n /= 1024;
    u++;
  }
  if (u == 0)
    std::snprintf(out, size, "%.0f %s", n, units[u]);
  else
    std::snprintf(out, size, "%.1f %s", n, units[u]);
}

void draw() {
  winsize ws{};
  unsigned width = 80;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
  // The last column stays free: a line that fills it wraps on some
  // terminals, and the carriage return then goes back to the wrong line.
  width = width > width_max ? width_max - 1 : width - 1;
  char line[sizeof erase + width_max + 1];
  std::memcpy(line, erase, sizeof erase - 1);
  progress_format(line + sizeof erase - 1, width, files_done.load(), files_total.load(),
                  bytes_done.load(), bytes_total.load(), seconds_since(started));
  put(line, std::strlen(line));
  shown = true;
}

void *draw_ticks(void *) {
  pthread_mutex_lock(&lock);
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (!stopping) {
    next.tv_nsec += tick_ns;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      next.tv_sec++;
    }
    while (!stopping && pthread_cond_timedwait(&wake, &lock, &next) == 0) {
    }
    if (!stopping && holds == 0) draw();
  }
  pthread_mutex_unlock(&lock);
  return nullptr;
}

}  // namespace

void progress_add_bytes(std::uint64_t n) { bytes_done.fetch_add(n, std::memory_order_relaxed); }

std::uint64_t progress_bytes() { return bytes_done.load(std::memory_order_relaxed); }

void progress_add_total(std::uint64_t files, std::uint64_t bytes) {
  files_total.fetch_add(files, std::memory_order_relaxed);
  bytes_total.fetch_add(bytes, std::memory_order_relaxed);
}

void progress_file_done() { files_done.fetch_add(1, std::memory_order_relaxed); }

bool progress_start() {
  if (isatty(STDERR_FILENO) == 0) return false;
  clock_gettime(CLOCK_MONOTONIC, &started);
  // The condition's clock is the one the ticks are counted in.
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&wake, &attr);
  pthread_condattr_destroy(&attr);
  // Without a thread there is no line; nothing else depends on it.
  running = pthread_create(&drawer, nullptr, draw_ticks, nullptr) == 0;
  if (running) std::atexit(progress_stop);
  return running;
}

void progress_hold() {
  if (!running) return;
  pthread_mutex_lock(&lock);
  erase_line();
  holds++;
  pthread_mutex_unlock(&lock);
}

void progress_release() {
  if (!running) return;
  pthread_mutex_lock(&lock);
  holds--;
  pthread_mutex_unlock(&lock);
}

void progress_stop() {
  if (!running) return;
  pthread_mutex_lock(&lock);
  stopping = true;
  pthread_cond_signal(&wake);
  pthread_mutex_unlock(&lock);
  pthread_join(drawer, nullptr);
  running = false;
  erase_line();
}

void progress_format(char *out, unsigned width, std::uint64_t files_done, std::uint64_t files_total,
                     std::uint64_t bytes_done, std::uint64_t bytes_total, double seconds) {
  char done[32], total[32], rate[32], left[32] = "";
  format_size(done, sizeof done, static_cast<double>(bytes_done));
  format_size(total, sizeof total, static_cast<double>(bytes_total));
  const double per_second = seconds > 0 ? static_cast<double>(bytes_done) / seconds : 0;
  format_size(rate, sizeof rate, per_second);
  if (per_second > 0 && bytes_total >= bytes_done) {
    const auto remaining = static_cast<unsigned long long>(
        std::ceil(static_cast<double>(bytes_total - bytes_done) / per_second));
    std::snprintf(left, sizeof left, ", %llu:%02llu left", remaining / 60, remaining % 60);
  }
  std::snprintf(out, std::size_t{width > width_max ? width_max : width} + 1,
                "%llu/%llu files, %s of %s, %s/s%s", static_cast<unsigned long long>(files_done),
                static_cast<unsigned long long>(files_total), done, total, rate, left);
}
