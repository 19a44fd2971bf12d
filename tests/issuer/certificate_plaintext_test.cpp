// The certificate plaintext builder on records laid out in the test from
// the record offsets: two plaintexts written out byte for byte (their Hash
// Results computed with Python's hashlib when the tests were written), every
// shape of key field checked by the EMV certificate check of the issuer
// fixtures, and the lengths that are refused with the record left alone.
#include "issuer/certificate_plaintext.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/result_compare.h"

namespace {

// Offsets in a certificate record, written out from the record layout.
constexpr std::size_t kSerial = 1, kIssuerId = 36, kIssuerBits = 42, kExponentLength = 44, kRemainder = 46,
                      kExponent = 48, kModulus = 52, kExpiryMonth = 549;

// A modulus of n bytes counting up from first; the builder needs no key pair.
ByteVec counting(int n, std::uint8_t first) {
  ByteVec bytes(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

IssuerKey key_of(const ByteVec& modulus, const ByteVec& exponent) {
  IssuerKey key;
  key.modulus = modulus;
  key.exponent = exponent;
  return key;
}

// record_of lays out what the readers and the dialogue leave: identifier
// 47 61 73 FF, serial 12 34 56, expiry 12 30, and the issuer key.
CertificateRecord record_of(const IssuerKey& key) {
  CertificateRecord r;
  const std::uint8_t id[] = {0x47, 0x61, 0x73, 0xFF};
  std::copy(std::begin(id), std::end(id), r.bytes.begin() + kIssuerId);
  r.bytes[kSerial] = 0x12;
  r.bytes[kSerial + 1] = 0x34;
  r.bytes[kSerial + 2] = 0x56;
  r.bytes[kExpiryMonth] = 0x12;
  r.bytes[kExpiryMonth + 1] = 0x30;
  const std::size_t bits = key.modulus.size() * 8;
  r.bytes[kIssuerBits] = static_cast<std::uint8_t>(bits & 0xFF);
  r.bytes[kIssuerBits + 1] = static_cast<std::uint8_t>(bits >> 8);
  r.bytes[kExponentLength] = static_cast<std::uint8_t>(key.exponent.size());
  std::copy(key.exponent.begin(), key.exponent.end(), r.bytes.begin() + kExponent);
  std::copy(key.modulus.begin(), key.modulus.end(), r.bytes.begin() + kModulus);
  return r;
}

ByteVec built(const CertificatePlaintext& p) { return ByteVec(p.bytes.begin(), p.bytes.begin() + p.size); }

TEST(CertificatePlaintext, WrittenOutByteForByte) {
  const IssuerKey key = key_of(counting(64, 0x80), {0x03});
  struct Case {
    const char* name;
    int nca;
    int remainder;
    std::string plaintext;
  };
  const Case cases[] = {
      {"remainder of 36 bytes hashed between the key field and the exponent", 64, 36,
       "6A 02 476173FF 1230 123456 01 01 40 01"
       "808182838485868788898A8B8C8D8E8F909192939495969798999A9B"
       "1840E3369CE71AE8CBDA9DA65FD1B150C13D1C56 BC"},
      {"four bytes of padding, hashed", 104, 0,
       "6A 02 476173FF 1230 123456 01 01 40 01"
       "808182838485868788898A8B8C8D8E8F909192939495969798999A9B9C9D9E9F"
       "A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF BBBBBBBB"
       "BDEE54C286F6B586DFE5A7CB6C0125A84FE1F465 BC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateRecord record = record_of(key);
    CertificatePlaintext plaintext;
    ASSERT_EQ(build_certificate_plaintext(record, c.nca, plaintext), 0);
    EXPECT_EQ(hex_of(built(plaintext)), hex_of(from_hex(c.plaintext)));
    EXPECT_EQ(record.bytes[kRemainder], c.remainder);
  }
}

// Every shape of the key field, and a record that gains the remainder
// length and nothing else.
TEST(CertificatePlaintext, EveryShapeOfTheKeyField) {
  struct Shape {
    const char* name;
    int nca;
    int ni;
    ByteVec exponent;
    int remainder;
  };
  const Shape shapes[] = {
      {"padding: issuer key shorter than Nca-36", 128, 64, {0x03}, 0},
      {"exact fit: Ni = Nca-36", 100, 64, {0x03}, 0},
      {"remainder: issuer key as long as the CA key", 64, 64, {0x03}, 36},
      {"remainder of 4 bytes", 96, 64, {0x01, 0x00, 0x01}, 4},
      {"longest keys, equal length", 248, 248, {0x01, 0x00, 0x01}, 36},
      {"four-byte exponent with leading zeros", 128, 96, {0x00, 0x01, 0x00, 0x01}, 4},
      {"CA key length that is no multiple of 8", 131, 120, {0x03}, 25},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    const IssuerKey key = key_of(counting(s.ni, 0xC1), s.exponent);
    CertificateRecord record = record_of(key);
    CertificateRecord expected = record;
    expected.bytes[kRemainder] = static_cast<std::uint8_t>(s.remainder);
    CertificatePlaintext plaintext;
    ASSERT_EQ(build_certificate_plaintext(record, s.nca, plaintext), 0);
    ASSERT_EQ(plaintext.size, static_cast<std::size_t>(s.nca));
    expect_emv_certificate(built(plaintext), {{0x47, 0x61, 0x73, 0xFF}, {0x12, 0x30}, {0x12, 0x34, 0x56}, &key});
    EXPECT_EQ(hex_of(record.bytes.data(), 1024), hex_of(expected.bytes.data(), 1024));
  }
}

TEST(CertificatePlaintext, LengthsOutsideTheLimitsAreRefused) {
  const IssuerKey key = key_of(counting(64, 0x80), {0x03});
  struct Case {
    const char* name;
    int nca;
    std::size_t offset;  // a record field changed for the case, 0 for none
    int value;
    int want;
  };
  const Case cases[] = {
      {"CA key below 64 bytes", 63, 0, 0, 8},
      {"CA key above 248 bytes", 249, 0, 0, 8},
      {"negative CA key length", -8, 0, 0, 8},
      {"issuer modulus of 56 bytes", 128, kIssuerBits, 448, 15},
      {"issuer modulus of 256 bytes", 248, kIssuerBits, 2048, 15},
      {"negative issuer modulus length", 128, kIssuerBits, 0x8000, 15},
      {"no exponent", 128, kExponentLength, 0, 15},
      {"five-byte exponent", 128, kExponentLength, 5, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateRecord record = record_of(key);
    if (c.offset != 0) {
      record.bytes[c.offset] = static_cast<std::uint8_t>(c.value & 0xFF);
      record.bytes[c.offset + 1] = static_cast<std::uint8_t>(c.value >> 8);
    }
    const CertificateRecord before = record;
    CertificatePlaintext plaintext;
    EXPECT_EQ(build_certificate_plaintext(record, c.nca, plaintext), c.want);
    EXPECT_EQ(hex_of(record.bytes.data(), 1024), hex_of(before.bytes.data(), 1024));
  }
}

}  // namespace
