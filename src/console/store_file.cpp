// Whole-record reads and all-or-nothing appends of the record stores.
#include "console/store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/file_faults.h"
#include "console/result_code.h"
#include "console/signals.h"

namespace {

constexpr int kRecord = 1024;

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

// sync_directory makes a newly created store's directory entry durable too.
bool sync_directory(const char* path) {
  char dir[4096];
  directory_of(path, dir, sizeof dir);
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

StoreReader::StoreReader(const char* path) : fd_(::open(path, O_RDONLY)) {}

StoreReader::~StoreReader() {
  if (fd_ >= 0) ::close(fd_);
}

int StoreReader::read_record(std::uint8_t* image) {
  int got = 0;
  while (got < kRecord) {
    if (next_ == buffered_) {
      if (failed_) return -1;
      ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      // A read error must not pass for the end of the store: a lookup would
      // then call a serial number or index free that a later record holds.
      if (n < 0) {
        failed_ = true;
        return -1;
      }
      if (n == 0) break;
      buffered_ = static_cast<int>(n);
      next_ = 0;
    }
    const int take = std::min(kRecord - got, buffered_ - next_);
    std::memcpy(image + got, buffer_ + next_, static_cast<std::size_t>(take));
    got += take;
    next_ += take;
  }
  return got;
}

int append_record(const char* path, const std::uint8_t* image, mode_t create_mode) {
  SignalsHeld held;
  if (file_op_fails(FileOp::kOpen)) return RC_WRITE_FAILED;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, create_mode);
  if (fd < 0) return RC_WRITE_FAILED;
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    ::close(fd);
    return RC_WRITE_FAILED;
  }
  const bool created = before.st_size == 0;

  bool ok = true;
  int written = 0;
  while (ok && written < kRecord) {
    if (file_op_fails(FileOp::kWrite)) {
      ok = false;
      break;
    }
    ssize_t n = ::write(fd, image + written, static_cast<std::size_t>(kRecord - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<int>(n);
  }
  if (ok && (file_op_fails(FileOp::kSync) || ::fsync(fd) != 0)) ok = false;
  if (!ok) {
    // Never leave a partial record: it would corrupt every later read.
    if (::ftruncate(fd, before.st_size) == 0) ::fsync(fd);
    ::close(fd);
    return RC_WRITE_FAILED;
  }
  if (file_op_fails(FileOp::kClose) || ::close(fd) != 0) {
    int again = ::open(path, O_WRONLY | O_CLOEXEC);
    if (again >= 0) {
      if (::ftruncate(again, before.st_size) == 0) ::fsync(again);
      ::close(again);
    }
    return RC_WRITE_FAILED;
  }
  if (created) sync_directory(path);
  return RC_SUCCESS;
}
