// File-name helpers and the reading of named input files.
#include "storage/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// read_retrying is read(2) that goes on after an interrupting signal.
ssize_t read_retrying(int fd, std::uint8_t* into, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, into, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

int file_exists(const char* name) {
  // lstat, not stat: a dangling symbolic link takes the name as well, and
  // creating through it would write wherever it leads.
  struct stat entry {};
  return ::lstat(name, &entry) == 0 ? 1 : 0;
}

void file_extension(const char* name, char* ext) {
  ext[0] = '\0';
  static constexpr char kStops[] = ".\\/:*?\"<>|";
  for (std::size_t i = std::strlen(name); i-- > 0;) {
    if (std::strchr(kStops, name[i]) == nullptr) continue;
    if (name[i] != '.') return;
    std::size_t out = 0;
    for (const char* p = name + i + 1; *p != '\0'; ++p) {
      char c = *p;
      ext[out++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    ext[out] = '\0';
    return;
  }
}

InputRead read_input_file(const char* name, std::uint8_t* buffer, std::size_t capacity, std::size_t& size) {
  size = 0;
  // O_NONBLOCK: opening a FIFO without a writer, or a device, would wait for ever.
  const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? InputRead::kMissing : InputRead::kCannotOpen;
  InputRead result = InputRead::kRead;
  struct stat entry {};
  if (::fstat(fd, &entry) != 0) {
    result = InputRead::kCannotOpen;
  } else if (!S_ISREG(entry.st_mode)) {
    result = InputRead::kNotRegular;
  } else {
    while (size < capacity) {
      const ssize_t got = read_retrying(fd, buffer + size, capacity - size);
      if (got <= 0) break;
      size += static_cast<std::size_t>(got);
    }
    std::uint8_t beyond = 0;
    if (size == capacity && read_retrying(fd, &beyond, 1) == 1) result = InputRead::kTooLarge;
  }
  ::close(fd);
  return result;
}
