/* A library to preload into a program under test: no thread can be
 * started, as when a process is at its limit of tasks.  pthread_create
 * fails with EAGAIN without starting anything. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                   void *arg) {
  (void)thread;
  (void)attr;
  (void)start;
  (void)arg;
  return EAGAIN;
}
