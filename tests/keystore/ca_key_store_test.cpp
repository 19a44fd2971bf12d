// The CA key store: CAPK checksum, lookup by index over small cak.bin
// fixtures, and the all-or-nothing append.
#include "keystore/ca_key_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "base/installation.h"
#include "custody/create_key.h"
#include "keystore/ca_key_listing.h"
#include "operations/ca_key_operations.h"
#include "operations/certificate_operations.h"
#include "support/ca_key_fixtures.h"
#include "support/file_faults.h"
#include "support/hex.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"
#include "support/store_checks.h"

namespace {

const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};
const Rid kOtherRid = {0xA0, 0x00, 0x00, 0x00, 0x04};

class CaKeyStore : public ::testing::Test {
 protected:
  void SetUp() override { set_installation_rid(kRid); }
  void TearDown() override { set_installation_rid(kRid); }
  ScratchDir dir_;
};

// SHA-1 of A0 00 00 09 99 | 92 | the 64-byte modulus | 03, computed with
// Python's hashlib when the test was written.
TEST_F(CaKeyStore, ChecksumOfKnownKey) {
  CaKeySpec spec;
  CaKeyRecord r = build_ca_key_record(spec, test_key_512_e3());
  std::uint8_t digest[20];
  capk_checksum(r, digest);
  EXPECT_EQ(hex_of(digest, 20), "71CB04F5A31FC0174110324EDE9880B2EFD441CE");
  EXPECT_TRUE(capk_checksum_ok(r));

  spec.index = 0x0A;
  spec.exponent = 65537;
  CaKeyRecord r2 = build_ca_key_record(spec, test_key_512_e65537());
  capk_checksum(r2, digest);
  EXPECT_EQ(hex_of(digest, 20), "E8EBB058BDB8662ABAB827C319FC4E8113D869C3");
}

// Every input of the checksum counts, and nothing else does: the expiry,
// the custodians and the private area are outside it.
TEST_F(CaKeyStore, ChecksumCoversRidIndexModulusExponentOnly) {
  const CaKeyRecord good = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  struct Change {
    const char* name;
    std::size_t offset;
    bool breaks;
  };
  const Change changes[] = {
      {"index", 1, true},     {"modulus first byte", 9, true}, {"modulus last byte", 9 + 63, true},
      {"exponent", 4, true},  {"stored checksum", 257, true},  {"modulus past length", 9 + 64, false},
      {"flag", 0, false},     {"custodians", 8, false},        {"private area", 277, false},
      {"expiry", 533, false}, {"check value", 535, false},     {"seal", 1004, false},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    CaKeyRecord r = good;
    r.bytes[c.offset] ^= 0x01;
    EXPECT_EQ(capk_checksum_ok(r), !c.breaks);
  }
  set_installation_rid(kOtherRid);
  EXPECT_FALSE(capk_checksum_ok(good));
}

// A damaged key length never takes the digest outside the modulus field:
// negative lengths hash no modulus byte, lengths past 1984 hash all 248.
TEST_F(CaKeyStore, ChecksumOfDamagedKeyLengths) {
  CaKeyRecord r;
  r.bytes[1] = 0x33;
  for (int i = 0; i < 248; ++i) r.bytes[9 + i] = static_cast<std::uint8_t>(i + 1);
  r.bytes[4] = 3;
  struct Case {
    std::int16_t bits;
    std::size_t hashed;
  };
  const Case cases[] = {{-8, 0},     {-1, 0},     {-32768, 0}, {0, 0},      {7, 0},      {1001, 125},
                        {1984, 248}, {1991, 248}, {1992, 248}, {4096, 248}, {32767, 248}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    r.bytes[2] = static_cast<std::uint8_t>(c.bits & 0xFF);
    r.bytes[3] = static_cast<std::uint8_t>((c.bits >> 8) & 0xFF);
    std::vector<std::uint8_t> modulus(r.bytes.begin() + 9, r.bytes.begin() + 9 + static_cast<long>(c.hashed));
    auto want = expected_capk_checksum(kRid, 0x33, modulus, 3);
    std::uint8_t digest[20];
    capk_checksum(r, digest);
    EXPECT_EQ(hex_of(digest, 20), hex_of(want.data(), 20));
  }
}

struct Store {
  bool present = true;
  std::string bytes;
};

TEST_F(CaKeyStore, LookupOverStoreFixtures) {
  CaKeySpec spec;
  const CaKeyRecord k92 = build_ca_key_record(spec, test_key_512_e3());
  spec.exponent = 65537;
  const CaKeyRecord k92_second = build_ca_key_record(spec, test_key_512_e65537());
  spec.index = 0x93;
  const CaKeyRecord k93 = build_ca_key_record(spec, test_key_512_e65537());
  // A flag cleared behind the program's back, the CAPK checksum holding;
  // and a record not in use whose checksum fails too.
  CaKeyRecord k92_cleared = k92;
  k92_cleared.bytes[0] = 0;
  CaKeyRecord k92_flag_7f = k92;
  k92_flag_7f.bytes[0] = 0x7F;
  CaKeyRecord k92_damaged = k92;
  k92_damaged.bytes[9 + 10] ^= 0x40;
  CaKeyRecord k92_unused = k92_damaged;
  k92_unused.bytes[0] = 0;
  set_installation_rid(kOtherRid);
  const CaKeyRecord k92_other_rid = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  set_installation_rid(kRid);

  const std::string b92 = record_bytes(k92), b93 = record_bytes(k93);
  const std::string tail(476, '\x01');
  enum Want { kZeroed, kFirst92, kSecond92, kFlag7f, kAny };
  struct Case {
    const char* name;
    Store store;
    const char* keys;
    int rc;
    Want buffer;
  };
  const Case cases[] = {
      {"missing file", {false, {}}, "92\r", 4, kZeroed},
      {"empty file", {true, {}}, "92\r", 4, kZeroed},
      {"found", {true, b93 + b92}, "92\r", 0, kFirst92},
      {"other index", {true, b93 + b92}, "94\r", 4, kZeroed},
      {"partial tail, match before it", {true, b92 + tail}, "92\r", 0, kFirst92},
      {"partial tail, no match before it", {true, b92 + tail}, "93\r", 5, kAny},
      {"partial tail only", {true, tail}, "92\r", 5, kAny},
      {"duplicate index, first wins", {true, b92 + record_bytes(k92_second)}, "92\r", 0, kFirst92},
      {"duplicate index, first wins (other order)", {true, record_bytes(k92_second) + b92}, "92\r", 0, kSecond92},
      {"flag 0, checksum failing: passed over", {true, record_bytes(k92_unused)}, "92\r", 4, kZeroed},
      {"flag 0, checksum failing: passed over, later match",
       {true, record_bytes(k92_unused) + record_bytes(k92_second)},
       "92\r",
       0,
       kSecond92},
      {"flag cleared: the index stays used, the key is never opened",
       {true, record_bytes(k92_cleared) + record_bytes(k92_second)},
       "92\r",
       8,
       kAny},
      {"any nonzero flag is in use", {true, record_bytes(k92_flag_7f)}, "92\r", 0, kFlag7f},
      {"damaged modulus", {true, record_bytes(k92_damaged)}, "92\r", 8, kAny},
      {"written under another RID", {true, record_bytes(k92_other_rid)}, "92\r", 8, kAny},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("cak.bin");
    if (c.store.present) write_file("cak.bin", c.store.bytes);
    ScriptedTerminal term(c.keys);
    CaKeyRecord buffer;
    buffer.bytes.fill(0xEE);
    EXPECT_EQ(lookup_ca_key(scripted_operator(), buffer), c.rc);
    EXPECT_FALSE(term.exhausted());
    switch (c.buffer) {
      case kZeroed: {
        CaKeyRecord want;
        want.bytes[1] = c.keys[1] == '4' ? 0x94 : 0x92;
        EXPECT_EQ(record_bytes(buffer), record_bytes(want));
        break;
      }
      case kFirst92:
        EXPECT_EQ(record_bytes(buffer), b92);
        break;
      case kSecond92:
        EXPECT_EQ(record_bytes(buffer), record_bytes(k92_second));
        break;
      case kFlag7f:
        EXPECT_EQ(record_bytes(buffer), record_bytes(k92_flag_7f));
        break;
      case kAny:
        break;
    }
  }
}

// The index field: "0" then "a" is the index 0A; Escape leaves the buffer alone.
TEST_F(CaKeyStore, LookupIndexFieldAndEscape) {
  {
    ScriptedTerminal term("0a\r");
    CaKeyRecord buffer;
    EXPECT_EQ(lookup_ca_key(scripted_operator(), buffer), 4);
    EXPECT_EQ(buffer.bytes[1], 0x0A);
    EXPECT_EQ(term.output(), kIndexField + "0A");
  }
  for (const char* keys : {"\x1b", "9\x1b", "92\x1b"}) {
    SCOPED_TRACE(keys);
    write_file("cak.bin", record_bytes(build_ca_key_record(CaKeySpec{}, test_key_512_e3())));
    ScriptedTerminal term(keys);
    CaKeyRecord buffer;
    buffer.bytes.fill(0xEE);
    EXPECT_EQ(lookup_ca_key(scripted_operator(), buffer), 2);
    CaKeyRecord untouched;
    untouched.bytes.fill(0xEE);
    EXPECT_EQ(record_bytes(buffer), record_bytes(untouched));
  }
}

TEST_F(CaKeyStore, AppendCreatesOwnerOnlyStoreAndAppendsWholeRecords) {
  ::umask(0022);
  const CaKeyRecord a = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  CaKeySpec spec;
  spec.index = 0x10;
  const CaKeyRecord b = build_ca_key_record(spec, test_key_512_e3());
  ASSERT_EQ(append_ca_key(a), 0);
  struct stat st {};
  ASSERT_EQ(::stat("cak.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(append_ca_key(b), 0);
  EXPECT_EQ(read_file("cak.bin"), record_bytes(a) + record_bytes(b));
}

// Any failure while appending answers 7 and leaves cak.bin as it was:
// no partial record, nothing half-synced.
TEST_F(CaKeyStore, AppendFailureLeavesStoreUnchanged) {
  const CaKeyRecord a = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  CaKeySpec spec;
  spec.index = 0x10;
  const CaKeyRecord b = build_ca_key_record(spec, test_key_512_e3());
  struct Case {
    const char* name;
    FileOp op;
  };
  const Case cases[] = {
      {"open", FileOp::kOpen}, {"write", FileOp::kWrite}, {"sync", FileOp::kSync}, {"close", FileOp::kClose}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("cak.bin", record_bytes(a));
    {
      FileFaults faults;
      faults.fail_nth(c.op, 1);
      EXPECT_EQ(append_ca_key(b), 7);
    }
    EXPECT_EQ(read_file("cak.bin"), record_bytes(a));
  }
  // A store that cannot be opened for writing: its name is a directory.
  std::remove("cak.bin");
  ASSERT_EQ(::mkdir("cak.bin", 0700), 0);
  EXPECT_EQ(append_ca_key(b), 7);
}

// Another instance stored the index after this one's lookup found it free:
// the append sees it under the lock and stores nothing (6). A damaged store
// is not appended to (5).
TEST_F(CaKeyStore, AppendChecksTheIndexAgainUnderTheLock) {
  const CaKeyRecord k92 = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  CaKeySpec spec;
  spec.exponent = 65537;
  const CaKeyRecord other92 = build_ca_key_record(spec, test_key_512_e65537());
  CaKeyRecord cleared92 = k92;
  cleared92.bytes[0] = 0;
  CaKeyRecord unused92 = cleared92;
  unused92.bytes[ca_key::kChecksum] ^= 1;
  struct Case {
    const char* name;
    std::string store;
    int want;
  };
  const Case cases[] = {
      {"index stored meanwhile", record_bytes(k92), 6},
      {"record not in use", record_bytes(unused92), 0},
      {"record whose flag was cleared: its index stays used", record_bytes(cleared92), 6},
      {"store ends inside a record", std::string(476, '\x01'), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("cak.bin", c.store);
    EXPECT_EQ(append_ca_key(other92), c.want);
    const std::string want = c.want == 0 ? c.store + record_bytes(other92) : c.store;
    const std::string after = read_file("cak.bin");
    EXPECT_EQ(after.size(), want.size());
    EXPECT_TRUE(after == want) << "cak.bin is not as expected";
  }
}

// A cak.bin that exists but cannot be read is damaged, never empty: a
// write-only file (the open fails with EACCES, not ENOENT) must not let an
// index it holds be created a second time, and a FIFO must not hang anyone.
TEST_F(CaKeyStore, StoreThatCannotBeReadIsNeverTakenForEmpty) {
  const std::string held = record_bytes(build_ca_key_record(CaKeySpec{}, test_key_512_e3()));
  CaKeySpec spec;
  spec.index = 0x10;
  const CaKeyRecord k10 = build_ca_key_record(spec, test_key_512_e3());
  const std::vector<StoreOperation> operations = {
      {"create the index it holds",
       [] {
         ScriptedTerminal term("92\r512\r1230\r3\r1\rfirst custodian\rY");
         return create_ca_key(scripted_operator());
       },
       5},
      {"lookup",
       [] {
         ScriptedTerminal term("92\r");
         CaKeyRecord r;
         return lookup_ca_key(scripted_operator(), r);
       },
       5},
      {"listing",
       [] {
         ScriptedTerminal term;
         return list_ca_keys(scripted_operator());
       },
       5},
      {"export",
       [] {
         ScriptedTerminal term("keys.txt\r");
         return export_ca_public_keys(scripted_operator());
       },
       5},
      {"listing to a stream",
       [] {
         ScriptedTerminal sink;
         return list_ca_keys_to(sink, nullptr);
       },
       5},
      {"export to a path", [] { return export_ca_public_keys_to("keys.txt"); }, 5},
      {"append", [&k10] { return append_ca_key(k10); }, 7},
  };
  expect_unreadable_store_refused("cak.bin", held, operations, {"keys.txt"});
}

// The search without the dialogue: no key is read and nothing is written.
// The reader takes cak.bin 64 records at a time, so matches and tails sit on
// both sides of that edge. Index 00..45 in file order, e = 3 keys.
TEST_F(CaKeyStore, FindCaKeyWithoutATerminal) {
  std::string store;
  std::string image_of[70];
  for (int i = 0; i < 70; ++i) {
    CaKeySpec spec;
    spec.index = static_cast<std::uint8_t>(i);
    image_of[i] = record_bytes(build_ca_key_record(spec, test_key_512_e3()));
    store += image_of[i];
  }
  CaKeyRecord k92_unused = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  k92_unused.bytes[0] = 0;
  k92_unused.bytes[ca_key::kChecksum] ^= 1;  // not a cleared key: passed over
  const std::string unused70 = [&] {
    std::string bytes;
    for (int i = 0; i < 70; ++i) bytes += record_bytes(k92_unused);
    return bytes;
  }();
  const std::string k92 = record_bytes(build_ca_key_record(CaKeySpec{}, test_key_512_e3()));
  struct Case {
    const char* name;
    Store store;
    std::uint8_t index;
    int rc;
    std::string found;  // for 0 the record expected; empty: zeroed but for the index
  };
  const Case cases[] = {
      {"no store", {false, {}}, 0x92, 4, ""},
      {"the 64th record, last of the first read", {true, store}, 63, 0, image_of[63]},
      {"the 65th record, first of the second read", {true, store}, 64, 0, image_of[64]},
      {"70 keys, none with the index", {true, store}, 0x92, 4, ""},
      {"70 records not in use, then the key", {true, unused70 + k92}, 0x92, 0, k92},
      {"match before a tail past the first read", {true, store + std::string(1000, 'x')}, 69, 0, image_of[69]},
      {"no match before a tail past the first read", {true, store + std::string(1000, 'x')}, 0x92, 5, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("cak.bin");
    if (c.store.present) write_file("cak.bin", c.store.bytes);
    ScriptedTerminal term;
    CaKeyRecord buffer;
    buffer.bytes.fill(0xEE);

    EXPECT_EQ(find_ca_key(c.index, buffer), c.rc);

    if (c.found.empty()) {
      CaKeyRecord want;
      want.bytes[1] = c.index;
      EXPECT_EQ(record_bytes(buffer), record_bytes(want));
    } else if (c.rc == 0) {
      EXPECT_EQ(record_bytes(buffer), c.found);
    }
    EXPECT_EQ(term.output(), "");
    EXPECT_FALSE(term.exhausted());
  }
}

}  // namespace
