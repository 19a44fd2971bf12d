// One line of the journal, built in fixed buffers: the event's own fields
// (JournalFields) and the whole entry around them (format_journal_entry).
// Every byte written is printable ASCII: anything else in a text is
// escaped as \u00XX of the byte's value, so each code point of a decoded
// text is one byte of the original.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "base/outcome.h"
#include "base/result_code.h"

// Up to this many records a store has when the journal is opened beside it,
// the opening entry lists each record's SHA-256; past it, one SHA-256 over
// all of them in order, with the count, keeps the line to a sane length.
inline constexpr int kJournalListedRecords = 4096;
// The room for an ordinary entry's own fields: two file names of 1024 bytes
// fit even when every byte of them needs escaping.
inline constexpr std::size_t kJournalFieldsSize = 32 * 1024;
// The longest line the program writes, the opening entry with every store's
// record list: 67 bytes a digest, 4096 of them a store, plus the common fields.
inline constexpr std::size_t kJournalLineMax = 960 * 1024;

// JournalFields collects an entry's own fields in the order they are added.
// A name of nullptr adds an item to the list being built instead of a
// member. Whatever does not fit marks the whole set overflowed, and such a
// set is never written: an entry is whole or absent.
class JournalFields {
 public:
  JournalFields() : buffer_(inline_), capacity_(sizeof inline_) {}
  // JournalFields(storage, capacity) builds into the caller's buffer, for
  // the one entry that may be larger than kJournalFieldsSize.
  JournalFields(char* storage, std::size_t capacity) : buffer_(storage), capacity_(capacity) {}
  JournalFields(const JournalFields&) = delete;
  JournalFields& operator=(const JournalFields&) = delete;

  void text(const char* name, const char* value);
  void text(const char* name, const char* value, std::size_t length);
  void number(const char* name, long long value);
  // hex writes bytes as upper-case hexadecimal text, as the console shows
  // indexes, serial numbers and identifiers.
  void hex(const char* name, const std::uint8_t* bytes, std::size_t n);
  void boolean(const char* name, bool value);
  // digest writes a SHA-256 as 64 lower-case hexadecimal digits, as
  // sha256sum prints it, so that digests can be checked with common tools.
  void digest(const char* name, const Sha256Digest& value);
  // texts writes a list of texts.
  void texts(const char* name, const char* const* values, int count);
  // append adds all of other's members after these.
  void append(const JournalFields& other);
  void begin_object(const char* name);
  void end_object();
  void begin_list(const char* name);
  void end_list();

  // cut_to takes back every member added after the set was size bytes
  // long, which it must have been outside any object or list.
  void cut_to(std::size_t size) {
    if (depth_ == 0 && size <= used_) used_ = size;
  }

  bool overflowed() const { return overflowed_ || depth_ != 0; }
  // data is ",\"name\":value..." ready to follow the common fields.
  const char* data() const { return buffer_; }
  std::size_t size() const { return used_; }

 private:
  static constexpr int kMaxDepth = 4;
  void put(const char* bytes, std::size_t n);
  void put_text(const char* value, std::size_t length);
  // start writes the separator and, for a member, its name.
  void start(const char* name);

  char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  bool overflowed_ = false;
  int depth_ = 0;
  bool first_[kMaxDepth + 1] = {};  // nothing written yet at this depth
  char inline_[kJournalFieldsSize];
};

// What every entry carries besides its own fields.
struct JournalCommon {
  long long seq = 0;
  std::time_t time = 0;
  const char* event = "";
  ResultCode result = ResultCode::kSuccess;
  Sha256Digest prev{};  // of the line before, without its line feed
};

// format_journal_entry writes one entry without its line feed: seq, time,
// event, result, rid, user, host, pid, version, the fields, prev. Returns
// its length, or 0 when it does not fit or the fields overflowed.
std::size_t format_journal_entry(char* out, std::size_t capacity, const JournalCommon& common,
                                 const JournalFields& fields);

// write_digest_hex writes 64 lower-case hexadecimal digits (no terminator).
void write_digest_hex(char* text, const Sha256Digest& digest);
// format_rfc3339 writes time as "YYYY-MM-DDTHH:MM:SSZ" (UTC) with its terminator.
void format_rfc3339(std::time_t time, char (&text)[21]);
