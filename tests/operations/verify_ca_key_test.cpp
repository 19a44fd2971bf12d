// Key integrity verification over cak.bin fixtures: which damage is caught
// before the custodians are asked and which after, a store that is only
// read, and the outcome that names the index once it was typed.
#include "custody/verify_key.h"

#include <gtest/gtest.h>

#include "base/installation.h"
#include "operations/ca_key_operations.h"
#include "support/ca_key_fixtures.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// Runs verify_ca_key on a cak.bin that the tests write, with the operator's keys scripted and the
// screen text compared. The fixture builds one key held by two custodians and a second key under
// another index; the tests store them, flip single bytes and check the result code, the screens
// and the outcome. Damage that shows without passphrases ends the run right after the index, the
// rest only once the custodians have answered. The last test needs no store and hands a record
// over directly.
const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

const std::string kHeading = kVerifyKeyHeading + kIndexField;

class VerifyKey : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(kRid);
    spec_.passphrases = {"first custodian", "second custodian"};
    key_ = build_ca_key_record(spec_, test_key_512_e3());
    // A different key under index 10, stored ahead of key_ in several tests so that the lookup has
    // to pass a record that does not match.
    CaKeySpec other;
    other.index = 0x10;
    other_ = build_ca_key_record(other, test_key_512_e65537());
  }
  ScratchDir dir_;
  CaKeySpec spec_;
  CaKeyRecord key_, other_;
};

TEST_F(VerifyKey, IntactKeyWithTheRightPassphrases) {
  write_ca_store({other_, key_});
  const std::string before = read_file("cak.bin");
  // The first answer is the other custodian's passphrase: it is refused and custodian #1 is asked
  // again. The screens expected below take the typed length, 16 for "second custodian" and 15 for
  // "first custodian".
  ScriptedTerminal term("92\rsecond custodian\rfirst custodian\rsecond custodian\r");
  EXPECT_EQ(verify_ca_key(scripted_operator()), 0);
  EXPECT_EQ(term.output(), kHeading + "92" + custodian_screen(1, 16) + kNotRecognized + custodian_screen(1, 15) +
                               kAccepted + custodian_screen(2, 16) + kAccepted);
  EXPECT_FALSE(term.exhausted());
  EXPECT_EQ(read_file("cak.bin"), before);
}

TEST_F(VerifyKey, Results) {
  const std::string both = passphrase_keys(spec_.passphrases);
  struct Change {
    const char* name;
    std::size_t offset;  // 0 with flip 0: no change
    // XORed into the byte at offset, so 0 leaves it alone. For six custodians the byte 0x02 is
    // flipped by 0x02 ^ 0x06 = 0x04 and becomes 0x06.
    std::uint8_t flip;
    std::string keys;
    int rc;
    bool custodians_asked;
  };
  // Rows whose keys stop at "92\r" must fail before any passphrase is read. Damage to the private
  // area, expiry year, unused area or seal gives 8 only after both passphrases.
  const Change changes[] = {
      {"intact", 0, 0, "92\r" + both, 0, true},
      {"modulus", 9 + 30, 0x01, "92\r", 8, false},
      {"exponent", 4, 0x02, "92\r", 8, false},
      {"stored checksum", 257 + 19, 0x80, "92\r", 8, false},
      {"private area", 277 + 200, 0x01, "92\r" + both, 8, true},
      {"expiry year", 534, 0x01, "92\r" + both, 8, true},
      // 513 bits is no key length: the lookup answers 8 before any custodian.
      {"key length bits above the modulus", 2, 0x01, "92\r", 8, false},
      {"unused area", 700, 0x01, "92\r" + both, 8, true},
      {"seal", 1004 + 5, 0x01, "92\r" + both, 8, true},
      {"six custodians", 8, 0x02 ^ 0x06, "92\r", 8, false},
      {"unknown index", 0, 0, "93\r", 4, false},
      {"escape at the index", 0, 0, "9\x1b", 2, false},
      {"escape at custodian #2", 0, 0, "92\rfirst custodian\rsecond\x1b", 2, true},
      {"altered check value: only Escape ends it", 535 + 4, 0x01, "92\rfirst custodian\rsecond custodian\r\x1b", 2,
       true},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    CaKeyRecord record = key_;
    record.bytes[c.offset] ^= c.flip;
    write_ca_store({other_, record});
    // Taken after the damage, so the comparison at the end also shows that a bad record is not
    // rewritten.
    const std::string before = read_file("cak.bin");
    ScriptedTerminal term(c.keys);
    EXPECT_EQ(verify_ca_key(scripted_operator()), c.rc);
    EXPECT_EQ(term.keys_left(), 0u);
    EXPECT_FALSE(term.exhausted());
    EXPECT_EQ(term.output().find("Custodian #1") != std::string::npos, c.custodians_asked);
    EXPECT_EQ(read_file("cak.bin"), before);
  }
}

TEST_F(VerifyKey, StoreProblems) {
  struct Case {
    const char* name;
    bool present;
    std::string store;
    int rc;
  };
  // A missing store answers 4, as an unknown index does. The second store is a whole record of
  // 1024 bytes and 1000 more, which is no multiple of the record size, and answers 5.
  const Case cases[] = {
      {"no store", false, "", 4},
      {"ends inside a record", true, record_bytes(other_) + std::string(1000, '\0'), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("cak.bin");
    if (c.present) write_file("cak.bin", c.store);
    ScriptedTerminal term("92\r");
    EXPECT_EQ(verify_ca_key(scripted_operator()), c.rc);
    EXPECT_EQ(term.output(), kHeading + "92");
  }
}

TEST_F(VerifyKey, OutcomeNamesTheIndexOnceTyped) {
  const std::string both = passphrase_keys(spec_.passphrases);
  CaKeyRecord bad_checksum = key_;
  // Alters the modulus and leaves the stored checksum, so the two no longer agree.
  bad_checksum.bytes[9 + 30] ^= 0x01;
  CaKeyRecord bad_seal = key_;
  bad_seal.bytes[1004] ^= 0x01;
  struct Case {
    const char* name;
    std::string store;
    std::string keys;
    int rc;
    int index;  // -1: none named
  };
  // An unknown index is still named, as 93 was typed in full. A store that ends inside a record
  // names none, although 92 was typed.
  const Case cases[] = {
      {"intact", record_bytes(other_) + record_bytes(key_), "92\r" + both, 0, 0x92},
      {"checksum wrong", record_bytes(bad_checksum), "92\r", 8, 0x92},
      {"seal wrong", record_bytes(bad_seal), "92\r" + both, 8, 0x92},
      {"unknown index", record_bytes(key_), "93\r", 4, 0x93},
      {"Escape at custodian #2", record_bytes(key_), "92\rfirst custodian\r\x1b", 2, 0x92},
      {"Escape at the index", record_bytes(key_), "9\x1b", 2, -1},
      {"store ends inside a record", record_bytes(other_) + std::string(1000, '\0'), "92\r", 5, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("cak.bin", c.store);
    ScriptedTerminal term(c.keys);
    const Outcome got = verify_ca_key(scripted_operator());
    EXPECT_EQ(got, c.rc);
    EXPECT_EQ(got.has_index, c.index >= 0);
    if (c.index >= 0) {
      EXPECT_EQ(got.index, c.index);
    }
    EXPECT_FALSE(got.has_record);
  }
}

// The verification of a record in hand asks the custodians and nothing
// else, and leaves no clear private exponent in the record.
TEST_F(VerifyKey, RecordInHandAsksOnlyTheCustodians) {
  CaKeyRecord record = key_;
  ScriptedTerminal term(passphrase_keys(spec_.passphrases));
  const Outcome got = verify_ca_key_record(scripted_key_questions(), record);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(got.index, 0x92);
  EXPECT_EQ(term.output(), custodian_screen(1, 15) + kAccepted + custodian_screen(2, 16) + kAccepted);
  // Bytes 277 to 532, the 256 of the private area, must be zero in the caller's own record
  // afterwards.
  EXPECT_EQ(std::string(record.bytes.begin() + 277, record.bytes.begin() + 533), std::string(256, '\0'));
}

}  // namespace
