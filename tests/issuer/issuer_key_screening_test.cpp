// Issuer key screening against stores laid out in the test from the record
// offsets: which stored records count (in use, whole store), how a sharing
// record is named, how many renewal serials a warning names, and what a
// damaged store gives, with every byte the screening prints; and the short
// name of each refusal that the outcome carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "certstore/certificate_record.h"
#include "issuer/issuer_key_screening.h"
#include "support/hex.h"
#include "support/result_compare.h"
#include "support/scripted_terminal.h"
#include "support/weak_key_fixtures.h"

namespace {

// stored_record lays out a record: flag at 0, serial at 1..3, issuer
// modulus length in bits (16-bit LE) at 42, modulus at 52.
std::string stored_record(std::uint8_t flag, std::uint32_t serial, const ByteVec& modulus) {
  std::string r(1024, '\0');
  r[0] = static_cast<char>(flag);
  r[1] = static_cast<char>(serial >> 16);
  r[2] = static_cast<char>(serial >> 8);
  r[3] = static_cast<char>(serial);
  const std::size_t bits = modulus.size() * 8;
  r[42] = static_cast<char>(bits & 0xFF);
  r[43] = static_cast<char>(bits >> 8);
  std::copy(modulus.begin(), modulus.end(), r.begin() + 52);
  return r;
}

// issuer_record is an imported key: identifier 47 61 73 FF, exponent 03.
CertificateRecord issuer_record(const ByteVec& modulus) {
  CertificateRecord record;
  const std::string image = stored_record(0, 0, modulus);
  std::copy(image.begin(), image.end(), record.bytes.begin());
  record.bytes[36] = 0x47;
  record.bytes[37] = 0x61;
  record.bytes[38] = 0x73;
  record.bytes[39] = 0xFF;
  record.bytes[44] = 1;
  record.bytes[48] = 0x03;
  return record;
}

TEST(IssuerKeyScreening, StoresOfEachKind) {
  const WeakKeyFixtures& weak = weak_key_fixtures();
  const ByteVec& key = weak.shared_first;
  const ByteVec& sharing = weak.shared_second;
  const ByteVec other = random_odd_modulus(64, 7);
  const ByteVec longer = random_odd_modulus(248, 8);
  std::string ten_renewals;
  for (std::uint32_t serial = 1; serial <= 10; ++serial) ten_renewals += stored_record(1, serial, key);
  const std::string renewal = "\n>>>> Warning: the same modulus is already certified under serial ";
  const std::string refused =
      "\n>>>> Issuer key refused: the modulus shares a prime factor with an issuer key already certified";
  struct Case {
    const char* name;
    bool store;
    std::string bytes;
    int want;
    std::string output;  // what screening and then show_key_warnings print
  };
  const Case cases[] = {
      {"no store", false, "", 0, ""},
      {"empty store", true, "", 0, ""},
      {"unrelated moduli of two lengths", true, stored_record(1, 1, other) + stored_record(1, 2, longer), 0, ""},
      {"sharing record not in use", true, stored_record(0, 5, sharing) + stored_record(1, 6, other), 0, ""},
      {"sharing record third", true,
       stored_record(1, 0x10, other) + stored_record(1, 0x11, key) + stored_record(2, 0xABCDEF, sharing), 15,
       refused + " (serial ABCDEF)"},
      {"one renewal", true, stored_record(1, 0x12, key) + stored_record(1, 0x13, other), 0, renewal + "000012"},
      {"ten renewals", true, ten_renewals, 0,
       renewal + "000001, 000002, 000003, 000004, 000005, 000006, 000007, 000008 and 2 more"},
      {"a renewal and a flag-2 record sharing", true, stored_record(1, 0x12, key) + stored_record(2, 0x13, sharing),
       15, refused + " (serial 000013)"},
      {"store ending inside a record", true, stored_record(1, 1, other) + std::string(100, '\x01'), 11, ""},
      {"damaged after a sharing record", true, stored_record(1, 1, sharing) + std::string(1, '\x01'), 11, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.store) write_file("certif.bin", c.bytes);
    ScriptedTerminal terminal;
    KeyWarnings warnings;
    EXPECT_EQ(screen_issuer_key(issuer_record(key), warnings), c.want);
    show_key_warnings(warnings);
    EXPECT_EQ(terminal.output(), c.output);
    if (c.store) {
      EXPECT_EQ(read_file("certif.bin"), c.bytes);
    }
  }
}

// Each refusal hands up a short name of its reason; a key that is only
// warned about hands up none.
TEST(IssuerKeyScreening, RefusalsAreNamed) {
  const WeakKeyFixtures& weak = weak_key_fixtures();
  ByteVec even = weak.sound_512;
  even.back() &= 0xFE;
  ByteVec leading_zero = weak.sound_512;
  leading_zero[0] = 0x00;
  struct Case {
    const char* name;
    ByteVec modulus;
    std::uint8_t exponent;
    std::string store;
    const char* refusal;
  };
  const Case cases[] = {
      {"even exponent", weak.sound_512, 0x04, "", "even exponent"},
      {"exponent 1", weak.sound_512, 0x01, "", "exponent one"},
      {"modulus shorter than its length", leading_zero, 0x03, "", "leading zero byte"},
      {"even modulus", even, 0x03, "", "even modulus"},
      {"prime factor below 65536", weak.factor_65521, 0x03, "", "small factor"},
      {"perfect square", weak.square, 0x03, "", "square"},
      {"primes close together", weak.close_primes, 0x03, "", "close primes"},
      {"CVE-2017-15361 structure", weak.roca_512, 0x03, "", "fingerprint"},
      {"prime shared with a certified key", weak.shared_first, 0x03, stored_record(1, 7, weak.shared_second),
       "shared prime"},
      {"exponent 5: a warning only", weak.sound_512, 0x05, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (!c.store.empty()) write_file("certif.bin", c.store);
    ScriptedTerminal terminal;
    CertificateRecord record = issuer_record(c.modulus);
    record.bytes[48] = c.exponent;
    KeyWarnings warnings;
    const char* refusal = nullptr;
    EXPECT_EQ(screen_issuer_key(record, warnings, &refusal), c.refusal != nullptr ? 15 : 0);
    EXPECT_STREQ(refusal, c.refusal);
  }
}

}  // namespace
