// Non-blocking opens, interrupted locks, whole reads at an offset, cut-backs.
#include "storage/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

bool lock_file(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

int open_shared_locked(const char* path, bool& absent) {
  const int fd = open_nonblocking(path, O_RDONLY);
  absent = fd < 0 && errno == ENOENT;
  if (fd < 0) return -1;
  if (!is_regular_file(fd) || !lock_file(fd, LOCK_SH)) {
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
