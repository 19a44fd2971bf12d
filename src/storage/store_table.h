// The record stores of an installation, one row each: the file, what its
// records are, what a record failing its seal means, what its refusals are
// called and how its file is created. The rows are in the lock order: a
// process holding the locks of several stores takes them from the first
// row down, and journal.log's after them all. The journal's start check and
// its verifier go over every row; each store's own code takes its name, its
// result codes and its mode from its row.
#pragma once
#include <sys/types.h>

#include <cstdint>

#include "base/result_code.h"

enum class StoreId : std::uint8_t { kCaKeys, kCertificates, kRevocations };

// What a record whose seal fails means for its store.
enum class SealRule : std::uint8_t {
  // The seal covers the clear private exponent, so only the custodians'
  // unlock can check it: the key is not valid, the store stands.
  kCheckedOnUnlock,
  // The record is not valid; the store's other records stand.
  kRecordInvalid,
  // The whole store is damaged: a list that terminals load must never drop
  // an entry silently.
  kStoreDamaged,
};

// What a record claims to be, as a foreign record's warning and entry name
// it: a field of claim_size bytes at claim_offset ("index", "serial").
struct RecordClaim {
  const char* name;
  std::uint16_t offset;
  std::uint8_t size;
};

struct StoreEntry {
  StoreId id;
  const char* file_name;
  const char* record_name;  // one record, as the listings name it
  SealRule seal;
  ResultCode damaged;  // the store cannot be read whole
  ResultCode taken;    // an append finds its record's key in use already
  mode_t create_mode;  // of the file its first append creates
  RecordClaim claim;
};

inline constexpr int kStoreCount = 3;

inline constexpr StoreEntry kStoreTable[kStoreCount] = {
    // It holds encrypted private exponents: nobody but its owner reads it.
    {StoreId::kCaKeys, "cak.bin", "CA key record", SealRule::kCheckedOnUnlock, ResultCode::kCaStoreDamaged,
     ResultCode::kIndexInUse, 0600, {"index", 1, 1}},
    {StoreId::kCertificates, "certif.bin", "certificate record", SealRule::kRecordInvalid,
     ResultCode::kCertificateStoreDamaged, ResultCode::kSerialInUse, 0644, {"serial", 1, 3}},
    {StoreId::kRevocations, "revoked.bin", "revocation record", SealRule::kStoreDamaged,
     ResultCode::kRevocationStoreDamaged, ResultCode::kCertificateRevoked, 0644, {"serial", 1, 3}},
};

// store_entry is the row of a store.
constexpr const StoreEntry& store_entry(StoreId id) { return kStoreTable[static_cast<int>(id)]; }

static_assert(store_entry(StoreId::kCaKeys).id == StoreId::kCaKeys, "each row sits at its store's place");
static_assert(store_entry(StoreId::kCertificates).id == StoreId::kCertificates, "each row sits at its store's place");
static_assert(store_entry(StoreId::kRevocations).id == StoreId::kRevocations, "each row sits at its store's place");
