// The CA key store cak.bin: lookup by CAPK index, append, CAPK checksum.
#pragma once
#include <cstdint>

#include "console/result_code.h"
#include "crypto/sha1.h"
#include "keystore/ca_key_record.h"

inline constexpr const char* kCaKeyStoreName = "cak.bin";

// lookup_ca_key asks for the CAPK index and reads cak.bin. 0 found (checksum
// right); 2 Escape (record untouched); 4 no in-use record with the index (or
// no store; record zeroed but for the index); 5 the store ends inside a
// record; 8 found but its CAPK checksum is wrong.
ResultCode lookup_ca_key(CaKeyRecord& record);

// capk_checksum digests the installation RID, the index, the modulus and the
// shortest form of the exponent.
void capk_checksum(const CaKeyRecord& record, std::uint8_t digest[kSha1Size]);

// capk_checksum_ok compares the stored CAPK checksum with a recomputed one.
bool capk_checksum_ok(const CaKeyRecord& record);

// append_ca_key appends the image unchanged, synced to the disk: 0, or 7 with
// cak.bin as long as before. A new store is readable by its owner only.
ResultCode append_ca_key(const CaKeyRecord& record);
