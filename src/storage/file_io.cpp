// Non-blocking opens, interrupted locks, whole reads at an offset, cut-backs.
#include "storage/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>


namespace {

// directory_of copies the directory part of path ("." when there is none).
void directory_of(const char* path, char* out, std::size_t size) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::snprintf(out, size, ".");
  } else if (slash == path) {
    std::snprintf(out, size, "/");
  } else {
    std::snprintf(out, size, "%.*s", static_cast<int>(slash - path), path);
  }
}

// Told of a wait for a lock that lasts; nobody when null.
Operator* g_waiting_operator = nullptr;

// Set by the one-second alarm of a lock wait.
volatile sig_atomic_t g_waited_long = 0;

void note_long_wait(int) { g_waited_long = 1; }

// LongWaitAlarm interrupts a blocking flock once, after a second, and puts
// back the timer and SIGALRM's disposition as they were when it goes.
class LongWaitAlarm {
 public:
  LongWaitAlarm() {
    g_waited_long = 0;
    struct sigaction action {};
    action.sa_handler = note_long_wait;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the alarm must interrupt flock
    armed_ = ::sigaction(SIGALRM, &action, &previous_) == 0;
    itimerval once{};
    once.it_value.tv_sec = 1;
    if (armed_) ::setitimer(ITIMER_REAL, &once, &previous_timer_);
  }
  ~LongWaitAlarm() {
    if (!armed_) return;
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous_, nullptr);
  }
  LongWaitAlarm(const LongWaitAlarm&) = delete;
  LongWaitAlarm& operator=(const LongWaitAlarm&) = delete;

 private:
  bool armed_ = false;
  struct sigaction previous_ {};
  itimerval previous_timer_{};
};

}  // namespace

int open_nonblocking(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_regular_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void set_waiting_operator(Operator* op) { g_waiting_operator = op; }

bool lock_file(int fd, int operation, const char* name) {
  if (::flock(fd, operation | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return false;
  LongWaitAlarm alarm;
  bool told = false;
  int rc;
  do {
    rc = ::flock(fd, operation);
    if (rc != 0 && errno == EINTR && g_waited_long && !told) {
      told = true;
      if (g_waiting_operator != nullptr) {
        g_waiting_operator->notice("\nWaiting for another sigilmaker working on %s...", name);
        g_waiting_operator->flush();
      }
    }
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

int open_shared_locked(const char* path, bool& absent) {
  const int fd = open_nonblocking(path, O_RDONLY);
  absent = fd < 0 && errno == ENOENT;
  if (fd < 0) return -1;
  if (!is_regular_file(fd) || !lock_file(fd, LOCK_SH, path)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_fully_at(int fd, void* out, std::size_t n, off_t at) {
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, bytes + got, n - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

void cut_back(int fd, off_t start) {
  if (::ftruncate(fd, start) == 0) ::fsync(fd);
}

bool sync_directory(const char* path) {
  char dir[4096];
  directory_of(path, dir, sizeof dir);
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
