// Named places of the EMV Issuer Public Key Certificate plaintext and of the
// .SIP and .INP issuer key input files with their recovered self-signed
// blocks. The signer writes and the readers check through these names only;
// places counted from the end of a block are functions of its length N.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/sha1.h"

// Limits of an issuer key in every input format, and of a CA key: N from
// 64 to 248 bytes in steps of 8, E from 1 to 4 bytes.
namespace issuer_key_limits {
inline constexpr std::size_t kMinModulusBytes = 64;
inline constexpr std::size_t kMaxModulusBytes = 248;
inline constexpr std::size_t kModulusStep = 8;
inline constexpr std::size_t kMinExponentBytes = 1;
inline constexpr std::size_t kMaxExponentBytes = 4;

inline constexpr bool valid_modulus_length(std::size_t n) {
  return n >= kMinModulusBytes && n <= kMaxModulusBytes && n % kModulusStep == 0;
}
inline constexpr bool valid_exponent_length(std::size_t e) {
  return e >= kMinExponentBytes && e <= kMaxExponentBytes;
}
}  // namespace issuer_key_limits

// The certificate plaintext: N bytes for a CA key of N bytes (names as in
// EMV Book 2). The key field holds the leftmost modulus bytes, 0xBB behind them.
namespace cert_plaintext {
inline constexpr std::size_t kHeader = 0;
inline constexpr std::size_t kFormat = 1;
inline constexpr std::size_t kIssuerId = 2;
inline constexpr std::size_t kIssuerIdSize = 4;
inline constexpr std::size_t kExpiryMonth = 6;
inline constexpr std::size_t kExpiryYear = 7;
inline constexpr std::size_t kSerial = 8;
inline constexpr std::size_t kSerialSize = 3;
inline constexpr std::size_t kHashAlgorithm = 11;
inline constexpr std::size_t kKeyAlgorithm = 12;
inline constexpr std::size_t kModulusLength = 13;
inline constexpr std::size_t kExponentLength = 14;
inline constexpr std::size_t kKeyField = 15;
inline constexpr std::size_t kTrailerSize = 1;

inline constexpr std::uint8_t kHeaderByte = 0x6A;
inline constexpr std::uint8_t kFormatByte = 0x02;
inline constexpr std::uint8_t kSha1Indicator = 0x01;
inline constexpr std::uint8_t kRsaIndicator = 0x01;
inline constexpr std::uint8_t kPadByte = 0xBB;
inline constexpr std::uint8_t kTrailerByte = 0xBC;

// hash is where the 20-byte Hash Result starts in a plaintext of n bytes.
inline constexpr std::size_t hash(std::size_t n) { return n - kSha1Size - kTrailerSize; }
// key_field_size is how many modulus bytes (or 0xBB) fit between the fixed fields and the hash.
inline constexpr std::size_t key_field_size(std::size_t n) { return hash(n) - kKeyField; }
// trailer is the place of the Recovered Data Trailer.
inline constexpr std::size_t trailer(std::size_t n) { return n - kTrailerSize; }

static_assert(kIssuerId + kIssuerIdSize == kExpiryMonth && kSerial + kSerialSize == kHashAlgorithm);
static_assert(kExponentLength + 1 == kKeyField);
static_assert(key_field_size(issuer_key_limits::kMinModulusBytes) == 28 &&
              key_field_size(issuer_key_limits::kMaxModulusBytes) == 212);
}  // namespace cert_plaintext

// A .SIP file: a 10-byte header, then the modulus (N), the exponent (E)
// and the self-signed block (N), read in that order; bytes after it are unread.
namespace sip_input {
inline constexpr std::size_t kIssuerId = 0;
inline constexpr std::size_t kIssuerIdSize = 4;
inline constexpr std::size_t kSerial = 4;
inline constexpr std::size_t kSerialSize = 3;
inline constexpr std::size_t kModulusLength = 8;  // byte 7 is not interpreted
inline constexpr std::size_t kExponentLength = 9;
inline constexpr std::size_t kHeaderSize = 10;

// end is where the self-signed block of an N-byte modulus and E-byte exponent ends.
inline constexpr std::size_t end(std::size_t n, std::size_t e) { return kHeaderSize + n + e + n; }
}  // namespace sip_input

// The recovered .SIP block is a certificate plaintext for a signing key as
// long as the issuer key. Its digest covers the Certificate Format through
// the exponent length, then the whole modulus, then the exponent; the
// Recovered Data Header and the trailer take part in no check.
namespace sip_recovered {
using namespace cert_plaintext;
inline constexpr std::size_t kHashedFrom = kFormat;
inline constexpr std::size_t kHashedSize = kKeyField - kFormat;
}  // namespace sip_recovered

// An .INP file: a byte not interpreted, N, the modulus (N), E, the exponent
// (E), the serial number (3) and the self-signed block (N), read in that
// order; bytes after it are unread.
namespace inp_input {
inline constexpr std::size_t kModulusLength = 1;
inline constexpr std::size_t kHeadSize = 2;
inline constexpr std::size_t kSerialSize = 3;

inline constexpr std::size_t end(std::size_t n, std::size_t e) { return kHeadSize + n + 1 + e + kSerialSize + n; }
}  // namespace inp_input

// The recovered .INP block: N bytes with no trailer; the exponent stands
// right before the digest, which covers every byte in front of it.
namespace inp_recovered {
inline constexpr std::size_t kIssuerId = 6;  // bytes 0 to 5 are not interpreted
inline constexpr std::size_t kIssuerIdSize = 4;
inline constexpr std::size_t kExpiryMonth = 10;
inline constexpr std::size_t kExpiryYear = 11;
inline constexpr std::size_t kSerial = 12;
inline constexpr std::size_t kSerialSize = 3;
inline constexpr std::size_t kModulusLength = 17;  // bytes 15 and 16 are not interpreted
inline constexpr std::size_t kExponentLength = 18;
inline constexpr std::size_t kKeyField = 19;

// hash is where the 20-byte digest starts; everything before it is hashed.
inline constexpr std::size_t hash(std::size_t n) { return n - kSha1Size; }
// exponent is where the E exponent bytes stand.
inline constexpr std::size_t exponent(std::size_t n, std::size_t e) { return hash(n) - e; }
// key_field_size is how many leftmost modulus bytes the block repeats.
inline constexpr std::size_t key_field_size(std::size_t n, std::size_t e) { return exponent(n, e) - kKeyField; }

static_assert(kIssuerId + kIssuerIdSize == kExpiryMonth && kSerial + kSerialSize < kModulusLength);
static_assert(key_field_size(issuer_key_limits::kMinModulusBytes, issuer_key_limits::kMaxExponentBytes) == 21);
}  // namespace inp_recovered
