// The start-up check of the stores against the journal. It looks only at
// the stores' tails and the journal's entries since the last start: an
// interrupted append can only have left a record past the size that start
// named, so nothing older needs reading.
#include <algorithm>
#include <cstring>
#include <optional>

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
  // The size the last start named, where the check begins.
  off_t checked_from = 0;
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
    case StoreState::kAbsent: store.size = 0; break;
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

// The walk back through the journal's entries since the last start.
struct BackScan {
  CheckedStores* stores;
  bool too_many = false;
};

// note_entry marks what an entry names; at the last start (or opening) it
// takes the sizes named there and ends the walk.
bool note_entry(const JournalEntry& entry, const JournalLine& line, void* context) {
  BackScan& scan = *static_cast<BackScan*>(context);
  CheckedStores& stores = *scan.stores;
  if (entry.event == kJournalStartEvent || entry.event == kJournalOpenedEvent) {
    const JsonValue* list = line.find("stores");
    if (list == nullptr) return false;
    JsonItems items(*list);
    JsonMember item;
    while (items.next(item)) {
      if (item.value.kind != JsonKind::kObject) continue;
      JsonItems members(item.value);
      JsonMember member;
      int index = -1;
      long long size = -1;
      while (members.next(member)) {
        if (member.name == "store" && member.value.kind == JsonKind::kString) index = store_index(stores, member.value.text);
        if (member.name == "size" && !json_integer(member.value, size)) size = -1;
      }
      // A store that could not be read then is checked from its start.
      if (index >= 0) stores.list[index].checked_from = std::max<long long>(size, 0);
    }
    return false;
  }
  if (!entry.record_named) return true;
  const int index = store_index(stores, entry.store);
  if (index < 0 || entry.offset % static_cast<long long>(kRecordSize) != 0) return true;
  const long long record = entry.offset / static_cast<long long>(kRecordSize);
  if (record >= kMaxCheckedRecords) {
    scan.too_many = true;
    return false;
  }
  g_named[index][record / 64] |= std::uint64_t{1} << (record % 64);
  return true;
}

// add_found writes record_found_without_entry for every record of the
// store, past the size the last start named, that no entry since names.
ResultCode add_found(JournalWriter& writer, int index, CheckedStore& store) {
  const long long records = whole_records(store);
  const long long first = store.checked_from / static_cast<long long>(kRecordSize);
  for (long long r = first; r < records; ++r) {
    if ((g_named[index][r / 64] >> (r % 64)) & 1) continue;
    std::uint8_t scratch[kRecordSize];
    const std::uint8_t* image = store.reader->record_at(r, scratch);
    if (image == nullptr) return ResultCode::kWriteFailed;
    const off_t offset = static_cast<off_t>(r) * static_cast<off_t>(kRecordSize);
    JournalFields fields;
    journal_record_fields(fields, store.name, offset, image);
    if (writer.add(kRecordFoundEvent, ResultCode::kSuccess, fields) != ResultCode::kSuccess) return writer.status();
  }
  return ResultCode::kSuccess;
}

}  // namespace

ResultCode journal_start(const JournalFields& configuration) {
  // The stores' locks before the journal's, in the table's order, as every
  // append takes them.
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
  if (writer.fresh()) {
    if (add_opening(writer, stores) != ResultCode::kSuccess) return ResultCode::kWriteFailed;
  } else {
    std::memset(g_named, 0, sizeof g_named);
    BackScan scan{&stores};
    if (writer.scan_back(note_entry, &scan) != ResultCode::kSuccess || scan.too_many) return ResultCode::kWriteFailed;
    for (int i = 0; i < stores.count; ++i) {
      if (!stores.list[i].reader) continue;
      if (add_found(writer, i, stores.list[i]) != ResultCode::kSuccess) return ResultCode::kWriteFailed;
    }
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
  if (writer.add(kJournalStartEvent, ResultCode::kSuccess, fields) != ResultCode::kSuccess) return ResultCode::kWriteFailed;
  const ResultCode committed = writer.commit();
  if (committed == ResultCode::kSuccess) keep_journal();
  return committed;
}
