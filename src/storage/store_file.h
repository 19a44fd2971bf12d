// Reading and appending the record stores (storage/store_table.h): whole
// records of the shared frame (storage/record_frame.h) only. Several
// instances may share a store: every scan holds a shared lock, every append
// an exclusive one under which it checks again that its key is free, and an
// append either lands whole and synced to the disk or leaves the store
// exactly as long as it was.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/out_stream.h"
#include "base/result_code.h"
#include "storage/journal.h"
#include "storage/record_frame.h"
#include "storage/store_table.h"

// What opening a store found. A store that is there but cannot be read (a
// FIFO, a directory, a file this user may not read) is damaged, never
// empty: taking it for an empty one would hand out an index or a serial
// number that it already holds.
enum class StoreState {
  kAbsent,    // no such file (ENOENT)
  kReadable,  // open, a regular file, under the shared lock
  kDamaged,   // anything else
};

// Reads a store from its start, one record at a time, or any record at
// random through the same buffer, holding a shared lock on it from the open
// to the destruction.
class StoreReader {
 public:
  // StoreReader opens path without blocking (a FIFO or a device must never
  // hang the program), refuses anything but a regular file and waits for
  // the shared lock, so that no append is ever seen half done.
  explicit StoreReader(const char* path);
  // StoreReader(fd) reads, from its start, a store the caller has opened
  // and locked itself; the descriptor stays the caller's.
  explicit StoreReader(int locked_fd);
  ~StoreReader();
  StoreReader(const StoreReader&) = delete;
  StoreReader& operator=(const StoreReader&) = delete;
  // state is what the open found; only a kReadable store yields records.
  StoreState state() const { return state_; }
  // size is the store's length in bytes, measured under the lock at the
  // open (0 when the store is not kReadable).
  off_t size() const { return size_; }
  // read_record reads up to one record's bytes into image and returns the
  // count: kRecordSize a record, 0 the end, anything else (-1 a read error,
  // or a store that is not kReadable) a damaged store.
  int read_record(std::uint8_t* image);
  // next_record is read_record without the copy where it can: the record is
  // handed out in place when the buffer holds it whole, else read into
  // scratch. got is what read_record would return. A record handed out in
  // place stays valid until the next read.
  const std::uint8_t* next_record(std::uint8_t* scratch, int& got);
  // position is the place in the file, counted from 1, of the last whole
  // record read (0 before the first): records not in use count too.
  int position() const { return position_; }
  // start_at moves the reader to a record's byte offset, so that a scan
  // covers only the records from there on (those appended since an earlier
  // scan ended there, or one range of a search); position counts on from it.
  void start_at(off_t offset);
  // record_at gives record r (counted from 0) at random, for readers that
  // follow the store in the order its records were appended: in place when
  // the buffer holds it whole, the buffer refilled from r on when r lies
  // beyond it, and read on its own into scratch (kRecordSize bytes) when r
  // lies before it, which leaves the buffer where it is. A scan by
  // next_record goes on after r unless it was read into scratch. nullptr
  // when the store holds no whole record r or a read fails. A record handed
  // out in place stays valid until the next read.
  const std::uint8_t* record_at(long long r, std::uint8_t* scratch);
  // held_from is how many whole records the buffer holds from record r on,
  // r included: 0 when it does not hold r.
  long long held_from(long long r) const;
  // pause_lock lets the shared lock go around a wait for a key, which may
  // last for ever; resume_lock takes it again (false when that fails).
  // Records already read stay valid: a store only ever grows.
  void pause_lock();
  bool resume_lock();

 private:
  // Records are handed out from a buffer refilled 64 at a time: one system
  // call per record made a scan of a large register several times slower.
  static constexpr int kBufferSize = 64 * 1024;
  int fd_ = -1;
  bool owned_ = true;
  StoreState state_ = StoreState::kDamaged;
  off_t size_ = 0;
  off_t offset_ = 0;  // file offset of the first byte after buffer_
  int buffered_ = 0;  // bytes in buffer_
  int next_ = 0;      // first byte not yet handed out
  bool failed_ = false;
  int position_ = 0;
  const char* name_ = "";  // the path opened, for the wait notice
  std::uint8_t buffer_[kBufferSize];
};

// ClearedTest tells whether a record whose in-use flag is 0 is a cleared
// one: an in-use record whose flag was cleared behind the program's back
// (no process of this program writes a flag of 0), which still holds its
// key and is shown, marked, by the listings.
using ClearedTest = bool (*)(const std::uint8_t* record);

// What a record's identity is (the CAPK index, the serial number): key_size
// bytes at key_offset of the image; cleared records, when cleared is given,
// hold their keys too.
struct RecordKey {
  std::size_t offset;
  std::size_t size;
  ClearedTest cleared = nullptr;
};

// What a scan came to: a record, the end of the store, or a damaged store
// (it ends inside a record, or a read failed).
enum class Scan { kRecord, kEnd, kDamaged };

// next_in_use is the one scan of a store: it reads on to the next record in
// use (flag not 0; records whose flag is 0 are passed over, but for those
// cleared says are cleared, when it is given) and points record at it, in
// the reader's buffer or in scratch (kRecordSize bytes), valid until the
// next read: kRecord. kEnd after the last whole record; kDamaged when the
// store ends inside a record or a read fails.
Scan next_in_use(StoreReader& store, const std::uint8_t*& record, std::uint8_t* scratch,
                 ClearedTest cleared = nullptr);

// RecordShow receives one in-use record of a listing (valid until the next
// read) and whether it opens a page; context is the caller's.
using RecordShow = void (*)(void* context, const std::uint8_t* record, bool new_page);

// list_in_use hands every in-use record, in file order, to show, saying
// whether it opens a page: one at every page_size-th file position does,
// records not in use counting too. Before such a record it has the pager
// wait with the shared lock let go: the operator may leave a pause standing
// for hours, and other instances must be able to append meanwhile. A null
// pager makes a listing without pages: no record opens one. kEnd when all were shown;
// kDamaged as next_in_use, or when the lock cannot be taken again.
// Cleared records, with cleared given, are shown too (their flag says which).
Scan list_in_use(StoreReader& store, int page_size, Pager* pager, RecordShow show, void* context,
                 ClearedTest cleared = nullptr);

// find_in_use reads on to the first in-use record (or cleared one, as the
// key's cleared says) whose key bytes equal those of wanted and copies it
// into image: kRecord; else what next_in_use
// ended with. image is next_in_use's scratch: kDamaged may leave anything there.
Scan find_in_use(StoreReader& store, RecordKey key, const std::uint8_t* wanted, std::uint8_t* image);

// How append_record treats one store.
struct AppendRule {
  RecordKey key;
  ResultCode taken_result;  // an in-use record already holds the image's key
  ResultCode damaged_result;  // the store cannot be read whole
  mode_t create_mode;  // of a store created by this append
};

// append_rule is a store's AppendRule: the refusals and the mode of its row
// in the store table, with the key its records are known by.
constexpr AppendRule append_rule(StoreId store, RecordKey key) {
  const StoreEntry& row = store_entry(store);
  return {key, row.taken, row.damaged, row.create_mode};
}

// AppendCheck is a caller's own look at a store under the append's
// exclusive lock, at the records from byte offset from on (those appended
// since the caller's earlier scan ended there): run gets a reader started at
// from and may start it again anywhere; kSuccess lets the append go on, any
// other result ends it with that result. context is the caller's.
struct AppendCheck {
  ResultCode (*run)(void* context, StoreReader& records);
  void* context;
  off_t from;
};

// append_record appends one record image to path (created when absent),
// flushes and syncs it. Under the exclusive lock it first reads the store:
// rule.taken_result when another instance has taken the key meanwhile,
// rule.damaged_result when the store is damaged; then, with a check, what
// the check gives; nothing is appended unless all of them let it.
// kWriteFailed when the store cannot be opened as a regular file or the write fails,
// with the store cut back to where this append began. kSuccess: appended.
// With a note, and the journal kept, the record's entry is written before
// the store's lock goes; when it cannot be, the record is cut back again and
// the result is kWriteFailed.
ResultCode append_record(const char* path, const std::uint8_t* image, const AppendRule& rule,
                         JournalNote* note = nullptr, const AppendCheck* check = nullptr);
