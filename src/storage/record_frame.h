// The frame that both stores' records share: 1024 bytes, the in-use flag in
// the first and a seal over all the rest in the last 20. The record kinds
// (keystore/ca_key_record.h, certstore/certificate_record.h) lay out their
// own fields between the two and take these places from here.
#pragma once
#include <cstddef>

inline constexpr std::size_t kRecordSize = 1024;
// A record whose flag is 0 is passed over by every reader; any other value is in use.
inline constexpr std::size_t kInUseOffset = 0;
// The seal: SHA-1 of bytes 0 .. kSealOffset - 1, flag included.
inline constexpr std::size_t kSealOffset = 1004;
inline constexpr std::size_t kSealSize = 20;

static_assert(kSealOffset + kSealSize == kRecordSize, "the seal ends the record");
static_assert(kInUseOffset < kSealOffset, "the seal covers the in-use flag");
