// Appending to the journal: its lock, its tail, torn lines and the cut-back.
// Advisory locks (flock) bind only instances of this program, which is all
// that ever writes the journal.
#include "storage/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "crypto/sha256.h"
#include "storage/file_faults.h"
#include "storage/file_io.h"

namespace {

// A kill can leave at most the bytes of one append after the last whole
// entry (and one more, should it strike while the next start names them).
// More than that is not a torn append but a damaged journal, which the
// program will not write on.
constexpr off_t kMaxTornBytes = 2 * static_cast<off_t>(kJournalLineMax) + 2;
constexpr std::size_t kBlock = 64 * 1024;

// One line at a time is built or read back here: the program has one
// thread and never holds two lines at once. One byte in front for the line
// feed that ends a torn tail, one behind for the entry's own.
char g_line[kJournalLineMax + 2];
char g_block[kBlock];

// line_start finds where the line ending at end begins: just past the last
// line feed before end, or 0. -1 when the file cannot be read.
off_t line_start(int fd, off_t end) {
  off_t block_end = end;
  while (block_end > 0) {
    const off_t block_start = std::max<off_t>(0, block_end - static_cast<off_t>(kBlock));
    const auto n = static_cast<std::size_t>(block_end - block_start);
    if (!read_fully_at(fd, g_block, n, block_start)) return -1;
    for (std::size_t i = n; i > 0; --i) {
      if (g_block[i - 1] == '\n') return block_start + static_cast<off_t>(i);
    }
    block_end = block_start;
  }
  return 0;
}

// read_entry_at reads the line [start, end) into g_line and reads it as an
// entry: false when it is too long or not an entry.
bool read_entry_at(int fd, off_t start, off_t end, JournalLine& line, JournalEntry& entry) {
  const off_t size = end - start;
  if (size > static_cast<off_t>(kJournalLineMax)) return false;
  if (!read_fully_at(fd, g_line, static_cast<std::size_t>(size), start)) return false;
  return read_journal_entry(g_line, static_cast<std::size_t>(size), line, entry);
}

// What the end of the journal holds.
struct Tail {
  bool readable = false;
  bool ends_line = true;  // the last byte is a line feed (or there is none)
  bool found = false;     // a whole entry exists
  off_t good_end = 0;     // just past that entry's line feed
  bool needs_line_feed = false;  // that entry is the last bytes, without line feed
  long long seq = 0;
  Sha256Digest head{};
};

Tail read_tail(int fd, off_t size) {
  Tail t;
  if (size == 0) {
    t.readable = true;
    return t;
  }
  char last = 0;
  if (!read_fully_at(fd, &last, 1, size - 1)) return t;
  t.ends_line = last == '\n';
  off_t end = t.ends_line ? size - 1 : size;
  for (bool first = true;; first = false) {
    const off_t start = line_start(fd, end);
    if (start < 0) return t;
    if (size - start > kMaxTornBytes) return t;
    JournalLine line;
    JournalEntry entry;
    if (read_entry_at(fd, start, end, line, entry)) {
      // Entries may come without their line feed only at the very end:
      // a kill between the entry's last byte and its line feed.
      t.found = true;
      t.seq = entry.seq;
      t.head = sha256(reinterpret_cast<const std::uint8_t*>(g_line), static_cast<std::size_t>(end - start));
      t.needs_line_feed = first && !t.ends_line;
      t.good_end = t.needs_line_feed ? end : end + 1;
      break;
    }
    if (start == 0) break;
    end = start - 1;
  }
  t.readable = true;
  return t;
}

// digest_range hashes [start, start + length) of the file.
bool digest_range(int fd, off_t start, off_t length, Sha256Digest& out) {
  Sha256Context context;
  sha256_init(context);
  while (length > 0) {
    const auto n = static_cast<std::size_t>(std::min<off_t>(length, static_cast<off_t>(kBlock)));
    if (!read_fully_at(fd, g_block, n, start)) return false;
    sha256_update(context, reinterpret_cast<const std::uint8_t*>(g_block), n);
    start += static_cast<off_t>(n);
    length -= static_cast<off_t>(n);
  }
  sha256_final(out, context);
  return true;
}

}  // namespace

JournalWriter::JournalWriter() {
  if (file_op_fails(FileOp::kOpen)) return;
  const int fd = open_nonblocking(kJournalName, O_RDWR | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !lock_file(fd, LOCK_EX, kJournalName)) {
    ::close(fd);
    return;
  }
  // Held from the lock on, not before: a wait for another instance's lock
  // must stay open to Ctrl-C.
  held_.emplace();
  fd_ = fd;
  // The size counts only once the lock is held: another instance may have
  // appended while this one waited.
  start_ = ::lseek(fd_, 0, SEEK_END);
  if (start_ < 0) return;
  fresh_ = start_ == 0;
  const Tail tail = read_tail(fd_, start_);
  if (!tail.readable) return;
  seq_ = tail.seq;
  head_ = tail.head;
  good_end_ = tail.found ? tail.good_end : 0;
  needs_line_feed_ = tail.needs_line_feed;
  tail_ends_line_ = tail.ends_line;
  torn_ = start_ > good_end_;
  if (torn_) {
    // The torn bytes are named without the line feed that ends them, as a
    // line's digest is taken without its own.
    torn_length_ = start_ - good_end_ - (tail.ends_line ? 1 : 0);
    if (!digest_range(fd_, good_end_, torn_length_, torn_sha256_)) return;
  }
  status_ = ResultCode::kSuccess;
}

JournalWriter::~JournalWriter() {
  if (fd_ < 0) return;
  if (written_) cut_back(fd_, start_);
  ::close(fd_);  // closing lets the lock go
}

ResultCode JournalWriter::fail() {
  if (fd_ >= 0 && written_) cut_back(fd_, start_);
  written_ = false;
  status_ = ResultCode::kWriteFailed;
  return status_;
}

ResultCode JournalWriter::write_all(const char* bytes, std::size_t n) {
  // From the first byte on, a failure has something to cut back.
  written_ = true;
  std::size_t done = 0;
  while (done < n) {
    if (file_op_fails(FileOp::kWrite)) return fail();
    const ssize_t w = ::write(fd_, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    // A short write (a full disk, a file-size limit) is followed by one
    // that says why; either way the line is cut away again.
    if (w <= 0) return fail();
    done += static_cast<std::size_t>(w);
  }
  return ResultCode::kSuccess;
}

ResultCode JournalWriter::write_entry(const char* event, ResultCode result, const JournalFields& fields,
                                      bool line_feed_first) {
  JournalCommon common;
  common.seq = seq_ + 1;
  common.time = std::time(nullptr);
  common.event = event;
  common.result = result;
  common.prev = head_;
  char* const text = g_line + 1;
  const std::size_t size = format_journal_entry(text, kJournalLineMax, common, fields);
  if (size == 0) return fail();
  const Sha256Digest line_digest = sha256(reinterpret_cast<const std::uint8_t*>(text), size);
  g_line[0] = '\n';
  text[size] = '\n';
  const char* from = line_feed_first ? g_line : text;
  if (write_all(from, size + 1 + (line_feed_first ? 1 : 0)) != ResultCode::kSuccess) return status_;
  seq_ = common.seq;
  head_ = line_digest;
  return ResultCode::kSuccess;
}

ResultCode JournalWriter::add(const char* event, ResultCode result, const JournalFields& fields) {
  if (status_ != ResultCode::kSuccess) return status_;
  if (torn_) {
    JournalFields torn;
    torn.number("torn_offset", static_cast<long long>(good_end_));
    torn.number("torn_length", static_cast<long long>(torn_length_));
    torn.digest("torn_sha256", torn_sha256_);
    if (write_entry(kJournalTornLineEvent, ResultCode::kSuccess, torn, !tail_ends_line_) != ResultCode::kSuccess) {
      return status_;
    }
    torn_ = false;
  }
  const bool line_feed_first = needs_line_feed_;
  if (write_entry(event, result, fields, line_feed_first) != ResultCode::kSuccess) return status_;
  needs_line_feed_ = false;
  return ResultCode::kSuccess;
}

ResultCode JournalWriter::commit() {
  if (status_ != ResultCode::kSuccess || !written_) return status_;
  if (file_op_fails(FileOp::kSync)) return fail();
  int rc;
  do {
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail();
  if (fresh_) sync_directory(kJournalName);
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return fail();
  start_ = end;
  written_ = false;
  return ResultCode::kSuccess;
}

ResultCode JournalWriter::scan_back(EntryVisitor visit, void* context) {
  if (status_ != ResultCode::kSuccess) return status_;
  if (good_end_ == 0) return ResultCode::kSuccess;
  off_t end = needs_line_feed_ ? good_end_ : good_end_ - 1;
  for (;;) {
    const off_t start = line_start(fd_, end);
    if (start < 0) return fail();
    JournalLine line;
    JournalEntry entry;
    if (read_entry_at(fd_, start, end, line, entry) && !visit(entry, line, context)) break;
    if (start == 0) break;
    end = start - 1;
  }
  return ResultCode::kSuccess;
}

ResultCode journal_append(const char* event, ResultCode result, const JournalFields& fields) {
  long long seq = 0;
  return journal_append(event, result, fields, seq);
}

ResultCode journal_append(const char* event, ResultCode result, const JournalFields& fields, long long& seq) {
  JournalWriter writer;
  if (writer.add(event, result, fields) != ResultCode::kSuccess) return ResultCode::kWriteFailed;
  seq = writer.last_seq();
  return writer.commit();
}

namespace {
bool g_kept = false;
}  // namespace

bool journal_kept() { return g_kept; }

void keep_journal() { g_kept = true; }

ResultCode journal_note(const char* event, ResultCode result, const JournalFields& fields) {
  return g_kept ? journal_append(event, result, fields) : ResultCode::kSuccess;
}

void journal_outcome(const char* event, Outcome& outcome, JournalFields& fields, const char* question) {
  if (outcome.journaled || !g_kept) return;
  if (outcome.result == ResultCode::kCancelled && question != nullptr) fields.text("question", question);
  if (journal_append(event, outcome.result, fields) != ResultCode::kSuccess) outcome.result = ResultCode::kWriteFailed;
  outcome.journaled = true;
}

ResultCode journal_exit() { return journal_append(kJournalExitEvent, ResultCode::kSuccess, JournalFields()); }

void journal_record_fields(JournalFields& fields, const char* store, off_t offset, const std::uint8_t* image) {
  fields.text("store", store);
  fields.number("offset", static_cast<long long>(offset));
  fields.digest("record_sha256", sha256(image, kRecordSize));
}

bool journal_head(long long& seq, Sha256Digest& head) {
  const int fd = open_nonblocking(kJournalName, O_RDONLY, 0);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock_file(fd, LOCK_SH, kJournalName)) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const Tail tail = size >= 0 ? read_tail(fd, size) : Tail{};
    ok = tail.readable && tail.found;
    if (ok) {
      seq = tail.seq;
      head = tail.head;
    }
  }
  ::close(fd);
  return ok;
}

void journal_head_line(char (&line)[kJournalHeadLineSize], long long seq, const Sha256Digest& head) {
  char hex[2 * kSha256Size + 1];
  write_digest_hex(hex, head);
  hex[2 * kSha256Size] = '\0';
  std::snprintf(line, sizeof line, "sigilmaker: journal entry %lld, head %s\n", seq, hex);
}
