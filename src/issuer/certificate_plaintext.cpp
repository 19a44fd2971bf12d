// The certificate plaintext, written through the names of certificate_layout
// only. The issuer key's lengths come from a record that a reader filled, so
// they are checked against the layout's limits before any offset is used.
#include "issuer/certificate_plaintext.h"

#include <cstring>

#include "crypto/sha1.h"

namespace {

using issuer_key_limits::kMaxExponentBytes;
using issuer_key_limits::kMaxModulusBytes;
using issuer_key_limits::kMinExponentBytes;
using issuer_key_limits::kMinModulusBytes;

// within tells whether a length read from a record lies in [low, high].
bool within(int n, std::size_t low, std::size_t high) {
  return n >= 0 && static_cast<std::size_t>(n) >= low && static_cast<std::size_t>(n) <= high;
}

}  // namespace

ResultCode build_certificate_plaintext(CertificateRecord& record, int nca, CertificatePlaintext& plaintext) {
  const auto& r = record.bytes;
  const int ni = cert_field16(record, cert::kIssuerBits) / 8;
  const int ei = cert_field16(record, cert::kExponentLength);
  if (!within(nca, kMinModulusBytes, kMaxModulusBytes)) return ResultCode::kCaKeyInvalid;
  if (!within(ni, kMinModulusBytes, kMaxModulusBytes) || !within(ei, kMinExponentBytes, kMaxExponentBytes)) {
    return ResultCode::kInputFileInvalid;
  }

  namespace plain = cert_plaintext;
  const auto size = static_cast<std::size_t>(nca);
  const auto issuer_bytes = static_cast<std::size_t>(ni);
  const std::size_t key_field = plain::key_field_size(size);
  const std::size_t remainder = issuer_bytes > key_field ? issuer_bytes - key_field : 0;
  const std::size_t in_certificate = issuer_bytes - remainder;
  set_cert_field16(record, cert::kRemainderLength, static_cast<int>(remainder));

  std::uint8_t* p = plaintext.bytes.data();
  const std::uint8_t* modulus = &r[cert::kModulus];
  const std::uint8_t* exponent = &r[cert::kExponent];
  plaintext.bytes.fill(0);
  plaintext.size = size;
  std::memset(p, plain::kPadByte, size);
  p[plain::kHeader] = plain::kHeaderByte;
  p[plain::kFormat] = plain::kFormatByte;
  std::memcpy(p + plain::kIssuerId, &r[cert::kIssuerId], plain::kIssuerIdSize);
  p[plain::kExpiryMonth] = r[cert::kExpiryMonth];
  p[plain::kExpiryYear] = r[cert::kExpiryYear];
  std::memcpy(p + plain::kSerial, &r[cert::kSerial], plain::kSerialSize);
  p[plain::kHashAlgorithm] = plain::kSha1Indicator;
  p[plain::kKeyAlgorithm] = plain::kRsaIndicator;
  p[plain::kModulusLength] = static_cast<std::uint8_t>(ni);
  p[plain::kExponentLength] = static_cast<std::uint8_t>(ei);
  std::memcpy(p + plain::kKeyField, modulus, in_certificate);
  p[plain::trailer(size)] = plain::kTrailerByte;

  // The Hash Result covers the Certificate Format through the key field's
  // padding, then the remainder, then the exponent.
  Sha1Context context;
  sha1_init(context);
  sha1_update(context, p + plain::kFormat, plain::hash(size) - plain::kFormat);
  if (remainder != 0) sha1_update(context, modulus + in_certificate, remainder);
  sha1_update(context, exponent, static_cast<std::size_t>(ei));
  sha1_final(p + plain::hash(size), context);
  return ResultCode::kSuccess;
}
