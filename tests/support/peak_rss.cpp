// peak_rss FILE PROGRAM ARGV0 [ARG...]: runs PROGRAM and writes its peak resident
// memory in KiB to FILE. The kernel counts a child's peak from the address
// space it was started from, so the test process itself (large and with a
// sanitizer's heap) must not be that parent; this small launcher is.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv) {
  if (argc < 4) return 125;
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execv(argv[2], argv + 3);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return 125;
  if (FILE *out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%ld\n", usage.ru_maxrss);
    std::fclose(out);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
