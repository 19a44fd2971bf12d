// The record seal shared by both stores: SHA-1 of a 1024-byte image's first
// 1004 bytes, kept in its last 20 bytes.
#pragma once
#include <cstdint>

#include "crypto/sha1.h"

inline constexpr int kRecordSize = 1024;
inline constexpr int kSealOffset = 1004;

// compute_record_seal digests bytes 0..1003 of the image into digest.
void compute_record_seal(const std::uint8_t* image, std::uint8_t digest[kSha1Size]);
// seal_record stores the seal of the image in bytes 1004..1023.
void seal_record(std::uint8_t* image);
// record_seal_ok tells whether bytes 1004..1023 are the seal of bytes 0..1003.
bool record_seal_ok(const std::uint8_t* image);
