// The revocation store revoked.bin: the register of the issuer certificates
// the CA has withdrawn, beside certif.bin and held to its discipline (shared
// lock for scans, exclusive lock and a second look for appends, whole synced
// records or none). Unlike certif.bin, one record failing its seal makes the
// whole store damaged: a list that terminals load must never drop an entry
// silently.
#pragma once
#include <cstdint>

#include "base/result_code.h"
#include "certstore/revocation_record.h"
#include "storage/journal.h"
#include "storage/store_file.h"

inline constexpr const char* kRevocationStoreName = store_entry(StoreId::kRevocations).file_name;

// next_revocation is next_in_use for revoked.bin: kDamaged also when the
// record reached fails its seal or has an in-use flag of 0 (no process of
// this program writes one, and a revocation is never withdrawn).
Scan next_revocation(StoreReader& store, const std::uint8_t*& record, std::uint8_t* scratch);

// What revoked.bin says of one serial number. Not being revoked is an answer
// of its own, not a failure: callers go on with the certificate.
enum class RevocationLookup : std::uint8_t { kRevoked, kNotRevoked, kDamaged };

// find_revocation reads the whole of revoked.bin and copies the first in-use
// record with the serial number into record: kRevoked; kNotRevoked when none
// has it, or there is no store; kDamaged when the store cannot be read, ends
// inside a record or holds a record whose seal fails, wherever it lies (the
// store is read to its end either way). record changes only on kRevoked.
RevocationLookup find_revocation(const std::uint8_t serial[revoked::kSerialSize], RevocationRecord& record);

// RevocationSet holds the serial numbers and reasons of every revocation,
// for the listings that mark each certificate: read once, looked up per row.
class RevocationSet {
 public:
  // Far beyond any CA's register; a store holding more is refused as damaged.
  static constexpr int kMaxEntries = 1 << 20;
  // load reads revoked.bin whole: kSuccess (no store: an empty set), or
  // kRevocationStoreDamaged where find_revocation finds it damaged, leaving
  // the set empty.
  ResultCode load();
  // reason_of is the reason byte of the serial number's revocation, 0 when
  // it is not revoked.
  std::uint8_t reason_of(const std::uint8_t serial[revoked::kSerialSize]) const;
  // foreign is true when a revocation of the serial number is a foreign
  // record: still a revocation, which the listings mark.
  bool foreign(const std::uint8_t serial[revoked::kSerialSize]) const;
  int count() const { return count_; }

 private:
  int count_ = 0;
  int foreign_count_ = 0;
  std::uint32_t foreign_[kMaxForeignRecords];
  std::uint32_t entries_[kMaxEntries];  // serial << 8 | reason, sorted
};

// revocation_set is the process's one set (4 MiB, kept off the stack).
RevocationSet& revocation_set();

// append_revocation sets the in-use flag and the seal, then appends the
// record synced to the disk: kSuccess; kCertificateRevoked when another
// instance has revoked the serial number since the caller looked;
// kRevocationStoreDamaged when revoked.bin is damaged (a record's seal
// included); kWriteFailed when the write fails. revoked.bin is as long as
// before whenever the result is not kSuccess. A note is the journal entry
// written with the record (see append_record).
ResultCode append_revocation(RevocationRecord& record, JournalNote* note = nullptr);
