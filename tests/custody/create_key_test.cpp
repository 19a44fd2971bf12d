// Creation of a CA key pair with scripted keys: the stored record checked
// byte by byte against the record layout, every refusal of the dialogue,
// and a store left exactly as it was by every way out before the append.
#include "custody/create_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "base/installation.h"
#include "support/result_compare.h"
#include "support/ca_key_fixtures.h"
#include "support/file_faults.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// Used twice: SetUp installs it before each test, and expect_stored_ca_key gets the same value, so
// a stored record is checked against the identifier the dialogue ran under.
const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

// GoogleTest builds a new fixture object for each test, so dir_ is new each time too. The tests
// name cak.bin by a relative path, and several count on it being absent at the start.
class CreateKey : public ::testing::Test {
 protected:
  void SetUp() override { set_installation_rid(kRid); }
  ScratchDir dir_;
};

TEST_F(CreateKey, CreatesAndStoresA512BitKeyWithTwoCustodians) {
  // The expiry is held as typed, two decimal digits to a byte: 1230 becomes 0x12 for the month and
  // 0x30 for the year.
  const ExpectedCaKey c{0x92, 512, 3, 0x12, 0x30, {"first custodian", "second custodian"}};
  // The closing y has no Return after it, because the confirmation takes a single key, and the
  // screen shows it as a capital Y. The 15 and 16 given to custodian_screen are the lengths of the
  // two passphrases.
  ScriptedTerminal term("92\r512\r1230\r3\r2\rfirst custodian\rsecond custodian\ry");
  ASSERT_EQ(create_ca_key(), 0);
  EXPECT_EQ(term.output(), kCreateKeyHeading + kIndexField + "92" + kKeyLengthPrompt + "512" + kExpiryField + "1230" +
                               kExponentPrompt + "3" + kCustodiansPrompt + "2" + custodian_screen(1, 15) +
                               custodian_screen(2, 16) + "\n\nWARNING: CA KEY #92 WILL BE CREATED.\nPROCEED (Y/N)? Y" +
                               "\n\nPlease, wait...");
  EXPECT_FALSE(term.exhausted());
  expect_stored_ca_key(read_file("cak.bin"), c, kRid);
  struct stat st {};
  ASSERT_EQ(::stat("cak.bin", &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// 1000 bits: a modulus of 125 bytes, not a multiple of the AES block, after
// an existing record that stays as it was.
TEST_F(CreateKey, AppendsA1000BitKeyWithFiveCustodians) {
  // A default CaKeySpec has index 92, as the index-in-use tests show, so A7 below does not collide
  // with it.
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  write_ca_store({existing});
  const ExpectedCaKey c{
      0xA7, 1000, 65537,
      0x01, 0x15, {"custodian one", "custodian two", "custodian three", "custodian four", "custodian five"}};
  ScriptedTerminal term("a7\r1000\r0115\r65537\r5\r" + passphrase_keys(c.passphrases) + "Y");
  ASSERT_EQ(create_ca_key(), 0);
  const std::string store = read_file("cak.bin");
  // Records are 1024 bytes each: the first half must be the old record untouched, the second the
  // new one.
  ASSERT_EQ(store.size(), 2048u);
  EXPECT_EQ(store.substr(0, 1024), record_bytes(existing));
  expect_stored_ca_key(store.substr(1024), c, kRid);
}

// Each case ends in 2, either by Escape (\x1b) or because the script runs out at the next prompt,
// which counts as Escape.
TEST_F(CreateKey, RefusesInvalidValuesAtEveryPrompt) {
  struct Case {
    const char* name;
    std::string keys;
    std::string screen;
  };
  // Each key prefix has a matching shown_ string, so a case spells out only the prompt it tests.
  const std::string to_date = "92\r512\r";
  const std::string to_exponent = to_date + "1230\r";
  const std::string to_custodians = to_exponent + "3\r";
  const std::string shown_to_date = kIndexField + "92" + kKeyLengthPrompt + "512";
  const std::string shown_to_exponent = shown_to_date + kExpiryField + "1230";
  const std::string shown_to_custodians = shown_to_exponent + kExponentPrompt + "3";
  // 504 and 1992 are multiples of 8 just outside 512 and 1984, while 511, 513, 1001 and 1985 are
  // not multiples of 8. Some keys are ignored without a refusal: the fifth digit of 19840, the
  // Return after only two date digits (12, Return, 99 shows 1299), and the x before 5.
  const Case cases[] = {
      {"key lengths", "92\r504\r511\r513\r1001\r1985\r1992\r0\r\r2048\r1000\x1b",
       kIndexField + "92" + refused(kKeyLengthPrompt, {"504", "511", "513", "1001", "1985", "1992", "0", "", "2048"}) +
           kKeyLengthPrompt + "1000"},
      {"key length takes four digits only", "92\r19840\x1b", kIndexField + "92" + kKeyLengthPrompt + "1984"},
      {"dates", to_date + "0015\r1315\r0000\r1900\r12\r99\r",
       shown_to_date + refused(kExpiryField, {"0015", "1315", "0000", "1900"}) + kExpiryField + "1299" +
           kExponentPrompt},
      {"date 0115", to_date + "0115\r", shown_to_date + kExpiryField + "0115" + kExponentPrompt},
      {"date 1200", to_date + "1200\r", shown_to_date + kExpiryField + "1200" + kExponentPrompt},
      {"exponents", to_exponent + "0\r1\r4\r6\r65536\r\r3\r",
       shown_to_exponent + refused(kExponentPrompt, {"0", "1", "4", "6", "65536", ""}) + kExponentPrompt + "3" +
           kCustodiansPrompt},
      {"custodians", to_custodians + "0\r6\r9\r\rx5\r",
       shown_to_custodians + refused(kCustodiansPrompt, {"0", "6", "9", ""}) + kCustodiansPrompt + "5" + "\n" +
           custodian_prompt(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal term(c.keys);
    EXPECT_EQ(create_ca_key(), 2);
    EXPECT_EQ(term.output(), kCreateKeyHeading + c.screen);
    // The cases share one directory, so a file left by an earlier case would show up here as well.
    EXPECT_FALSE(file_present("cak.bin"));
  }
}

// Escape at any prompt and "N" at the confirmation leave cak.bin byte for
// byte as it was.
TEST_F(CreateKey, EveryWayOutBeforeTheAppendLeavesTheStore) {
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  struct Case {
    const char* name;
    std::string keys;
    int rc;
  };
  // Cases meant to get past the lookup use index 93, since 92 is taken. Exponent 2 is not refused
  // at its prompt: the dialogue runs through to Y, and only then comes -1024, with the store still
  // unchanged.
  const Case cases[] = {
      {"index", "9\x1b", 2},
      {"key length", "93\r51\x1b", 2},
      {"date", "93\r512\r12\x1b", 2},
      {"exponent", "93\r512\r1230\r\x1b", 2},
      {"custodians", "93\r512\r1230\r3\r\x1b", 2},
      {"custodian #1", "93\r512\r1230\r3\r2\rfirst cus\x1b", 2},
      {"custodian #2", "93\r512\r1230\r3\r2\rfirst custodian\r\x1b", 2},
      {"no at the confirmation", "93\r512\r1230\r3\r2\rfirst custodian\rsecond custodian\rn", 2},
      {"exponent 2", "93\r512\r1230\r2\r1\rfirst custodian\rY", -1024},
      {"index in use", "92\r", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, so that no case depends on what the one before it left.
    write_ca_store({existing});
    ScriptedTerminal term(c.keys);
    EXPECT_EQ(create_ca_key(), c.rc);
    // Together with the next check this pins the exact point of return: the whole script was read
    // and nothing beyond it was asked for.
    EXPECT_EQ(term.keys_left(), 0u);
    EXPECT_FALSE(term.exhausted());
    EXPECT_EQ(read_file("cak.bin"), record_bytes(existing));
  }
}

TEST_F(CreateKey, IndexInUseIsRefusedBeforeAnyParameter) {
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())});
  // The keys for 512 are there to be left unread; the expected screen stops after the index,
  // before the key length prompt.
  ScriptedTerminal term("92\r512\r");
  EXPECT_EQ(create_ca_key(), 6);
  EXPECT_EQ(term.output(), kCreateKeyHeading + kIndexField + "92");
}

TEST_F(CreateKey, LookupFailuresArePassedOn) {
  CaKeyRecord damaged = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  // Byte 20 lies inside the modulus, which starts at offset 9, so one flipped bit there spoils the
  // checksum.
  damaged.bytes[20] ^= 1;
  struct Case {
    const char* name;
    std::string store;
    int rc;
  };
  // Ten bytes are far short of a 1024-byte record, so the lookup answers 5; the damaged record has
  // full length and gives 8.
  const Case cases[] = {
      {"store ends inside a record", std::string(10, '\0'), 5},
      {"checksum wrong", record_bytes(damaged), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("cak.bin", c.store);
    ScriptedTerminal term("92\r512\r");
    EXPECT_EQ(create_ca_key(), c.rc);
    // A store that fails the lookup is neither repaired nor cut short.
    EXPECT_EQ(read_file("cak.bin"), c.store);
  }
}

TEST_F(CreateKey, StoreThatCannotBeWrittenGivesSevenAndStaysAsItWas) {
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  write_ca_store({existing});
  // Set up after write_ca_store, so the faults cannot disturb the preparation of the store. Only
  // syncing fails, and the old bytes must still be there unaltered, with no part of a new record
  // behind them.
  FileFaults faults;
  faults.fail_every(FileOp::kSync);
  ScriptedTerminal term("93\r512\r1230\r3\r1\rfirst custodian\rY");
  EXPECT_EQ(create_ca_key(), 7);
  EXPECT_EQ(read_file("cak.bin"), record_bytes(existing));
}

// Only Y creates the key: when the keys run out at the question, the
// answer is Escape, and no key may be generated or stored.
TEST_F(CreateKey, EndOfInputAtTheQuestionCreatesNothing) {
  ScriptedTerminal term("92\r512\r1230\r3\r1\rfirst custodian\r");
  EXPECT_EQ(create_ca_key(), ResultCode::kCancelled);
  // Shows that the cancellation came from the input running out, as the script holds no Escape.
  EXPECT_TRUE(term.input_ended());
  EXPECT_FALSE(file_present("cak.bin"));
}

}  // namespace
