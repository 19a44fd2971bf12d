/* A library the end-to-end tests preload into the real program: fdatasync,
 * which makes every journal append durable, fails with EIO as a failing
 * disk makes it fail, where the environment asks:
 *   SIGIL_FAIL_FDATASYNC=N[,M...]  the process's Nth (and Mth ...) call fails
 *   SIGIL_FAIL_FDATASYNC_ONE_IN=K  each call fails with chance 1/K, drawn
 *                                  from the process id and the call's count
 * Every other call is the C library's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long calls;
static long fsyncs;

static int listed_in(const char* variable, long call) {
  const char* list = getenv(variable);
  while (list != NULL && *list != '\0') {
    char* end = NULL;
    const long n = strtol(list, &end, 10);
    if (end == list) return 0;
    if (n == call) return 1;
    list = *end == ',' ? end + 1 : end;
  }
  return 0;
}

static int listed(long call) { return listed_in("SIGIL_FAIL_FDATASYNC", call); }

static int drawn(long call) {
  const char* one_in = getenv("SIGIL_FAIL_FDATASYNC_ONE_IN");
  if (one_in == NULL) return 0;
  const unsigned long k = strtoul(one_in, NULL, 10);
  if (k == 0) return 0;
  unsigned long x = (unsigned long)getpid() * 2654435761UL + (unsigned long)call * 40503UL;
  x ^= x >> 13;
  x *= 0x5bd1e995UL;
  x ^= x >> 15;
  return x % k == 0;
}

int fdatasync(int fd) {
  const long call = ++calls;
  if (listed_in("SIGIL_KILL_AT_FDATASYNC", call)) raise(SIGKILL);
  if (listed(call) || drawn(call)) {
    errno = EIO;
    return -1;
  }
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  return real(fd);
}

int fsync(int fd) {
  const long call = ++fsyncs;
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  const int rc = real(fd);
  if (listed_in("SIGIL_KILL_AFTER_FSYNC", call)) raise(SIGKILL);
  return rc;
}
