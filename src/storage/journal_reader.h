// Reading journal lines back: a JSON reader for the journal's flat format
// (one object a line; texts, numbers, booleans, and objects and lists
// nested no deeper than the entries nest them) and the fields every entry
// carries. Lines come from a file anyone may have edited, so the reader is
// bounded in depth and members and accepts any bytes without harm.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/outcome.h"

enum class JsonKind : std::uint8_t { kString, kNumber, kTrue, kFalse, kNull, kObject, kArray };

// A value in place in the line. A string's text is what stands between its
// quotes, escapes as written; any other value's text is all of it.
struct JsonValue {
  JsonKind kind = JsonKind::kNull;
  std::string_view text;
};

struct JsonMember {
  std::string_view name;  // as written between the quotes
  JsonValue value;
};

// Objects nest this deep at most, the line's own object counting as 1.
inline constexpr int kJsonMaxDepth = 4;
// An entry has at most this many members (the common ten and its own).
inline constexpr int kJournalMaxMembers = 64;
// The common fields every entry opens with, seq to version; prev closes it.
inline constexpr int kJournalLeadingCommon = 9;

// The members of one line's object, in the order written.
struct JournalLine {
  JsonMember members[kJournalMaxMembers];
  int count = 0;
  // find returns the member's value, or nullptr when the name is absent or
  // appears more than once (a second "seq" must not decide anything).
  const JsonValue* find(std::string_view name) const;
};

// parse_journal_line reads one line (without its line feed) as one JSON
// object: false when it is anything else, has more than kJournalMaxMembers
// members, nests deeper than kJsonMaxDepth, or holds a byte outside
// printable ASCII (the journal escapes every other byte).
bool parse_journal_line(const char* line, std::size_t size, JournalLine& out);

// JsonItems walks the items of a list, or the members of an object, of a
// line parse_journal_line accepted.
class JsonItems {
 public:
  explicit JsonItems(const JsonValue& container);
  // next gives the next item (its name empty in a list): false at the end.
  bool next(JsonMember& item);

 private:
  const char* next_;
  const char* end_;
  bool object_;
};

// json_integer reads a number without fraction or exponent that fits a long long.
bool json_integer(const JsonValue& value, long long& out);
// json_digest reads a string of 64 hexadecimal digits, either case.
bool json_digest(const JsonValue& value, Sha256Digest& out);
// parse_rfc3339 reads "YYYY-MM-DDTHH:MM:SSZ" into seconds since 1970 (UTC).
bool parse_rfc3339(std::string_view text, long long& seconds);

// What an entry is made of, read from its line.
struct JournalEntry {
  long long seq = 0;
  long long time = 0;
  std::string_view event;  // as written
  Sha256Digest prev{};
  // An entry that names a record has store, offset and record_sha256;
  // record_named is true when all three are there once each and of their
  // kinds (a text, an offset not negative, a digest).
  bool names_record = false;
  bool record_named = false;
  std::string_view store;  // as written
  long long offset = 0;
  Sha256Digest record_sha256{};
  // The entry has an "intent" field: it completes or closes an intent.
  bool names_intent = false;
  // A common field's name again among the entry's own fields: another
  // reader (which takes the last of equal names) would see another entry.
  bool name_repeated = false;
};

// read_journal_entry parses a line and reads its common fields: false when
// the line is not an entry: not JSON, the ten common fields not first in
// their order with prev last, or one of them of the wrong kind (seq a
// positive integer, time RFC 3339, event a string, prev a digest). What
// the entry's own fields get wrong is the verifier's to judge: the line is
// an entry all the same, and the chain goes on from it.
bool read_journal_entry(const char* line, std::size_t size, JournalLine& parsed, JournalEntry& entry);
