// The CA key record: the 1024-byte image of one CA key pair in cak.bin, in
// the frame both stores share (storage/record_frame.h). The image is the
// truth (other installations read the same file), so every field is a
// named offset into bytes, never a compiler's struct layout. A record is
// never rewritten once appended.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/calendar.h"
#include "storage/record_frame.h"

namespace ca_key {
inline constexpr std::size_t kInUse = kInUseOffset;  // 1 byte; 0 = skipped by every reader
inline constexpr std::size_t kIndex = 1;           // 1 byte, the CAPK index
inline constexpr std::size_t kBits = 2;            // signed 16-bit LE, key length in bits
inline constexpr std::size_t kExponent = 4;        // unsigned 32-bit LE, public exponent
inline constexpr std::size_t kCustodians = 8;      // 1 byte, 1..5
inline constexpr std::size_t kModulus = 9;         // 248 bytes, big-endian, bits/8 used
inline constexpr std::size_t kModulusSize = 248;
inline constexpr std::size_t kChecksum = 257;      // 20 bytes, CAPK checksum
inline constexpr std::size_t kChecksumSize = 20;
inline constexpr std::size_t kPrivate = 277;       // 256 bytes, encrypted private exponent area
inline constexpr std::size_t kPrivateSize = 256;
inline constexpr std::size_t kExpiryMonth = 533;   // BCD
inline constexpr std::size_t kExpiryYear = 534;    // BCD
inline constexpr std::size_t kCheckValues = 535;   // 5 x 4 bytes
inline constexpr std::size_t kCheckValueSize = 4;
inline constexpr std::size_t kUnused = 555;        // 449 bytes, zero
inline constexpr std::size_t kUnusedSize = 449;
inline constexpr int kMaxCustodians = 5;
inline constexpr int kMinBits = 512;               // key lengths: multiples of 8 from 512 to 1984
inline constexpr int kMaxBits = 1984;
inline constexpr std::size_t kSeal = kSealOffset;  // SHA-1 of the bytes before it, private area in the clear
inline constexpr std::size_t kSize = kRecordSize;
}  // namespace ca_key

struct CaKeyRecord {
  std::array<std::uint8_t, ca_key::kSize> bytes{};
};
static_assert(sizeof(CaKeyRecord) == kRecordSize);
static_assert(ca_key::kInUse + 1 == ca_key::kIndex, "the fields follow the frame's in-use flag");
static_assert(ca_key::kModulus + ca_key::kModulusSize == ca_key::kChecksum);
static_assert(ca_key::kChecksum + ca_key::kChecksumSize == ca_key::kPrivate);
static_assert(ca_key::kPrivate + ca_key::kPrivateSize == ca_key::kExpiryMonth);
static_assert(ca_key::kCheckValues + ca_key::kMaxCustodians * ca_key::kCheckValueSize == ca_key::kUnused);
static_assert(ca_key::kUnused + ca_key::kUnusedSize == ca_key::kSeal, "the unused bytes reach the frame's seal");

// CaKeyView reads a CA key image where it lies: in a record, or in a store
// reader's buffer while a scan passes over it. The readers below take one,
// so a record is passed as it is.
struct CaKeyView {
  CaKeyView(const CaKeyRecord& r) : bytes(r.bytes.data()) {}  // NOLINT(google-explicit-constructor)
  explicit CaKeyView(const std::uint8_t* image) : bytes(image) {}
  const std::uint8_t* bytes;
};

inline std::uint8_t ca_key_index(CaKeyView r) { return r.bytes[ca_key::kIndex]; }
inline std::int16_t key_bits(CaKeyView r) { return static_cast<std::int16_t>(load_le16(r.bytes + ca_key::kBits)); }
inline void set_key_bits(CaKeyRecord& r, std::int16_t bits) {
  store_le16(&r.bytes[ca_key::kBits], static_cast<std::uint16_t>(bits));
}
inline std::uint32_t public_exponent(CaKeyView r) { return load_le32(r.bytes + ca_key::kExponent); }
inline void set_public_exponent(CaKeyRecord& r, std::uint32_t e) { store_le32(&r.bytes[ca_key::kExponent], e); }
// key_bits_valid says whether the key length is one that a key can have.
inline bool key_bits_valid(CaKeyView r) {
  const int bits = key_bits(r);
  return bits >= ca_key::kMinBits && bits <= ca_key::kMaxBits && bits % 8 == 0;
}
// modulus_length is key length / 8 in bytes; stored lengths outside 0..248
// (a damaged record) are clamped so no reader leaves the modulus field.
inline int modulus_length(CaKeyView r) {
  int n = key_bits(r) / 8;
  if (n < 0) return 0;
  return n > static_cast<int>(ca_key::kModulusSize) ? static_cast<int>(ca_key::kModulusSize) : n;
}
// modulus_field is the whole modulus field, whatever the key length.
inline std::span<const std::uint8_t, ca_key::kModulusSize> modulus_field(CaKeyView r) {
  return std::span<const std::uint8_t, ca_key::kModulusSize>(r.bytes + ca_key::kModulus, ca_key::kModulusSize);
}
// ca_modulus is the modulus's modulus_length bytes, big-endian.
inline std::span<const std::uint8_t> ca_modulus(CaKeyView r) {
  return {r.bytes + ca_key::kModulus, static_cast<std::size_t>(modulus_length(r))};
}
// custodian_count is the stored count, not checked against 1..5.
inline int custodian_count(CaKeyView r) { return r.bytes[ca_key::kCustodians]; }
// stored_checksum is the CAPK checksum as the record holds it.
inline std::span<const std::uint8_t, ca_key::kChecksumSize> stored_checksum(CaKeyView r) {
  return std::span<const std::uint8_t, ca_key::kChecksumSize>(r.bytes + ca_key::kChecksum, ca_key::kChecksumSize);
}
inline BcdMonth key_expiry(CaKeyView r) { return {r.bytes[ca_key::kExpiryMonth], r.bytes[ca_key::kExpiryYear]}; }
inline std::uint8_t* check_value(CaKeyRecord& r, int custodian) {
  return &r.bytes[ca_key::kCheckValues + ca_key::kCheckValueSize * static_cast<std::size_t>(custodian - 1)];
}
