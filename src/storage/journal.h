// The journal: journal.log in the working directory, one JSON entry a line,
// each naming the SHA-256 of the line before it, so that a change to any
// line breaks the chain after it. It only ever grows: an append is whole and
// synced to the disk before it returns, or the file is cut back to where it
// was. Several instances share it under its own exclusive lock, taken for
// each append after any store lock the appender holds (lock order: the
// store table's, then journal.log), so whole lines interleave and seq
// and prev are always computed from the line really before.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/outcome.h"
#include "base/result_code.h"
#include "storage/journal_events.h"
#include "storage/journal_fields.h"
#include "storage/journal_reader.h"
#include "storage/record_frame.h"
#include "storage/signals.h"
#include "storage/store_table.h"

inline constexpr const char* kJournalName = "journal.log";
// The longest line journal_head_line writes, terminator included.
inline constexpr std::size_t kJournalHeadLineSize = 128;

// JournalWriter holds journal.log open and exclusively locked, with the
// termination and stop signals held once the lock is taken, from its
// construction to its destruction.
// Entries added to it land in order; commit makes them durable. Anything
// added but not committed (a failure, a return on the way) is cut away
// again when the writer goes: the journal is as it was before, or holds
// every entry added.
class JournalWriter {
 public:
  // JournalWriter opens journal.log (made 0600 when absent) without
  // blocking, refuses anything but a regular file, waits for the lock and
  // reads the tail: the last whole entry, and any bytes after it that a
  // kill in the middle of an append left there.
  JournalWriter();
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // status is kSuccess while the journal can be written; kWriteFailed once
  // it cannot (then every add and commit fails too).
  ResultCode status() const { return status_; }
  // fresh is true when the journal held nothing at all when locked.
  bool fresh() const { return fresh_; }
  // last_seq and head describe the last entry written, or found when none
  // has been written yet (0 and 64 zeros for an empty journal).
  long long last_seq() const { return seq_; }
  const Sha256Digest& head() const { return head_; }

  // add appends one entry. The first add after a torn tail ends the torn
  // bytes with a line feed, keeps them as they are and names them in a
  // journal_torn_line entry; the chain goes on from the last whole entry.
  ResultCode add(const char* event, ResultCode result, const JournalFields& fields);
  // commit makes everything added durable (fdatasync); a failure cuts the
  // journal back to where this writer began.
  ResultCode commit();

  // EntryVisitor sees one entry; false stops the walk.
  using EntryVisitor = bool (*)(const JournalEntry& entry, const JournalLine& line, void* context);
  // scan_back hands the whole entries to visit from the last backwards,
  // passing over lines that are not entries, until visit says stop or the
  // journal's start is reached. Call it before the first add.
  ResultCode scan_back(EntryVisitor visit, void* context);

 private:
  ResultCode write_all(const char* bytes, std::size_t n);
  // write_entry writes one entry following the last, after a line feed
  // first when line_feed_first.
  ResultCode write_entry(const char* event, ResultCode result, const JournalFields& fields, bool line_feed_first);
  // fail cuts back what was written since the last commit; nothing more is
  // written then.
  ResultCode fail();

  std::optional<SignalsHeld> held_;
  int fd_ = -1;
  ResultCode status_ = ResultCode::kWriteFailed;
  bool fresh_ = false;
  off_t start_ = 0;     // the journal's size when locked, then at the last commit
  off_t good_end_ = 0;  // just past the last whole entry found and its line feed
  bool needs_line_feed_ = false;  // that entry was found without its line feed
  bool tail_ends_line_ = true;    // the journal's last byte was a line feed
  bool torn_ = false;             // bytes after that entry wait to be named
  off_t torn_length_ = 0;
  Sha256Digest torn_sha256_{};
  long long seq_ = 0;
  Sha256Digest head_{};
  bool written_ = false;  // bytes written since the last commit
};

// journal_append appends one entry under the journal's lock and returns
// kSuccess only once it is on the disk; kWriteFailed when it cannot be
// written, with the journal exactly as it was (or the fields overflowed).
ResultCode journal_append(const char* event, ResultCode result, const JournalFields& fields);
// journal_append with seq: the appended entry's seq once it is on the disk.
ResultCode journal_append(const char* event, ResultCode result, const JournalFields& fields, long long& seq);

// journal_kept is true once journal_start has written this run's start
// entry. Until then (the layers' own tests, the read-only queries of the
// command line) journal_note and the store appends write no entry: every
// entry must follow its run's start, so that a later start can account for
// the records its run appended.
bool journal_kept();
// keep_journal turns the entries of journal_note and the store appends on.
void keep_journal();
// journal_note appends like journal_append when the journal is kept, and is
// kSuccess without writing anything otherwise.
ResultCode journal_note(const char* event, ResultCode result, const JournalFields& fields);

// journal_outcome writes an operation's entry unless the append of its
// record wrote it already (outcome.journaled): event, the outcome's result
// and fields, with question added when the operator cancelled (the last
// line of the prompt left). A journal that cannot be written turns the
// result into kWriteFailed: nothing may be reported done that the journal
// does not hold. Nothing is written while the journal is not kept.
void journal_outcome(const char* event, Outcome& outcome, JournalFields& fields, const char* question);

// JournalNote is the entry a store append writes under the store's
// exclusive lock once its record is on the disk: the event and its own
// fields, to which the append adds the record's store, offset and digest
// and the seq of the intent written before the record ("intent"). When the
// record is taken back, the fields name the intent and the store the record
// was taken back from ("taken_back") instead: no offset is claimed for a
// record that is not there.
struct JournalNote {
  const char* event;
  JournalFields* fields;
};

// journal_record_fields adds what every entry about a record says of it:
// its store, its byte offset in the store and the SHA-256 of all its
// kRecordSize bytes.
void journal_record_fields(JournalFields& fields, const char* store, off_t offset, const std::uint8_t* image);

// journal_head reads the last whole entry's seq and the SHA-256 of its
// line under a shared lock: false when the journal holds no entry or
// cannot be read.
bool journal_head(long long& seq, Sha256Digest& head);
// journal_head_line writes "sigilmaker: journal entry N, head <64 hex>\n",
// the line an operator copies into a ceremony's minutes.
void journal_head_line(char (&line)[kJournalHeadLineSize], long long seq, const Sha256Digest& head);

// journal_start checks the stores against the journal at start-up and
// writes the run's start entry, all under the stores' shared locks and the
// journal's exclusive one, so that an append in progress in another instance
// is seen whole or not at all; a store absent when measured is measured again
// once the journal is locked, and the whole check begins again when another
// instance has created it meanwhile. A journal that is new (absent or empty)
// first gets a journal_opened entry listing every record the stores already
// hold. Otherwise every record at or beyond the size that the last start
// (or opening) read, and that no entry since names, is either recovered
// (record_recovered) when an intent that no entry completed names exactly
// its offset and bytes, the append's own entry cut off by a kill, or else is
// foreign (foreign_record): written by no process of this program. Intents
// whose records never arrived are closed (intent_closed). Then the start
// entry: configuration's fields, each store's size ("stores", -1 for a
// store that cannot be read, which the next start checks from the last size
// read) and every foreign record found so far ("foreign"). The stores are
// those of the store table, in its order. kWriteFailed when the journal
// cannot be written (nothing of this start stays then).
ResultCode journal_start(const JournalFields& configuration);

// A record that no entry of the program accounts for: refused for ever.
struct ForeignRecord {
  StoreId store;
  off_t offset;
  std::uint8_t claim[4];  // the bytes of the claim its store's row names
};
// The most foreign records a start carries on; any more are still named by
// their own entries and by the verifier, and the start says so.
inline constexpr int kMaxForeignRecords = 64;
// foreign_records are those this run's start found or learnt from the last
// start, in the order found.
int foreign_record_count();
const ForeignRecord& foreign_record(int i);
// record_is_foreign is true when the record at offset of store is foreign.
bool record_is_foreign(StoreId store, off_t offset);
// journal_exit writes the run's exit entry.
ResultCode journal_exit();
