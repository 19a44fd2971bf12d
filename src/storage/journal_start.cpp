// The start-up check of the stores against the journal. It looks only at
// the stores' tails and the journal's entries since the last start that
// read each store: an interrupted append can only have left a record past
// the size that start read, so nothing older needs reading.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/hex_text.h"
#include "crypto/sha256.h"
#include "storage/journal.h"
#include "storage/store_file.h"
#include "storage/store_table.h"

namespace {

// Records a store may hold for the check (a store of 1 GiB); far beyond any
// CA's register, and a bound on the check's memory.
constexpr long long kMaxCheckedRecords = 1LL << 20;

// One store as the check sees it, open under its shared lock.
struct CheckedStore {
  const char* name = nullptr;
  std::optional<StoreReader> reader;  // kReadable only
  // -1 when the store exists but cannot be read as a regular file: the
  // operations refuse it themselves, and the journal says so.
  off_t size = 0;
  bool absent = false;
  // The size the last start (or the opening) read, where the check begins.
  off_t checked_from = 0;
  bool known = false;
};

// Which records an entry since the last start names, a bit per record.
std::uint64_t g_named[kStoreCount][kMaxCheckedRecords / 64];
// The opening entry's fields: up to kJournalListedRecords digests a store.
char g_opening[kJournalLineMax];

// CheckedStores holds the stores open under their shared locks until it goes.
struct CheckedStores {
  CheckedStore list[kStoreCount];
  int count = 0;
};

// open_store opens and share-locks a store; an absent one has size 0.
void open_store(CheckedStore& store) {
  store.reader.emplace(store.name);
  switch (store.reader->state()) {
    case StoreState::kReadable: store.size = store.reader->size(); return;
    case StoreState::kAbsent:
      store.size = 0;
      store.absent = true;
      break;
    case StoreState::kDamaged: store.size = -1; break;
  }
  store.reader.reset();
}

int store_index(const CheckedStores& stores, std::string_view name) {
  for (int i = 0; i < stores.count; ++i) {
    if (name == stores.list[i].name) return i;
  }
  return -1;
}

// read_records hands the store's first count records, in order, to each.
template <class Each>
bool read_records(CheckedStore& store, long long count, Each each) {
  std::uint8_t scratch[kRecordSize];
  for (long long r = 0; r < count; ++r) {
    const std::uint8_t* record = store.reader ? store.reader->record_at(r, scratch) : nullptr;
    if (record == nullptr) return false;
    each(record);
  }
  return true;
}

long long whole_records(const CheckedStore& store) {
  return store.size > 0 ? static_cast<long long>(store.size) / static_cast<long long>(kRecordSize) : 0;
}

// add_opening writes journal_opened: every store's records as they are.
ResultCode add_opening(JournalWriter& writer, CheckedStores& stores) {
  JournalFields fields(g_opening, sizeof g_opening);
  fields.begin_list("stores");
  for (int i = 0; i < stores.count; ++i) {
    CheckedStore& store = stores.list[i];
    const long long records = whole_records(store);
    fields.begin_object(nullptr);
    fields.text("store", store.name);
    fields.number("size", static_cast<long long>(store.size));
    fields.number("records", records);
    bool read = true;
    if (records <= kJournalListedRecords) {
      fields.begin_list("record_sha256");
      read = read_records(store, records, [&fields](const std::uint8_t* record) {
        fields.digest(nullptr, sha256(record, kRecordSize));
      });
      fields.end_list();
    } else {
      Sha256Context all;
      sha256_init(all);
      read = read_records(store, records, [&all](const std::uint8_t* record) {
        sha256_update(all, record, kRecordSize);
      });
      Sha256Digest digest{};
      sha256_final(digest, all);
      fields.digest("all_records_sha256", digest);
    }
    if (!read) return ResultCode::kWriteFailed;
    fields.end_object();
  }
  fields.end_list();
  return writer.add(kJournalOpenedEvent, ResultCode::kSuccess, fields);
}

// Entries a walk back may cover since the start it stops at; a bound on
// the marks of the intents that later entries complete.
constexpr long long kMaxWalkedEntries = 1LL << 22;
std::uint64_t g_completed[kMaxWalkedEntries / 64];
// Intents that no later entry completes, met on the walk back: at most one
// an instance killed or failed in its append, so a few suffice.
constexpr int kMaxOpenIntents = 1024;

struct OpenIntent {
  long long seq;
  int store;
  long long offset;
  Sha256Digest record_sha256;
  bool used;
};
OpenIntent g_intents[kMaxOpenIntents];

// The foreign records this run knows, from the last start and its own check.
ForeignRecord g_foreign[kMaxForeignRecords];
int g_foreign_count = 0;

// The walk back through the journal's entries to the last start (or
// opening) that read each store now readable.
struct BackScan {
  CheckedStores* stores;
  long long head_seq = 0;
  int intents = 0;
  bool start_seen = false;  // the foreign list is the last start's
  bool too_many = false;
};

bool all_known(const CheckedStores& stores) {
  for (int i = 0; i < stores.count; ++i) {
    if (stores.list[i].reader && !stores.list[i].known) return false;
  }
  return true;
}

// read_foreign takes the foreign list of the last start.
void read_foreign(const CheckedStores& stores, const JsonValue& list) {
  JsonItems items(list);
  JsonMember item;
  while (items.next(item) && g_foreign_count < kMaxForeignRecords) {
    if (item.value.kind != JsonKind::kObject) continue;
    JsonItems members(item.value);
    JsonMember member;
    ForeignRecord found{};
    int index = -1;
    long long offset = -1;
    std::string_view claim;
    while (members.next(member)) {
      if (member.name == "store" && member.value.kind == JsonKind::kString) index = store_index(stores, member.value.text);
      if (member.name == "offset" && !json_integer(member.value, offset)) offset = -1;
      if (member.value.kind == JsonKind::kString && index >= 0 && member.name == kStoreTable[index].claim.name) {
        claim = member.value.text;
      }
    }
    if (index < 0 || offset < 0) continue;
    found.store = kStoreTable[index].id;
    found.offset = static_cast<off_t>(offset);
    const std::size_t size = kStoreTable[index].claim.size;
    for (std::size_t b = 0; b < size && 2 * b + 1 < claim.size(); ++b) {
      char pair[3] = {claim[2 * b], claim[2 * b + 1], '\0'};
      parse_hex_text(pair, &found.claim[b], 1);
    }
    g_foreign[g_foreign_count++] = found;
  }
}

// note_entry marks the records an entry names and the intent it completes,
// keeps the intents no later entry completed, and at a start or the opening
// takes the sizes read there; the walk ends once every store now readable
// has a size read.
bool note_entry(const JournalEntry& entry, const JournalLine& line, void* context) {
  BackScan& scan = *static_cast<BackScan*>(context);
  CheckedStores& stores = *scan.stores;
  const long long back = scan.head_seq - entry.seq;
  if (back < 0 || back >= kMaxWalkedEntries) {
    scan.too_many = true;
    return false;
  }
  const bool opening = entry.event == kJournalOpenedEvent;
  if (entry.event == kJournalStartEvent || opening) {
    if (!scan.start_seen && !opening) {
      if (const JsonValue* foreign = line.find("foreign"); foreign != nullptr && foreign->kind == JsonKind::kArray) {
        read_foreign(stores, *foreign);
      }
    }
    scan.start_seen = true;
    const JsonValue* list = line.find("stores");
    if (list != nullptr) {
      JsonItems items(*list);
      JsonMember item;
      while (items.next(item)) {
        if (item.value.kind != JsonKind::kObject) continue;
        JsonItems members(item.value);
        JsonMember member;
        int index = -1;
        long long size = -1;
        while (members.next(member)) {
          if (member.name == "store" && member.value.kind == JsonKind::kString) {
            index = store_index(stores, member.value.text);
          }
          if (member.name == "size" && !json_integer(member.value, size)) size = -1;
        }
        // A store that could not be read then is checked from the last
        // size read before; the opening read all there was.
        if (index < 0 || stores.list[index].known || (size < 0 && !opening)) continue;
        stores.list[index].checked_from = std::max<long long>(size, 0);
        stores.list[index].known = true;
      }
    }
    return !opening && !all_known(stores);
  }
  if (const JsonValue* intent = line.find("intent"); intent != nullptr && entry.event != kIntentEvent) {
    long long seq = 0;
    if (json_integer(*intent, seq) && seq <= scan.head_seq && scan.head_seq - seq < kMaxWalkedEntries) {
      const long long b = scan.head_seq - seq;
      g_completed[b / 64] |= std::uint64_t{1} << (b % 64);
    }
  }
  if (!entry.record_named) return true;
  const int index = store_index(stores, entry.store);
  if (index < 0 || entry.offset % static_cast<long long>(kRecordSize) != 0) return true;
  if (entry.event == kIntentEvent) {
    if ((g_completed[back / 64] >> (back % 64)) & 1) return true;
    if (scan.intents == kMaxOpenIntents) {
      scan.too_many = true;
      return false;
    }
    g_intents[scan.intents++] = {entry.seq, index, entry.offset, entry.record_sha256, false};
    return true;
  }
  const long long record = entry.offset / static_cast<long long>(kRecordSize);
  if (record >= kMaxCheckedRecords) {
    scan.too_many = true;
    return false;
  }
  g_named[index][record / 64] |= std::uint64_t{1} << (record % 64);
  return true;
}

// open_intent finds the open intent that names exactly this record.
OpenIntent* open_intent(const BackScan& scan, int index, long long offset, const Sha256Digest& digest) {
  for (int i = 0; i < scan.intents; ++i) {
    OpenIntent& intent = g_intents[i];
    if (!intent.used && intent.store == index && intent.offset == offset && intent.record_sha256 == digest) {
      return &intent;
    }
  }
  return nullptr;
}

// add_claim writes what a record claims to be, as its store's row names it.
void add_claim(JournalFields& fields, const StoreEntry& row, const std::uint8_t* claim) {
  fields.hex(row.claim.name, claim, row.claim.size);
}

// add_unnamed accounts for every record of the store, past the size the
// last start read, that no entry since names: recovered when an open intent
// names it exactly, foreign otherwise.
ResultCode add_unnamed(JournalWriter& writer, BackScan& scan, int index, CheckedStore& store) {
  const StoreEntry& row = kStoreTable[index];
  const long long records = whole_records(store);
  const long long first = store.checked_from / static_cast<long long>(kRecordSize);
  for (long long r = first; r < records; ++r) {
    if ((g_named[index][r / 64] >> (r % 64)) & 1) continue;
    std::uint8_t scratch[kRecordSize];
    const std::uint8_t* image = store.reader->record_at(r, scratch);
    if (image == nullptr) return ResultCode::kWriteFailed;
    const off_t offset = static_cast<off_t>(r) * static_cast<off_t>(kRecordSize);
    JournalFields fields;
    OpenIntent* intent = open_intent(scan, index, offset, sha256(image, kRecordSize));
    if (intent != nullptr) {
      intent->used = true;
      fields.number("intent", intent->seq);
      journal_record_fields(fields, store.name, offset, image);
      if (writer.add(kRecordRecoveredEvent, ResultCode::kSuccess, fields) != ResultCode::kSuccess) return writer.status();
      continue;
    }
    journal_record_fields(fields, store.name, offset, image);
    add_claim(fields, row, image + row.claim.offset);
    if (writer.add(kForeignRecordEvent, ResultCode::kSuccess, fields) != ResultCode::kSuccess) return writer.status();
    if (g_foreign_count < kMaxForeignRecords) {
      ForeignRecord& found = g_foreign[g_foreign_count++];
      found = ForeignRecord{row.id, offset, {}};
      std::memcpy(found.claim, image + row.claim.offset, row.claim.size);
    }
  }
  return ResultCode::kSuccess;
}

// add_closed closes the open intents of readable stores that no record
// answered: their appends never wrote it, or took it back.
ResultCode add_closed(JournalWriter& writer, const BackScan& scan) {
  // Oldest first, as they were written.
  for (int i = scan.intents - 1; i >= 0; --i) {
    const OpenIntent& intent = g_intents[i];
    if (intent.used || !scan.stores->list[intent.store].reader) continue;
    JournalFields fields;
    fields.number("intent", intent.seq);
    if (writer.add(kIntentClosedEvent, ResultCode::kSuccess, fields) != ResultCode::kSuccess) return writer.status();
  }
  return ResultCode::kSuccess;
}

// check_and_start does the start's work once the stores and the journal are
// locked and measured.
ResultCode check_and_start(JournalWriter& writer, CheckedStores& stores, const JournalFields& configuration) {
  g_foreign_count = 0;
  if (writer.fresh()) {
    if (add_opening(writer, stores) != ResultCode::kSuccess) return ResultCode::kWriteFailed;
  } else {
    std::memset(g_named, 0, sizeof g_named);
    std::memset(g_completed, 0, sizeof g_completed);
    BackScan scan{&stores};
    scan.head_seq = writer.last_seq();
    if (writer.scan_back(note_entry, &scan) != ResultCode::kSuccess || scan.too_many) return ResultCode::kWriteFailed;
    for (int i = 0; i < stores.count; ++i) {
      if (!stores.list[i].reader) continue;
      if (add_unnamed(writer, scan, i, stores.list[i]) != ResultCode::kSuccess) return ResultCode::kWriteFailed;
    }
    if (add_closed(writer, scan) != ResultCode::kSuccess) return ResultCode::kWriteFailed;
  }

  JournalFields fields;
  fields.append(configuration);
  fields.begin_list("stores");
  for (int i = 0; i < stores.count; ++i) {
    fields.begin_object(nullptr);
    fields.text("store", stores.list[i].name);
    fields.number("size", static_cast<long long>(stores.list[i].size));
    fields.end_object();
  }
  fields.end_list();
  if (g_foreign_count > 0) {
    fields.begin_list("foreign");
    for (int i = 0; i < g_foreign_count; ++i) {
      const ForeignRecord& found = g_foreign[i];
      const StoreEntry& row = store_entry(found.store);
      fields.begin_object(nullptr);
      fields.text("store", row.file_name);
      fields.number("offset", static_cast<long long>(found.offset));
      add_claim(fields, row, found.claim);
      fields.end_object();
    }
    fields.end_list();
  }
  if (writer.add(kJournalStartEvent, ResultCode::kSuccess, fields) != ResultCode::kSuccess) return ResultCode::kWriteFailed;
  return writer.commit();
}

// appeared is true when a store that was absent when measured is there now:
// another instance has begun its first append, whose record and entries
// this start must see whole or not at all.
bool appeared(const CheckedStores& stores) {
  for (int i = 0; i < stores.count; ++i) {
    struct stat st {};
    if (stores.list[i].absent && ::stat(stores.list[i].name, &st) == 0) return true;
  }
  return false;
}

}  // namespace

ResultCode journal_start(const JournalFields& configuration) {
  // The stores' locks before the journal's, in the table's order, as every
  // append takes them. A store that is absent has no lock to take: it is
  // looked for again under the journal's lock, and when an append has
  // created it meanwhile, everything is let go and measured again (its
  // append takes the journal's lock for its intent before its record, so
  // the second round waits for that append to end).
  for (int round = 0;; ++round) {
    CheckedStores stores;
    for (int i = 0; i < kStoreCount; ++i) {
      stores.list[i].name = kStoreTable[i].file_name;
      open_store(stores.list[i]);
      stores.count = i + 1;
    }
    for (int i = 0; i < stores.count; ++i) {
      if (whole_records(stores.list[i]) > kMaxCheckedRecords) return ResultCode::kWriteFailed;
    }
    JournalWriter writer;
    if (writer.status() != ResultCode::kSuccess) return writer.status();
    if (round < 100 && appeared(stores)) continue;
    const ResultCode started = check_and_start(writer, stores, configuration);
    if (started == ResultCode::kSuccess) keep_journal();
    return started;
  }
}

int foreign_record_count() { return g_foreign_count; }

const ForeignRecord& foreign_record(int i) { return g_foreign[i]; }

bool record_is_foreign(StoreId store, off_t offset) {
  for (int i = 0; i < g_foreign_count; ++i) {
    if (g_foreign[i].store == store && g_foreign[i].offset == offset) return true;
  }
  return false;
}
