// Exclusive creation and CR LF writing of text output files.
#include "storage/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/result_code.h"
#include "storage/file_faults.h"
#include "storage/file_names.h"

// Writes a text file through a stdio stream while digesting the same bytes. create opens the
// stream and starts the digest, write splits text at line ends and passes the pieces to put, and
// close ends both. Write faults don't stop the output: they collect in failed_, which close
// reports and finish acts on by removing the file. The destructor only closes, so a failed file is
// removed only if finish is called first.
OutputFile::~OutputFile() { close(); }

ResultCode OutputFile::create(const char* name) {
  if (file_exists(name)) return ResultCode::kFileExists;
  // snprintf returns the length it needed, so a name of 4096 bytes or more is refused; cut short,
  // it would make finish unlink a different path.
  if (std::snprintf(name_, sizeof name_, "%s", name) >= static_cast<int>(sizeof name_)) return ResultCode::kWriteFailed;
  if (file_op_fails(FileOp::kOpen)) return ResultCode::kWriteFailed;
  // O_EXCL: an entry that appears after the check above is still never
  // overwritten, and a symbolic link, even one made meanwhile, never followed.
  int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? ResultCode::kFileExists : ResultCode::kWriteFailed;
  file_ = ::fdopen(fd, "w");
  if (file_ == nullptr) {
    ::close(fd);
    return ResultCode::kWriteFailed;
  }
  failed_ = false;
  sha256_init(hash_);
  return ResultCode::kSuccess;
}

void OutputFile::put(const char* data, std::size_t n) {
  sha256_update(hash_, reinterpret_cast<const std::uint8_t*>(data), n);
  if (std::fwrite(data, 1, n, file_) != n) failed_ = true;
}

// "a\nb" goes out as "a", CR LF, "b"; a "\r" already before the "\n" is kept, giving two.
void OutputFile::write(const char* data, std::size_t n) {
  if (file_ == nullptr) return;
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] != '\n') continue;
    if (file_op_fails(FileOp::kWrite)) failed_ = true;
    put(data + start, i - start);
    put("\r\n", 2);
    start = i + 1;
  }
  if (start < n) {
    if (file_op_fails(FileOp::kWrite)) failed_ = true;
    put(data + start, n - start);
  }
}

bool OutputFile::close() {
  if (file_ == nullptr) return !failed_;
  bool ok = !failed_;
  // fsync sees only what has left stdio's buffer, so the flush comes first.
  if (file_op_fails(FileOp::kFlush) || std::fflush(file_) != 0) ok = false;
  if (file_op_fails(FileOp::kSync) || ::fsync(::fileno(file_)) != 0) ok = false;
  // fclose stands first so that the stream is released even when a fault is simulated.
  if (std::fclose(file_) != 0 || file_op_fails(FileOp::kClose)) ok = false;
  file_ = nullptr;
  sha256_final(digest_, hash_);
  return ok;
}

bool OutputFile::finish() {
  if (close()) return true;
  ::unlink(name_);
  return false;
}

bool name_output_fault(OutStream& out, const char* name) {
  if (file_exists(name)) {
    out_printf(out, "\n>>>> %s exists already", name);
    return true;
  }
  const char* slash = std::strrchr(name, '/');
  // Without a slash the folder is the current one, and with only a leading slash the root.
  if (slash == nullptr || slash == name) return false;
  char folder[4096];
  const auto length = static_cast<std::size_t>(slash - name);
  if (length >= sizeof folder) return false;
  std::memcpy(folder, name, length);
  folder[length] = '\0';
  struct stat st{};
  if (::stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) return false;
  out_printf(out, "\n>>>> %s: there is no folder %s", name, folder);
  return true;
}
