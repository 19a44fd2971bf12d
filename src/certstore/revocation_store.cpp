// The revocation store revoked.bin: the search by serial number, the set of
// revoked serial numbers the listings mark, and the sealed append.
#include "certstore/revocation_store.h"

#include <algorithm>
#include <cstring>

#include "storage/record_seal.h"

namespace {

// A revocation is known by the certificate's serial number.
constexpr RecordKey kSerialKey = {revoked::kSerial, revoked::kSerialSize};

constexpr const char* kReasonTexts[] = {
    "Issuer key compromised", "CA key compromised", "Issued in error", "Superseded", "Issuer left the scheme",
};
constexpr const char* kReasonNames[] = {
    "issuer_key_compromised", "ca_key_compromised", "issued_in_error", "superseded", "issuer_left_scheme",
};
static_assert(sizeof kReasonTexts / sizeof kReasonTexts[0] == kRevocationReasonCount);
static_assert(sizeof kReasonNames / sizeof kReasonNames[0] == kRevocationReasonCount);

std::uint32_t serial_number(const std::uint8_t* serial) {
  return static_cast<std::uint32_t>(serial[0]) << 16 | static_cast<std::uint32_t>(serial[1]) << 8 | serial[2];
}

// check_seals is the append's look under the exclusive lock: every record,
// not only those since the caller's scan, for a store damaged by anything
// but this program is damaged wherever it is.
ResultCode check_seals(void*, StoreReader& records) {
  records.start_at(0);
  std::uint8_t scratch[kRecordSize];
  for (;;) {
    const std::uint8_t* record = nullptr;
    switch (next_revocation(records, record, scratch)) {
      case Scan::kRecord: continue;
      case Scan::kEnd: return ResultCode::kSuccess;
      case Scan::kDamaged: return ResultCode::kRevocationStoreDamaged;
    }
  }
}

}  // namespace

const char* revocation_reason_text(std::uint8_t reason) {
  return reason >= 1 && reason <= kRevocationReasonCount ? kReasonTexts[reason - 1] : "unknown";
}

const char* revocation_reason_name(std::uint8_t reason) {
  return reason >= 1 && reason <= kRevocationReasonCount ? kReasonNames[reason - 1] : "unknown";
}

namespace {
// Every record is reached, its flag 0 or not, so that a cleared one damages the store.
bool any_record(const std::uint8_t*) { return true; }
}  // namespace

Scan next_revocation(StoreReader& store, const std::uint8_t*& record, std::uint8_t* scratch) {
  const Scan scan = next_in_use(store, record, scratch, any_record);
  if (scan == Scan::kRecord && (record[revoked::kInUse] == 0 || !record_seal_ok(record))) return Scan::kDamaged;
  return scan;
}

RevocationLookup find_revocation(const std::uint8_t serial[revoked::kSerialSize], RevocationRecord& record) {
  StoreReader store(kRevocationStoreName);
  switch (store.state()) {
    case StoreState::kAbsent: return RevocationLookup::kNotRevoked;
    case StoreState::kDamaged: return RevocationLookup::kDamaged;
    case StoreState::kReadable: break;
  }
  // The match is handed out only once the whole store has proved sound: a
  // damaged store hands out nothing, not even a record read before the damage.
  bool found = false;
  std::uint8_t match[kRecordSize];
  std::uint8_t scratch[kRecordSize];
  for (;;) {
    const std::uint8_t* image = nullptr;
    const Scan scan = next_revocation(store, image, scratch);
    if (scan == Scan::kDamaged) return RevocationLookup::kDamaged;
    if (scan == Scan::kEnd) break;
    if (!found && std::memcmp(image + revoked::kSerial, serial, revoked::kSerialSize) == 0) {
      std::memcpy(match, image, revoked::kSize);
      found = true;
    }
  }
  if (!found) return RevocationLookup::kNotRevoked;
  std::memcpy(record.bytes.data(), match, revoked::kSize);
  return RevocationLookup::kRevoked;
}

ResultCode RevocationSet::load() {
  count_ = 0;
  foreign_count_ = 0;
  StoreReader store(kRevocationStoreName);
  switch (store.state()) {
    case StoreState::kAbsent: return ResultCode::kSuccess;
    case StoreState::kDamaged: return ResultCode::kRevocationStoreDamaged;
    case StoreState::kReadable: break;
  }
  std::uint8_t scratch[kRecordSize];
  for (;;) {
    const std::uint8_t* image = nullptr;
    const Scan scan = next_revocation(store, image, scratch);
    if (scan == Scan::kEnd) break;
    if (scan == Scan::kDamaged || count_ == kMaxEntries) {
      count_ = 0;
      return ResultCode::kRevocationStoreDamaged;
    }
    entries_[count_++] = serial_number(image + revoked::kSerial) << 8 | image[revoked::kReason];
    const off_t offset = static_cast<off_t>(store.position() - 1) * static_cast<off_t>(kRecordSize);
    if (foreign_count_ < kMaxForeignRecords && record_is_foreign(StoreId::kRevocations, offset)) {
      foreign_[foreign_count_++] = serial_number(image + revoked::kSerial);
    }
  }
  // std::sort, not stable_sort, which may take memory from the heap. Two
  // records of one serial number come only from a store not made by this
  // program; either marks the certificate revoked.
  std::sort(entries_, entries_ + count_);
  return ResultCode::kSuccess;
}

std::uint8_t RevocationSet::reason_of(const std::uint8_t serial[revoked::kSerialSize]) const {
  const std::uint32_t wanted = serial_number(serial);
  const std::uint32_t* end = entries_ + count_;
  const std::uint32_t* at =
      std::lower_bound(entries_, end, wanted, [](std::uint32_t entry, std::uint32_t key) { return (entry >> 8) < key; });
  if (at == end || (*at >> 8) != wanted) return 0;
  // A reason byte of 0 (a store not made by this program) still marks the serial revoked.
  const auto reason = static_cast<std::uint8_t>(*at & 0xFF);
  return reason != 0 ? reason : 0xFF;
}

bool RevocationSet::foreign(const std::uint8_t serial[revoked::kSerialSize]) const {
  const std::uint32_t wanted = serial_number(serial);
  return std::find(foreign_, foreign_ + foreign_count_, wanted) != foreign_ + foreign_count_;
}

RevocationSet& revocation_set() {
  static RevocationSet set;
  return set;
}

ResultCode append_revocation(RevocationRecord& record, JournalNote* note) {
  record.bytes[revoked::kInUse] = 1;
  seal_record(record.bytes.data());
  static constexpr AppendRule kRule = append_rule(StoreId::kRevocations, kSerialKey);
  const AppendCheck check = {check_seals, nullptr, 0};
  return append_record(kRevocationStoreName, record.bytes.data(), kRule, note, &check);
}
