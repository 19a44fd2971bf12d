// Whole-record reads under a shared lock and all-or-nothing appends under an
// exclusive one. Advisory locks (flock) bind only instances of this program,
// which is all that ever writes a store.
#include "storage/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/result_code.h"
#include "storage/file_faults.h"
#include "storage/file_io.h"
#include "storage/signals.h"

namespace {

// The frame's record size as the byte counts of reads and writes take it.
constexpr int kRecord = static_cast<int>(kRecordSize);

}  // namespace

namespace {

// measured_size is the open file's length: -1 when it cannot be told.
off_t measured_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

}  // namespace

StoreReader::StoreReader(const char* path) {
  bool absent = false;
  const int fd = open_shared_locked(path, absent);
  if (fd < 0) {
    state_ = absent ? StoreState::kAbsent : StoreState::kDamaged;
    return;
  }
  // Measured under the lock: no append is half done then.
  const off_t size = measured_size(fd);
  if (size < 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  name_ = path;
  size_ = size;
  state_ = StoreState::kReadable;
}

StoreReader::StoreReader(int locked_fd) : fd_(locked_fd), owned_(false) {
  const off_t size = locked_fd >= 0 ? measured_size(locked_fd) : -1;
  if (size < 0) return;
  size_ = size;
  state_ = StoreState::kReadable;
}

StoreReader::~StoreReader() {
  if (fd_ >= 0 && owned_) ::close(fd_);  // closing lets the lock go
}

void StoreReader::pause_lock() {
  if (fd_ >= 0 && owned_) ::flock(fd_, LOCK_UN);
}

void StoreReader::start_at(off_t offset) {
  offset_ = offset;
  buffered_ = 0;
  next_ = 0;
  position_ = static_cast<int>(offset / kRecord);
}

bool StoreReader::resume_lock() { return fd_ >= 0 && (!owned_ || lock_file(fd_, LOCK_SH, name_)); }

int StoreReader::read_record(std::uint8_t* image) {
  if (fd_ < 0) return -1;
  int got = 0;
  while (got < kRecord) {
    if (next_ == buffered_) {
      if (failed_) return -1;
      // pread from our own offset: a borrowed descriptor's position is the
      // owner's business, and an append descriptor's is at the end anyway.
      ssize_t n = ::pread(fd_, buffer_, sizeof buffer_, offset_);
      if (n < 0 && errno == EINTR) continue;
      // A read error must not pass for the end of the store: a lookup would
      // then call a serial number or index free that a later record holds.
      if (n < 0) {
        failed_ = true;
        return -1;
      }
      if (n == 0) break;
      offset_ += n;
      buffered_ = static_cast<int>(n);
      next_ = 0;
    }
    const int take = std::min(kRecord - got, buffered_ - next_);
    std::memcpy(image + got, buffer_ + next_, static_cast<std::size_t>(take));
    got += take;
    next_ += take;
  }
  if (got == kRecord) ++position_;
  return got;
}

const std::uint8_t* StoreReader::next_record(std::uint8_t* scratch, int& got) {
  if (buffered_ - next_ >= kRecord) {
    const std::uint8_t* record = buffer_ + next_;
    next_ += kRecord;
    ++position_;
    got = kRecord;
    return record;
  }
  got = read_record(scratch);
  return scratch;
}

const std::uint8_t* StoreReader::record_at(long long r, std::uint8_t* scratch) {
  if (fd_ < 0 || r < 0) return nullptr;
  const off_t at = static_cast<off_t>(r) * kRecord;
  const off_t first = offset_ - buffered_;  // file offset of buffer_[0]
  if (at >= first && at + kRecord <= offset_) {
    next_ = static_cast<int>(at - first) + kRecord;
    position_ = static_cast<int>(r) + 1;
    return buffer_ + (at - first);
  }
  if (at < first) return read_fully_at(fd_, scratch, kRecordSize, at) ? scratch : nullptr;
  int got = 0;
  while (got < kBufferSize) {
    const ssize_t n = ::pread(fd_, buffer_ + got, static_cast<std::size_t>(kBufferSize - got), at + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  // A read error ends the fill as the end of the store does: a record it
  // leaves short is never handed out.
  offset_ = at + got;
  buffered_ = got;
  if (got < kRecord) {
    next_ = got;
    return nullptr;
  }
  next_ = kRecord;
  position_ = static_cast<int>(r) + 1;
  return buffer_;
}

long long StoreReader::held_from(long long r) const {
  const off_t at = static_cast<off_t>(r) * kRecord;
  const off_t first = offset_ - buffered_;
  if (r < 0 || at < first || at + kRecord > offset_) return 0;
  return static_cast<long long>((offset_ - at) / kRecord);
}

Scan next_in_use(StoreReader& store, const std::uint8_t*& record, std::uint8_t* scratch, ClearedTest cleared) {
  for (;;) {
    int got = 0;
    record = store.next_record(scratch, got);
    if (got == 0) return Scan::kEnd;
    if (got != kRecord) return Scan::kDamaged;
    if (record[kInUseOffset] != 0 || (cleared != nullptr && cleared(record))) return Scan::kRecord;
  }
}

Scan list_in_use(StoreReader& store, int page_size, Pager* pager, RecordShow show, void* context,
                 ClearedTest cleared) {
  std::uint8_t scratch[kRecordSize];
  for (;;) {
    const std::uint8_t* record = nullptr;
    const Scan scan = next_in_use(store, record, scratch, cleared);
    if (scan != Scan::kRecord) return scan;
    const bool new_page = pager != nullptr && store.position() % page_size == 0;
    if (new_page) {
      store.pause_lock();
      pager->page_wait();
      if (!store.resume_lock()) return Scan::kDamaged;
    }
    show(context, record, new_page);
  }
}

Scan find_in_use(StoreReader& store, RecordKey key, const std::uint8_t* wanted, std::uint8_t* image) {
  for (;;) {
    const std::uint8_t* record = nullptr;
    const Scan scan = next_in_use(store, record, image, key.cleared);
    if (scan != Scan::kRecord) return scan;
    if (std::memcmp(record + key.offset, wanted + key.offset, key.size) != 0) continue;
    if (record != image) std::memcpy(image, record, kRecordSize);
    return Scan::kRecord;
  }
}

ResultCode append_record(const char* path, const std::uint8_t* image, const AppendRule& rule, JournalNote* note,
                         const AppendCheck* check) {
  if (file_op_fails(FileOp::kOpen)) return ResultCode::kWriteFailed;
  // Read and write through one descriptor: the check below must run under
  // this descriptor's exclusive lock, which a second open of the store
  // (even a reader in this process) would wait for.
  const int fd = open_nonblocking(path, O_RDWR | O_APPEND | O_CREAT, rule.create_mode);
  if (fd < 0) return ResultCode::kWriteFailed;
  if (!is_regular_file(fd) || !lock_file(fd, LOCK_EX, path)) {
    ::close(fd);
    return ResultCode::kWriteFailed;
  }
  // From the lock on, a signal (a stop included) waits until the record is
  // either whole on the disk or gone: a stopped instance must never keep
  // the others out of the store.
  SignalsHeld held;
  // Where this append begins, measured under the lock: a failure cuts back
  // to here and never below a record another instance has appended.
  const off_t start = ::lseek(fd, 0, SEEK_END);
  if (start < 0) {
    ::close(fd);
    return ResultCode::kWriteFailed;
  }
  // The lookup that found the key free ran before the operator's dialogue;
  // another instance may have taken the key since.
  {
    std::uint8_t found[kRecordSize];
    StoreReader store(fd);
    const Scan scan = find_in_use(store, rule.key, image, found);
    if (scan != Scan::kEnd) {
      ::close(fd);
      return scan == Scan::kRecord ? rule.taken_result : rule.damaged_result;
    }
    // The caller's look at what others appended since its own scan: under
    // this lock no record can come between that look and the write.
    if (check != nullptr) {
      store.start_at(check->from);
      if (const ResultCode checked = check->run(check->context, store); checked != ResultCode::kSuccess) {
        ::close(fd);
        return checked;
      }
    }
  }

  // Write-ahead: the intent is on the disk before any byte of the record,
  // so that a start can tell the record of an append whose entry a kill cut
  // off from a record that no process of this program wrote.
  const bool journaled = note != nullptr && journal_kept();
  long long intent = 0;
  const std::size_t fields_before = journaled ? note->fields->size() : 0;
  if (journaled) {
    JournalFields fields;
    fields.text("operation", note->event);
    journal_record_fields(fields, path, start, image);
    if (journal_append(kIntentEvent, ResultCode::kSuccess, fields, intent) != ResultCode::kSuccess) {
      ::close(fd);
      return ResultCode::kWriteFailed;
    }
  }
  // taken_back names the intent of a record that is not there after all.
  const auto taken_back = [&]() {
    if (!journaled) return;
    note->fields->cut_to(fields_before);
    note->fields->number("intent", intent);
    note->fields->text("taken_back", path);
  };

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
  // A second descriptor keeps the lock should closing the first report an
  // error, so that the cut-back still runs before anyone else may append.
  const int keeper = ok ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (!ok || keeper < 0) {
    // Never leave a partial record: it would corrupt every later read.
    cut_back(fd, start);
    ::close(fd);
    taken_back();
    return ResultCode::kWriteFailed;
  }
  const bool close_failed = ::close(fd) != 0;
  if (file_op_fails(FileOp::kClose) || close_failed) {
    cut_back(keeper, start);
    ::close(keeper);
    taken_back();
    return ResultCode::kWriteFailed;
  }
  if (start == 0) sync_directory(path);
  // The entry is written under the store's lock, which keeper still holds:
  // no other instance appends between the record and its entry. A record
  // the journal cannot hold is taken back.
  if (journaled) {
    journal_record_fields(*note->fields, path, start, image);
    note->fields->number("intent", intent);
    if (journal_append(note->event, ResultCode::kSuccess, *note->fields) != ResultCode::kSuccess) {
      cut_back(keeper, start);
      ::close(keeper);
      taken_back();
      return ResultCode::kWriteFailed;
    }
  }
  ::close(keeper);
  return ResultCode::kSuccess;
}
