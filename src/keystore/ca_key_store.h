// The CA key store cak.bin: lookup by CAPK index, append, CAPK checksum.
#pragma once
#include <cstdint>
#include <span>

#include "base/out_stream.h"
#include "base/result_code.h"
#include "crypto/sha1.h"
#include "keystore/ca_key_record.h"
#include "storage/journal.h"
#include "storage/store_table.h"

inline constexpr const char* kCaKeyStoreName = store_entry(StoreId::kCaKeys).file_name;

// find_ca_key reads cak.bin for the first in-use record with the index and
// copies it into record: kSuccess found, its CAPK checksum right;
// kKeyNotFound no in-use record with the index, or no store (record zeroed
// but for the index); kCaStoreDamaged the store ends inside a record, or
// exists but cannot be read; kCaKeyInvalid found, but its CAPK checksum is
// wrong or its key length is not one of a key, or it is a cleared record
// (flag 0, copied as found), or a foreign record (foreign, when given, is
// then set): a key that no process of this program wrote never signs,
// revokes or is exported.
ResultCode find_ca_key(std::uint8_t index, CaKeyRecord& record, bool* foreign = nullptr);


// ca_key_cleared is true for a record whose in-use flag is 0 but whose CAPK
// checksum holds: an in-use key whose flag was cleared behind the program's
// back. Its seal covers the clear private exponent, which only an unlock
// can check, so the checksum over its public part stands in for it. Its
// index stays used; it is never opened.
bool ca_key_cleared(const std::uint8_t* image);

// capk_checksum digests the installation RID, the index, the modulus and the
// shortest form of the exponent.
void capk_checksum(const CaKeyRecord& record, std::uint8_t digest[kSha1Size]);
static_assert(kSha1Size == ca_key::kChecksumSize, "the record keeps the checksum whole");

// capk_checksum_ok compares the stored CAPK checksum with a recomputed one;
// false as well when the key length is not a multiple of 8 from 512 to 1984.
bool capk_checksum_ok(const CaKeyRecord& record);

// signature_recovers says whether the CA public key of the record (its
// modulus and public exponent) turns signature back into block; both are as
// long as the modulus.
bool signature_recovers(const CaKeyRecord& record, std::span<const std::uint8_t> block,
                        std::span<const std::uint8_t> signature);

// append_ca_key appends the image unchanged, synced to the disk: kSuccess;
// kIndexInUse when another instance has stored the index since the lookup;
// kCaStoreDamaged when cak.bin is damaged; kWriteFailed when the write
// fails. cak.bin is as long as before whenever the result is not kSuccess.
// A new store is readable by its owner only. A note is the journal entry
// written with the record (see append_record).
ResultCode append_ca_key(const CaKeyRecord& record, JournalNote* note = nullptr);
