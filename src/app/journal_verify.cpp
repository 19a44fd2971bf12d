// The journal's verifier: one pass over journal.log, the records it names
// read from the stores as it goes. Entries about a store name its records in
// the order they were appended, so each store is read forward through its
// reader's window and only an entry out of that order costs a read of its own.
#include "app/journal_verify.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/hex_text.h"
#include "crypto/sha256.h"
#include "keystore/ca_key_store.h"
#include "storage/file_io.h"
#include "storage/journal.h"
#include "storage/journal_events.h"
#include "storage/record_seal.h"
#include "storage/store_file.h"
#include "storage/store_table.h"

namespace {

// Records a store may hold to be verified (1 GiB of them): the bound of the
// two bits the check keeps for each record.
constexpr long long kMaxRecords = 1LL << 20;
constexpr std::size_t kBlock = 64 * 1024;
constexpr int kShownFaults = 10;
// Clocks of one machine; a small step back (a clock set right) is no fault.
constexpr long long kTimeSlack = 60;
constexpr long long kRecordBytes = static_cast<long long>(kRecordSize);
// Lines, and records, digested at once: as many as sha256_many runs together.
constexpr std::size_t kDigestedAtOnce = 2;

// The journal is read in blocks; a line must fit whole beside a block.
char g_text[kJournalLineMax + 1 + kBlock];
// Per record: named once, named more than once.
std::uint64_t g_named[kStoreCount][kMaxRecords / 64];
std::uint64_t g_named_again[kStoreCount][kMaxRecords / 64];

bool test_bit(const std::uint64_t* bits, long long i) { return (bits[i / 64] >> (i % 64)) & 1; }
void set_bit(std::uint64_t* bits, long long i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }

// Faults are counted all, shown up to kShownFaults; warnings likewise.
class Report {
 public:
  explicit Report(OutStream& err) : err_(err) {}
  void fault(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (++faults_ > kShownFaults) return;
    err_.write("sigilmaker: ", 12);
    std::va_list args;
    va_start(args, format);
    out_vprintf(err_, format, args);
    va_end(args);
    err_.write("\n", 1);
  }
  void warning(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (++warnings_ > kShownFaults) return;
    err_.write("sigilmaker: warning: ", 21);
    std::va_list args;
    va_start(args, format);
    out_vprintf(err_, format, args);
    va_end(args);
    err_.write("\n", 1);
  }
  void finish() {
    if (warnings_ > kShownFaults) out_printf(err_, "sigilmaker: ... and %d more warnings\n", warnings_ - kShownFaults);
    if (faults_ > kShownFaults) out_printf(err_, "sigilmaker: ... and %d more faults\n", faults_ - kShownFaults);
  }
  int faults() const { return faults_; }

 private:
  OutStream& err_;
  int faults_ = 0;
  int warnings_ = 0;
};

// One store, open under its shared lock, read through its reader's window.
struct VerifiedStore {
  const char* name = nullptr;
  int index = 0;
  std::optional<StoreReader> reader;  // kReadable only
  long long records = 0;
  // Digests of records digested_first on, made together with the last one asked for.
  long long digested_first = 0;
  long long digested_count = 0;
  Sha256Digest digested[kDigestedAtOnce];

  // record gives record r, which must exist, or nullptr when it cannot be read.
  const std::uint8_t* record(long long r, std::uint8_t* scratch) { return reader->record_at(r, scratch); }

  // record_digest gives the SHA-256 of record r, which must exist: false
  // when it cannot be read. Entries name records in the order they were
  // appended, so the records after r in the window are digested at the
  // same time (digests made together run faster than one after the other)
  // and kept for the entries that name them.
  bool record_digest(long long r, std::uint8_t* scratch, Sha256Digest& digest) {
    if (r >= digested_first && r < digested_first + digested_count) {
      digest = digested[r - digested_first];
      return true;
    }
    const std::uint8_t* bytes = record(r, scratch);
    if (bytes == nullptr) return false;
    if (bytes == scratch) {
      digest = sha256(bytes, kRecordSize);
      return true;
    }
    const long long count =
        std::min({static_cast<long long>(kDigestedAtOnce), reader->held_from(r), records - r});
    const std::uint8_t* images[kDigestedAtOnce];
    std::size_t sizes[kDigestedAtOnce];
    for (long long i = 0; i < count; ++i) {
      images[i] = bytes + static_cast<std::size_t>(i) * kRecordSize;
      sizes[i] = kRecordSize;
    }
    sha256_many(images, sizes, digested, static_cast<std::size_t>(count));
    digested_first = r;
    digested_count = count;
    digest = digested[0];
    return true;
  }
};

// An intent not yet completed: where its record was to go.
struct PendingIntent {
  long long seq;
  int store;  // -1 for a store the verifier does not know
  long long offset;
  Sha256Digest record_sha256;
};
// Intents open at once: in an honest history one an instance in the middle
// of an append, and those a kill or a failure left until the next start.
constexpr int kMaxPendingIntents = 4096;
// Intents a start closed, the latest first: an append that took its record
// back writes its failure's entry once the store's lock is gone, so a start
// may close the intent just before that entry names it.
constexpr int kClosedIntentsKept = 256;

class Verifier {
 public:
  Verifier(Report& report, const Sha256Digest* head) : report_(report), wanted_head_(head) {}
  ~Verifier() {
    if (journal_ >= 0) ::close(journal_);
  }
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // open takes the stores' locks, then the journal's, in the program's
  // lock order; false when the journal cannot be read at all.
  bool open();
  void read_journal();
  void check_records();
  void print_summary(OutStream& out) const;

 private:
  // on_line takes a whole line (without its line feed) and its SHA-256.
  void on_line(const char* line, std::size_t size, const Sha256Digest& digest);
  // begin_bad_line starts a line that is no entry; bad_bytes adds its bytes.
  void begin_bad_line();
  void bad_bytes(const char* bytes, std::size_t size);
  void on_entry(const JournalEntry& entry, const JournalLine& parsed, const Sha256Digest& digest);
  void check_torn(const JournalLine& parsed);
  void check_opening(const JournalLine& parsed);
  void claim(VerifiedStore& store, long long record);
  void check_named_record(const JournalEntry& entry);
  // check_flag fails a record (which must exist) whose in-use flag was cleared.
  void check_flag(VerifiedStore& store, long long r, std::uint8_t* scratch);
  void check_fields(const JournalEntry& entry, const JournalLine& parsed);
  void open_intent(const JournalEntry& entry);
  void complete_intent(const JournalEntry& entry, const JournalLine& parsed);
  VerifiedStore* store_named(std::string_view name);

  Report& report_;
  const Sha256Digest* wanted_head_;
  bool head_seen_ = false;
  VerifiedStore stores_[kStoreCount];
  int journal_ = -1;
  long long line_number_ = 0;
  long long offset_ = 0;  // of the line being read
  long long entries_ = 0;
  bool have_last_ = false;
  long long last_seq_ = 0;
  long long last_time_ = 0;
  Sha256Digest last_digest_{};  // of the last entry's line: the next prev
  // Lines that are not entries since the last entry: torn bytes, which the
  // next entry must name.
  bool pending_ = false;
  long long pending_offset_ = 0;
  long long pending_length_ = 0;
  long long pending_line_ = 0;
  Sha256Context pending_digest_;
  // The line being read; kept here, as it is large and made anew for every line.
  JournalLine parsed_;
  const JournalEvent* last_event_ = nullptr;  // the row of the last entry's event
  PendingIntent intents_[kMaxPendingIntents];
  int intent_count_ = 0;
  long long closed_[kClosedIntentsKept] = {};
  int closed_next_ = 0;
};

bool Verifier::open() {
  for (int i = 0; i < kStoreCount; ++i) {
    VerifiedStore& s = stores_[i];
    s.name = kStoreTable[i].file_name;
    s.index = i;
    s.reader.emplace(s.name);
    if (s.reader->state() != StoreState::kReadable) {
      if (s.reader->state() == StoreState::kDamaged) report_.fault("%s: cannot be read as a regular file", s.name);
      s.reader.reset();
      continue;
    }
    const off_t size = s.reader->size();
    s.records = static_cast<long long>(size) / kRecordBytes;
    if (size % kRecordBytes != 0) {
      report_.fault("%s: ends inside a record (%lld bytes after the last whole one)", s.name,
                    static_cast<long long>(size % kRecordBytes));
    }
    if (s.records > kMaxRecords) {
      report_.fault("%s: %lld records, more than the %lld the verifier can account for", s.name, s.records, kMaxRecords);
      s.records = kMaxRecords;
    }
  }
  bool absent = false;
  journal_ = open_shared_locked(kJournalName, absent);
  if (journal_ < 0) {
    report_.fault(absent ? "%s: no such file" : "%s: cannot be read as a regular file", kJournalName);
    return false;
  }
  return true;
}

VerifiedStore* Verifier::store_named(std::string_view name) {
  for (VerifiedStore& s : stores_) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

void Verifier::claim(VerifiedStore& store, long long record) {
  if (test_bit(g_named[store.index], record)) {
    if (!test_bit(g_named_again[store.index], record)) {
      report_.fault("%s offset %lld: record named again by %s line %lld", store.name, record * kRecordBytes,
                    kJournalName, line_number_);
    }
    set_bit(g_named_again[store.index], record);
    return;
  }
  set_bit(g_named[store.index], record);
}

void Verifier::read_journal() {
  std::size_t used = 0;  // bytes in g_text
  std::size_t next = 0;  // the first of them not yet handed out as a line
  bool end = false;
  bool skipping = false;  // inside a line longer than any entry
  for (;;) {
    const void* found = std::memchr(g_text + next, '\n', used - next);
    if (found != nullptr) {
      const auto nl = static_cast<std::size_t>(static_cast<const char*>(found) - g_text);
      if (skipping) {
        bad_bytes(g_text + next, nl - next);
        offset_ = pending_offset_ + pending_length_ + 1;
        skipping = false;
        next = nl + 1;
        continue;
      }
      // Lines whole in the buffer have their digests made together.
      const std::uint8_t* lines[kDigestedAtOnce];
      std::size_t sizes[kDigestedAtOnce];
      std::size_t count = 0;
      for (const void* line_end = found; line_end != nullptr && count < kDigestedAtOnce;
           line_end = std::memchr(g_text + next, '\n', used - next)) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(line_end) - g_text);
        lines[count] = reinterpret_cast<const std::uint8_t*>(g_text + next);
        sizes[count++] = at - next;
        next = at + 1;
      }
      Sha256Digest digests[kDigestedAtOnce];
      sha256_many(lines, sizes, digests, count);
      for (std::size_t i = 0; i < count; ++i) {
        on_line(reinterpret_cast<const char*>(lines[i]), sizes[i], digests[i]);
        offset_ += static_cast<long long>(sizes[i]) + 1;
      }
      continue;
    }
    if (end) {
      if (skipping) {
        bad_bytes(g_text + next, used - next);
      } else if (next < used) {
        // No line feed after the last bytes: a kill cut the append short.
        ++line_number_;
        begin_bad_line();
        bad_bytes(g_text + next, used - next);
      }
      if (pending_) {
        report_.fault("%s line %lld: torn bytes at offset %lld (%lld bytes) at the end, not yet named by an entry",
                      kJournalName, pending_line_, pending_offset_, pending_length_);
      }
      return;
    }
    if (used - next > kJournalLineMax) {
      // Too long to be an entry: torn bytes at best, hashed as they pass.
      if (!skipping) {
        ++line_number_;
        begin_bad_line();
        skipping = true;
      }
      bad_bytes(g_text + next, used - next);
      next = used;
    }
    std::memmove(g_text, g_text + next, used - next);
    used -= next;
    next = 0;
    ssize_t n;
    do {
      n = ::read(journal_, g_text + used, sizeof g_text - used);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      report_.fault("%s: read error after line %lld", kJournalName, line_number_);
      return;
    }
    if (n == 0) end = true;
    used += static_cast<std::size_t>(n);
  }
}

void Verifier::begin_bad_line() {
  if (!pending_) {
    pending_ = true;
    pending_offset_ = offset_;
    pending_length_ = 0;
    pending_line_ = line_number_;
    sha256_init(pending_digest_);
    return;
  }
  // Torn bytes over several lines are named as one run, the line feeds
  // between them included.
  sha256_update(pending_digest_, reinterpret_cast<const std::uint8_t*>("\n"), 1);
  ++pending_length_;
}

void Verifier::bad_bytes(const char* bytes, std::size_t size) {
  sha256_update(pending_digest_, reinterpret_cast<const std::uint8_t*>(bytes), size);
  pending_length_ += static_cast<long long>(size);
}

void Verifier::on_line(const char* line, std::size_t size, const Sha256Digest& digest) {
  ++line_number_;
  JournalEntry entry;
  if (!read_journal_entry(line, size, parsed_, entry)) {
    begin_bad_line();
    bad_bytes(line, size);
    return;
  }
  on_entry(entry, parsed_, digest);
}

void Verifier::check_torn(const JournalLine& parsed) {
  long long offset = -1, length = -1;
  Sha256Digest digest{};
  const JsonValue* o = parsed.find("torn_offset");
  const JsonValue* l = parsed.find("torn_length");
  const JsonValue* d = parsed.find("torn_sha256");
  if (o == nullptr || l == nullptr || d == nullptr || !json_integer(*o, offset) || !json_integer(*l, length) ||
      !json_digest(*d, digest)) {
    report_.fault("%s line %lld: torn-line entry without torn_offset, torn_length and torn_sha256", kJournalName,
                  line_number_);
    return;
  }
  if (!pending_) {
    report_.fault("%s line %lld: names torn bytes at offset %lld, but the line before is an entry", kJournalName,
                  line_number_, offset);
    return;
  }
  Sha256Digest actual{};
  sha256_final(actual, pending_digest_);
  if (offset != pending_offset_ || length != pending_length_ || digest != actual) {
    report_.fault("%s line %lld: names torn bytes at offset %lld (%lld bytes), but they are at offset %lld (%lld "
                  "bytes) or differ",
                  kJournalName, line_number_, offset, length, pending_offset_, pending_length_);
  }
  pending_ = false;
}

void Verifier::check_opening(const JournalLine& parsed) {
  const JsonValue* list = parsed.find("stores");
  if (list == nullptr || list->kind != JsonKind::kArray) {
    report_.fault("%s line %lld: opening entry without its list of stores", kJournalName, line_number_);
    return;
  }
  JsonItems items(*list);
  JsonMember item;
  while (items.next(item)) {
    JsonValue name, digests, all;
    bool has_name = false, has_digests = false, has_all = false;
    long long records = -1;
    JsonItems members(item.value);
    JsonMember member;
    while (item.value.kind == JsonKind::kObject && members.next(member)) {
      if (member.name == "store") has_name = (name = member.value, true);
      if (member.name == "records" && !json_integer(member.value, records)) records = -1;
      if (member.name == "record_sha256") has_digests = (digests = member.value, true);
      if (member.name == "all_records_sha256") has_all = (all = member.value, true);
    }
    VerifiedStore* store = has_name && name.kind == JsonKind::kString ? store_named(name.text) : nullptr;
    if (store == nullptr || records < 0) {
      report_.fault("%s line %lld: opening entry names a store it does not describe", kJournalName, line_number_);
      continue;
    }
    if (records > store->records) {
      report_.fault("%s line %lld: opening entry counts %lld records in %s, which holds %lld", kJournalName,
                    line_number_, records, store->name, store->records);
      records = store->records;
    }
    std::uint8_t scratch[kRecordSize];
    if (has_digests && digests.kind == JsonKind::kArray) {
      JsonItems list_items(digests);
      JsonMember digest_item;
      long long r = 0;
      while (list_items.next(digest_item)) {
        Sha256Digest named{};
        if (!json_digest(digest_item.value, named)) {
          report_.fault("%s line %lld: opening entry holds a record digest that is not one", kJournalName, line_number_);
          break;
        }
        if (r >= store->records) {
          report_.fault("%s line %lld: opening entry lists more records than %s holds", kJournalName, line_number_,
                        store->name);
          break;
        }
        Sha256Digest actual{};
        if (!store->record_digest(r, scratch, actual) || actual != named) {
          report_.fault("%s offset %lld: record differs from the one the opening entry (%s line %lld) lists",
                        store->name, r * kRecordBytes, kJournalName, line_number_);
        }
        check_flag(*store, r, scratch);
        claim(*store, r);
        ++r;
      }
      if (r != records) {
        report_.fault("%s line %lld: opening entry counts %lld records in %s but lists %lld", kJournalName,
                      line_number_, records, store->name, r);
      }
    } else if (has_all) {
      Sha256Digest named{};
      if (!json_digest(all, named)) {
        report_.fault("%s line %lld: opening entry's all_records_sha256 is not a digest", kJournalName, line_number_);
        continue;
      }
      Sha256Context context;
      sha256_init(context);
      bool read = true;
      for (long long r = 0; r < records && read; ++r) {
        const std::uint8_t* record = store->record(r, scratch);
        read = record != nullptr;
        if (read) sha256_update(context, record, kRecordSize);
        if (read) check_flag(*store, r, scratch);
        claim(*store, r);
      }
      Sha256Digest actual{};
      sha256_final(actual, context);
      if (!read || actual != named) {
        report_.fault("%s: the first %lld records differ from those the opening entry (%s line %lld) digests",
                      store->name, records, kJournalName, line_number_);
      }
    } else {
      report_.fault("%s line %lld: opening entry names neither the records of %s nor their digest", kJournalName,
                    line_number_, store->name);
    }
  }
}

void Verifier::check_named_record(const JournalEntry& entry) {
  VerifiedStore* store = store_named(entry.store);
  if (store == nullptr) {
    report_.fault("%s line %lld: names a record of an unknown store \"%.*s\"", kJournalName, line_number_,
                  static_cast<int>(std::min<std::size_t>(entry.store.size(), 64)), entry.store.data());
    return;
  }
  if (entry.offset % kRecordBytes != 0 || entry.offset / kRecordBytes >= store->records) {
    report_.fault("%s line %lld: names %s offset %lld, where %s holds no record", kJournalName, line_number_,
                  store->name, entry.offset, store->name);
    return;
  }
  const long long r = entry.offset / kRecordBytes;
  std::uint8_t scratch[kRecordSize];
  Sha256Digest actual{};
  if (!store->record_digest(r, scratch, actual) || actual != entry.record_sha256) {
    report_.fault("%s offset %lld: record differs from the one %s line %lld names", store->name, entry.offset,
                  kJournalName, line_number_);
  }
  check_flag(*store, r, scratch);
  claim(*store, r);
}

void Verifier::check_flag(VerifiedStore& store, long long r, std::uint8_t* scratch) {
  const std::uint8_t* bytes = store.record(r, scratch);
  if (bytes == nullptr || bytes[kInUseOffset] != 0) return;
  // No process of this program writes a flag of 0: a record sealed (or, for
  // a CA key, checksummed) as in use whose flag is 0 was cleared behind its
  // back; in revoked.bin any flag of 0 withdraws a revocation.
  const bool cleared = kStoreTable[store.index].id == StoreId::kRevocations ||
                       (kStoreTable[store.index].id == StoreId::kCaKeys ? ca_key_cleared(bytes)
                                                                        : sealed_when_in_use(bytes));
  if (cleared) report_.fault("%s offset %lld: in-use flag cleared", store.name, r * kRecordBytes);
}

void Verifier::open_intent(const JournalEntry& entry) {
  if (intent_count_ == kMaxPendingIntents) {
    report_.fault("%s line %lld: more than %d intents open at once", kJournalName, line_number_, kMaxPendingIntents);
    return;
  }
  const VerifiedStore* store = store_named(entry.store);
  intents_[intent_count_++] = {entry.seq, store != nullptr ? store->index : -1, entry.offset, entry.record_sha256};
}

// complete_intent holds an entry that names an intent to it: the intent must
// be open, and a record the entry names must be the one the intent announced.
void Verifier::complete_intent(const JournalEntry& entry, const JournalLine& parsed) {
  const JsonValue* value = parsed.find("intent");
  long long seq = 0;
  if (value == nullptr || !json_integer(*value, seq)) return;
  int i = intent_count_ - 1;  // mostly the last one opened
  while (i >= 0 && intents_[i].seq != seq) --i;
  if (i < 0) {
    // A record taken back, claiming no record, may name an intent that a
    // start closed meanwhile.
    const bool taken_back = !entry.names_record && parsed.find("taken_back") != nullptr;
    long long* const end = closed_ + kClosedIntentsKept;
    long long* const closed = taken_back && seq > 0 ? std::find(closed_, end, seq) : end;
    if (closed == end) {
      report_.fault("%s line %lld: names intent %lld, which is no open intent", kJournalName, line_number_, seq);
    } else {
      *closed = 0;  // named once
    }
    return;
  }
  const PendingIntent intent = intents_[i];
  intents_[i] = intents_[--intent_count_];
  if (entry.event == kIntentClosedEvent) {
    closed_[closed_next_] = seq;
    closed_next_ = (closed_next_ + 1) % kClosedIntentsKept;
  }
  if (entry.record_named) {
    const VerifiedStore* store = store_named(entry.store);
    if (store == nullptr || store->index != intent.store || entry.offset != intent.offset ||
        entry.record_sha256 != intent.record_sha256) {
      report_.fault("%s line %lld: names a record other than the one its intent (seq %lld) announced", kJournalName,
                    line_number_, seq);
    }
  }
}

// kind_name is how a fault names what a field of kind must be.
const char* kind_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::kText: return "a text";
    case FieldKind::kNumber: return "an integer";
    case FieldKind::kHex: return "upper-case hexadecimal";
    case FieldKind::kDigest: return "a SHA-256 digest";
    case FieldKind::kList: return "a list";
  }
  return "";
}

// check_fields holds an entry to its event's row of the catalogue. The
// fields that the record check, the torn-line check and the opening's
// check read are judged there, and not named twice.
void Verifier::check_fields(const JournalEntry& entry, const JournalLine& parsed) {
  // Entries of one event mostly come in runs: the last one's row first.
  const JournalEvent* event = last_event_;
  if (event == nullptr || entry.event != event->name) event = last_event_ = find_journal_event(entry.event);
  if (event == nullptr) {
    report_.fault("%s line %lld: unknown event \"%.*s\"", kJournalName, line_number_,
                  static_cast<int>(std::min<std::size_t>(entry.event.size(), 64)), entry.event.data());
    return;
  }
  if (entry.event == kJournalTornLineEvent || entry.event == kJournalOpenedEvent) return;
  EventFieldValues found;
  event_field_values(*event, parsed, found);
  int succeeded = -1;  // read from the result only when a field is missing
  for (std::size_t i = 0; i < event->fields.size(); ++i) {
    const EventField& field = event->fields[i];
    const std::string_view name = field.name;
    if (entry.names_record && field.names_record) continue;
    const JsonValue* value = found.values[i];
    if (value == nullptr) {
      if (field.presence == FieldPresence::kOnSuccess && succeeded < 0) succeeded = entry_succeeded(parsed) ? 1 : 0;
      const bool required = field.presence == FieldPresence::kAlways ||
                            (field.presence == FieldPresence::kOnSuccess && succeeded == 1);
      if (required) {
        report_.fault("%s line %lld: %.*s entry without %.*s", kJournalName, line_number_,
                      static_cast<int>(event->name.size()), event->name.data(), static_cast<int>(name.size()),
                      name.data());
      }
      continue;
    }
    if (field_has_kind(field, *value)) continue;
    if (field.kind == FieldKind::kHex && field.hex_bytes != 0) {
      report_.fault("%s line %lld: %.*s entry's %.*s is not %s of %d byte%s", kJournalName, line_number_,
                    static_cast<int>(event->name.size()), event->name.data(), static_cast<int>(name.size()),
                    name.data(), kind_name(field.kind), field.hex_bytes, field.hex_bytes == 1 ? "" : "s");
    } else {
      report_.fault("%s line %lld: %.*s entry's %.*s is not %s", kJournalName, line_number_,
                    static_cast<int>(event->name.size()), event->name.data(), static_cast<int>(name.size()),
                    name.data(), kind_name(field.kind));
    }
  }
}

void Verifier::on_entry(const JournalEntry& entry, const JournalLine& parsed, const Sha256Digest& digest) {
  const bool torn_entry = entry.event == kJournalTornLineEvent;
  if (torn_entry) {
    check_torn(parsed);
  } else if (pending_) {
    report_.fault("%s line %lld: not an entry (offset %lld), and the entry after it does not name it as torn",
                  kJournalName, pending_line_, pending_offset_);
    pending_ = false;
  }
  const long long expected = have_last_ ? last_seq_ + 1 : 1;
  if (entry.seq != expected) {
    report_.fault("%s line %lld: seq %lld where %lld was due", kJournalName, line_number_, entry.seq, expected);
  }
  const Sha256Digest zero{};
  if (entry.prev != (have_last_ ? last_digest_ : zero)) {
    report_.fault("%s line %lld: prev is not the SHA-256 of the entry before", kJournalName, line_number_);
  }
  if (have_last_ && entry.time < last_time_ - kTimeSlack) {
    report_.warning("%s line %lld: time runs back %lld seconds", kJournalName, line_number_, last_time_ - entry.time);
  }
  if (entry.name_repeated) {
    report_.fault("%s line %lld: a common field's name appears again among the entry's own", kJournalName,
                  line_number_);
  }
  check_fields(entry, parsed);
  if (entry.event == kJournalOpenedEvent) check_opening(parsed);
  const bool intent = entry.event == kIntentEvent;
  if (intent) {
    if (entry.record_named) open_intent(entry);
  } else if (entry.names_intent) {
    complete_intent(entry, parsed);
  }
  if (entry.event == kForeignRecordEvent && entry.record_named) {
    report_.fault("%.*s offset %lld: foreign record, written by no process of this program (%s line %lld)",
                  static_cast<int>(std::min<std::size_t>(entry.store.size(), 64)), entry.store.data(), entry.offset,
                  kJournalName, line_number_);
  }
  if (intent) {
  } else if (entry.record_named) {
    check_named_record(entry);
  } else if (entry.names_record) {
    report_.fault("%s line %lld: names a record without one store, offset and record_sha256", kJournalName,
                  line_number_);
  }
  if (wanted_head_ != nullptr && digest == *wanted_head_) head_seen_ = true;
  have_last_ = true;
  last_seq_ = entry.seq;
  last_time_ = entry.time;
  last_digest_ = digest;
  ++entries_;
}

void Verifier::check_records() {
  if (wanted_head_ != nullptr && !head_seen_) {
    report_.fault("%s: no line has the head given", kJournalName);
  }
  for (VerifiedStore& s : stores_) {
    for (long long r = 0; r < s.records; ++r) {
      if (test_bit(g_named[s.index], r)) continue;
      report_.fault("%s offset %lld: record accounted for by no entry", s.name, r * kRecordBytes);
    }
  }
}

void Verifier::print_summary(OutStream& out) const {
  if (have_last_) {
    char hex[2 * kSha256Size + 1];
    write_digest_hex(hex, last_digest_);
    hex[2 * kSha256Size] = '\0';
    out_printf(out, "%s: %lld %s, head %s\n", kJournalName, entries_, entries_ == 1 ? "entry" : "entries", hex);
  } else {
    out_printf(out, "%s: 0 entries\n", kJournalName);
  }
  for (int i = 0; i < kStoreCount; ++i) {
    const VerifiedStore& s = stores_[i];
    out_printf(out, "%s%s: %lld record%s", i == 0 ? "" : ", ", s.name, s.records, s.records == 1 ? "" : "s");
  }
  out.write("\n", 1);
}

bool parse_head(const char* text, Sha256Digest& head) {
  return parse_hex_text(text, head.data(), static_cast<int>(head.size()));
}

}  // namespace

int verify_journal(OutStream& out, OutStream& err, const char* head_hex) {
  Sha256Digest head{};
  if (head_hex != nullptr && !parse_head(head_hex, head)) {
    out_printf(err, "sigilmaker: --head needs the 64 hexadecimal digits of a journal head\n");
    return kVerifyUsage;
  }
  std::memset(g_named, 0, sizeof g_named);
  std::memset(g_named_again, 0, sizeof g_named_again);
  Report report(err);
  {
    Verifier verifier(report, head_hex != nullptr ? &head : nullptr);
    if (verifier.open()) {
      verifier.read_journal();
      verifier.check_records();
    }
    verifier.print_summary(out);
  }
  report.finish();
  return report.faults() == 0 ? kVerifyOk : kVerifyFaults;
}
