// Issuer key screening against stores laid out in the test from the record
// offsets: which stored records count (in use, whole store), how a sharing
// record is named, in a small store and in a register of a thousand, how
// many renewal serials a warning names, which CA keys of cak.bin count, and
// what a damaged store gives, with every byte the screening prints; the
// short name of each refusal that the outcome carries; and the second look
// that a real append takes under certif.bin's lock at the records appended
// since the screening.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certstore/certificate_record.h"
#include "certstore/certificate_store.h"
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
    EXPECT_EQ(screen_issuer_key(scripted_operator().screen(), issuer_record(key), warnings), c.want);
    show_key_warnings(scripted_operator().screen(), warnings);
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
    EXPECT_EQ(screen_issuer_key(scripted_operator().screen(), record, warnings, &refusal), c.refusal != nullptr ? 15 : 0);
    EXPECT_STREQ(refusal, c.refusal);
  }
}

// ca_record lays out a CA key record: flag at 0, index at 1, key length in
// bits (16-bit LE) at 2, modulus at 9; the rest, private parts included,
// plays no part in the screening.
std::string ca_record(std::uint8_t flag, std::uint8_t index, const ByteVec& modulus) {
  std::string r(1024, '\0');
  r[0] = static_cast<char>(flag);
  r[1] = static_cast<char>(index);
  const std::size_t bits = modulus.size() * 8;
  r[2] = static_cast<char>(bits & 0xFF);
  r[3] = static_cast<char>(bits >> 8);
  std::copy(modulus.begin(), modulus.end(), r.begin() + 9);
  return r;
}

// The CA's own keys count as certified ones do, named by their index; a
// prime shared with a certificate is named first when both share one.
TEST(IssuerKeyScreening, CaKeysOfEachKind) {
  const WeakKeyFixtures& weak = weak_key_fixtures();
  const ByteVec& key = weak.shared_second;
  const ByteVec other = random_odd_modulus(64, 21);
  const ByteVec longest = random_odd_modulus(248, 22);
  const std::string refused = "\n>>>> Issuer key refused: the modulus shares a prime factor with a CA key";
  struct Case {
    const char* name;
    std::string cak;  // "" for no cak.bin
    std::string certif;  // "" for no certif.bin
    int want;
    std::string output;
    const char* refusal;
  };
  const Case cases[] = {
      {"unrelated CA keys of two lengths", ca_record(1, 0x92, other) + ca_record(1, 0x93, longest), "", 0, "",
       nullptr},
      {"sharing key third", ca_record(1, 0x01, other) + ca_record(1, 0x02, longest) +
                                ca_record(1, 0xA5, weak.shared_first),
       "", 15, refused + " (index A5)", "shared prime with CA key"},
      {"the CA key's own modulus", ca_record(1, 0x92, key), "", 15, refused + " (index 92)",
       "shared prime with CA key"},
      {"first of two sharing keys", ca_record(1, 0x10, key) + ca_record(1, 0x11, weak.shared_first), "", 15,
       refused + " (index 10)", "shared prime with CA key"},
      {"sharing key not in use", ca_record(0, 0xA5, weak.shared_first) + ca_record(1, 0x92, other), "", 0, "",
       nullptr},
      {"zero modulus", ca_record(1, 0x92, ByteVec(64, 0)), "", 0, "", nullptr},
      {"store ending inside a record", ca_record(1, 0x92, other) + std::string(10, '\x01'), "", 5, "", nullptr},
      {"a certificate shares too", ca_record(1, 0xA5, weak.shared_first), stored_record(1, 0x77, weak.shared_first),
       15,
       "\n>>>> Issuer key refused: the modulus shares a prime factor with an issuer key already certified "
       "(serial 000077)",
       "shared prime"},
      {"damaged certif.bin comes first", ca_record(1, 0x92, other) + std::string(10, '\x01'),
       stored_record(1, 1, other) + std::string(10, '\x01'), 11, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (!c.cak.empty()) write_file("cak.bin", c.cak);
    if (!c.certif.empty()) write_file("certif.bin", c.certif);
    ScriptedTerminal terminal;
    KeyWarnings warnings;
    const char* refusal = nullptr;
    EXPECT_EQ(screen_issuer_key(scripted_operator().screen(), issuer_record(key), warnings, &refusal), c.want);
    EXPECT_EQ(terminal.output(), c.output);
    EXPECT_STREQ(refusal, c.refusal);
    if (!c.cak.empty()) {
      EXPECT_EQ(read_file("cak.bin"), c.cak);
    }
  }
}

// register_of lays out `count` in-use records of serial numbers 1 .. count
// with unrelated moduli of `bytes` bytes, and in them, at every 97th
// position, records that share nothing by their kind: one not in use
// holding the sharing modulus, a renewal of the key, a zero modulus. Then
// the modulus sharing is put at each position of at (counted from 0).
std::string register_of(int count, int bytes, const ByteVec& key, const ByteVec& sharing,
                        const std::vector<int>& at) {
  std::string store;
  for (int i = 0; i < count; ++i) {
    const auto serial = static_cast<std::uint32_t>(i + 1);
    const bool shares = std::find(at.begin(), at.end(), i) != at.end();
    if (shares) {
      store += stored_record(1, serial, sharing);
    } else if (i % 97 == 13) {
      store += stored_record(0, serial, sharing);
    } else if (i % 97 == 47) {
      store += stored_record(1, serial, key);
    } else if (i % 97 == 80) {
      store += stored_record(1, serial, ByteVec(static_cast<std::size_t>(bytes), 0));
    } else {
      store += stored_record(1, serial, random_odd_modulus(bytes, 5000 + serial));
    }
  }
  return store;
}

// A register of a thousand certificates: the record sharing a prime is
// named wherever it stands, the first of two when two do.
TEST(IssuerKeyScreening, NamesTheSharingRecordInALargeRegister) {
  const WeakKeyFixtures& weak = weak_key_fixtures();
  const std::string refused =
      "\n>>>> Issuer key refused: the modulus shares a prime factor with an issuer key already certified";
  struct Case {
    const char* name;
    int bytes;
    const ByteVec& key;
    const ByteVec& sharing;
    std::vector<int> at;
    const char* serial;
  };
  const Case cases[] = {
      {"first", 64, weak.shared_second, weak.shared_first, {0}, "000001"},
      {"middle", 64, weak.shared_second, weak.shared_first, {500}, "0001F5"},
      {"last", 64, weak.shared_second, weak.shared_first, {999}, "0003E8"},
      {"next to a record not in use that shares", 64, weak.shared_second, weak.shared_first, {14}, "00000F"},
      {"two sharing: the first named", 64, weak.shared_second, weak.shared_first, {998, 640}, "000281"},
      {"1984 bits, after the middle", 248, weak.shared_second_1984, weak.shared_first_1984, {777}, "00030A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string store = register_of(1000, c.bytes, c.key, c.sharing, c.at);
    write_file("certif.bin", store);
    ScriptedTerminal terminal;
    KeyWarnings warnings;
    EXPECT_EQ(screen_issuer_key(scripted_operator().screen(), issuer_record(c.key), warnings), 15);
    EXPECT_EQ(terminal.output(), refused + " (serial " + c.serial + ")");
  }
}

// The second look through a real append: a screening read the first 600
// records of a register of a thousand; what was appended after them is
// looked at under the lock, and only that. A key sharing a prime with one
// of them is refused, its certificate named, and nothing is appended.
TEST(IssuerKeyScreening, SecondLookUnderTheAppendsLock) {
  const WeakKeyFixtures& weak = weak_key_fixtures();
  const ByteVec& key = weak.shared_second;
  const std::string refused =
      "\n>>>> Issuer key refused: the modulus shares a prime factor with an issuer key already certified";
  struct Case {
    const char* name;
    std::vector<int> at;  // where the sharing modulus stands
    long screened;        // records the screening read
    std::string tail;     // bytes after the thousand records
    int want;
    std::string output;
  };
  const Case cases[] = {
      {"nothing shares", {}, 600, "", 0, ""},
      {"only before the screening's end", {300}, 600, "", 0, ""},
      {"the first appended since", {600}, 600, "", 15, refused + " (serial 000259)"},
      {"the last appended since", {999}, 600, "", 15, refused + " (serial 0003E8)"},
      {"two appended since: the first named", {940, 700}, 600, "", 15, refused + " (serial 0002BD)"},
      {"nothing appended since", {500}, 1000, "", 0, ""},
      {"a screening that read nothing: the whole store", {10}, 0, "", 15, refused + " (serial 00000B)"},
      {"damaged after the screening's end", {}, 600, std::string(100, '\x01'), 11, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string store = register_of(1000, 64, key, weak.shared_first, c.at) + c.tail;
    write_file("certif.bin", store);
    ScriptedTerminal terminal;
    CertificateRecord record = issuer_record(key);
    record.bytes[1] = 0xFF;  // serial number FFFFFF, free in the register
    record.bytes[2] = 0xFF;
    record.bytes[3] = 0xFF;
    static AppendedKeyScreen screen;
    start_appended_screen(screen, record, c.screened);
    const AppendCheck check = appended_screen_check(screen);
    ResultCode got = append_certificate(record, nullptr, &check);
    const char* refusal = nullptr;
    if (got == ResultCode::kInputFileInvalid) got = show_appended_refusal(scripted_operator().screen(), screen, &refusal);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(terminal.output(), c.output);
    EXPECT_STREQ(refusal, c.want == 15 ? "shared prime" : nullptr);
    const std::string after = read_file("certif.bin");
    if (c.want == 0) {
      ASSERT_EQ(after.size(), store.size() + 1024);
      EXPECT_EQ(after.substr(0, store.size()), store);
    } else {
      EXPECT_EQ(after, store);
    }
  }
}

}  // namespace
