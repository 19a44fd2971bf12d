// The certificate record: the 1024-byte image of one issued certificate in
// certif.bin, in the frame both stores share (storage/record_frame.h).
// Every field is a named offset into bytes; a record is never rewritten
// once appended.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/calendar.h"
#include "storage/record_frame.h"

namespace cert {
inline constexpr std::size_t kInUse = kInUseOffset;  // 1 byte; 0 = passed over
inline constexpr std::size_t kSerial = 1;            // 3 bytes
inline constexpr std::size_t kSerialSize = 3;
inline constexpr std::size_t kDescription = 4;       // 32 bytes, NUL-terminated text
inline constexpr std::size_t kDescriptionSize = 32;
inline constexpr std::size_t kIssuerId = 36;         // 4 bytes, F-padded digits
inline constexpr std::size_t kIssuerIdSize = 4;
inline constexpr std::size_t kCaBits = 40;           // 16-bit LE, CA key length in bits
inline constexpr std::size_t kIssuerBits = 42;       // 16-bit LE, issuer modulus length in bits
inline constexpr std::size_t kExponentLength = 44;   // 16-bit LE, 1..4 bytes
inline constexpr std::size_t kRemainderLength = 46;  // 16-bit LE, bytes
inline constexpr std::size_t kExponent = 48;         // 4 bytes, big-endian, left-aligned
inline constexpr std::size_t kExponentSize = 4;
inline constexpr std::size_t kModulus = 52;          // 248 bytes, big-endian, left-aligned
inline constexpr std::size_t kModulusSize = 248;
inline constexpr std::size_t kCapkIndex = 300;       // 1 byte
inline constexpr std::size_t kCertificate = 301;     // 248 bytes, first Nca used
inline constexpr std::size_t kCertificateSize = 248;
inline constexpr std::size_t kExpiryMonth = 549;     // BCD
inline constexpr std::size_t kExpiryYear = 550;      // BCD
inline constexpr std::size_t kReserved = 551;        // 453 bytes, zero
inline constexpr std::size_t kReservedSize = 453;
inline constexpr std::size_t kSeal = kSealOffset;    // SHA-1 of the bytes before it
inline constexpr std::size_t kSize = kRecordSize;
}  // namespace cert

struct CertificateRecord {
  std::array<std::uint8_t, cert::kSize> bytes{};
};
static_assert(sizeof(CertificateRecord) == kRecordSize);
static_assert(cert::kInUse + 1 == cert::kSerial, "the fields follow the frame's in-use flag");
static_assert(cert::kModulus + cert::kModulusSize == cert::kCapkIndex);
static_assert(cert::kCertificate + cert::kCertificateSize == cert::kExpiryMonth);
static_assert(cert::kReserved + cert::kReservedSize == cert::kSeal, "the reserved bytes reach the frame's seal");

inline void set_cert_field16(CertificateRecord& r, std::size_t offset, int value) {
  store_le16(&r.bytes[offset], static_cast<std::uint16_t>(value));
}
// clamp_length keeps a length read from a (possibly damaged) record inside its field.
inline int clamp_length(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

// CertificateView reads a certificate image where it lies: in a record, or
// in a store reader's buffer while a scan passes over it. The readers below
// take one, so a record is passed as it is.
struct CertificateView {
  CertificateView(const CertificateRecord& r) : bytes(r.bytes.data()) {}  // NOLINT(google-explicit-constructor)
  explicit CertificateView(const std::uint8_t* image) : bytes(image) {}
  const std::uint8_t* bytes;
};

// cert_field16 reads one of the signed 16-bit lengths at its offset.
inline std::int16_t cert_field16(CertificateView c, std::size_t offset) {
  return static_cast<std::int16_t>(load_le16(c.bytes + offset));
}
inline std::span<const std::uint8_t, cert::kSerialSize> certificate_serial(CertificateView c) {
  return std::span<const std::uint8_t, cert::kSerialSize>(c.bytes + cert::kSerial, cert::kSerialSize);
}
// certificate_issuer_id is the issuer identification's digits, F-padded.
inline std::span<const std::uint8_t, cert::kIssuerIdSize> certificate_issuer_id(CertificateView c) {
  return std::span<const std::uint8_t, cert::kIssuerIdSize>(c.bytes + cert::kIssuerId, cert::kIssuerIdSize);
}
// certificate_ca_index is the index of the CA key that signed it.
inline std::uint8_t certificate_ca_index(CertificateView c) { return c.bytes[cert::kCapkIndex]; }
inline BcdMonth certificate_expiry(CertificateView c) {
  return {c.bytes[cert::kExpiryMonth], c.bytes[cert::kExpiryYear]};
}
// certificate_description is the text up to its NUL, without the blanks at
// its end that older records kept from a field cut short; a damaged record
// may lack the NUL, and the text then ends with the field.
inline std::string_view certificate_description(CertificateView c) {
  const char* text = reinterpret_cast<const char*>(c.bytes + cert::kDescription);
  std::size_t length = strnlen(text, cert::kDescriptionSize);
  while (length > 0 && text[length - 1] == ' ') --length;
  return {text, length};
}
// issuer_modulus_bits is the issuer modulus's length in bits as stored.
inline std::int16_t issuer_modulus_bits(CertificateView c) { return cert_field16(c, cert::kIssuerBits); }
// issuer_modulus is the modulus's bits/8 bytes, big-endian, kept inside its field.
inline std::span<const std::uint8_t> issuer_modulus(CertificateView c) {
  const int n = clamp_length(issuer_modulus_bits(c) / 8, static_cast<int>(cert::kModulusSize));
  return {c.bytes + cert::kModulus, static_cast<std::size_t>(n)};
}
// issuer_remainder is the tail of issuer_modulus that the certificate does
// not hold, of the stored remainder length kept inside the modulus.
inline std::span<const std::uint8_t> issuer_remainder(CertificateView c) {
  const std::span<const std::uint8_t> modulus = issuer_modulus(c);
  const int n = clamp_length(cert_field16(c, cert::kRemainderLength), static_cast<int>(modulus.size()));
  return modulus.last(static_cast<std::size_t>(n));
}
// signed_certificate is the signature's CA key length / 8 bytes, kept
// inside its field.
inline std::span<const std::uint8_t> signed_certificate(CertificateView c) {
  const int n = clamp_length(cert_field16(c, cert::kCaBits) / 8, static_cast<int>(cert::kCertificateSize));
  return {c.bytes + cert::kCertificate, static_cast<std::size_t>(n)};
}
// issuer_exponent is the exponent's stored length of bytes, big-endian,
// kept inside its field.
inline std::span<const std::uint8_t> issuer_exponent(CertificateView c) {
  const int n = clamp_length(cert_field16(c, cert::kExponentLength), static_cast<int>(cert::kExponentSize));
  return {c.bytes + cert::kExponent, static_cast<std::size_t>(n)};
}
