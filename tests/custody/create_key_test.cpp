// Creation of a CA key pair with scripted keys: the stored record checked
// byte by byte against the record layout, every refusal of the dialogue,
// and a store left exactly as it was by every way out before the append.
#include "custody/create_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "console/file_faults.h"
#include "console/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/scripted_terminal.h"

namespace {

const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

const std::string kHeading =
    "\n\n\n-------------------------------------------------"
    "\nCreate a new Certification Authority key pair"
    "\n-------------------------------------------------\n";
const std::string kIndexField = "\n-> CAPK Index (00-FF) : [  ]\r-> CAPK Index (00-FF) : [";
const std::string kLength = "\n-> Key length, in bits (512 -> 1984) : ";
const std::string kDate = "\n-> Expiration date (MMYY) : [    ]\r-> Expiration date (MMYY) : [";
const std::string kExponent = "\n-> Public Exponent (usually 3 or 65537) : ";
const std::string kCustodians = "\n-> Number of custodians (1 -> 5) : ";
const std::string kInvalid = "\n** invalid value!";

std::string custodian_screen(int k, std::size_t length) {
  return "\n\n-> Custodian #" + std::to_string(k) + " - Enter passphrase : " + std::string(length, '*') +
         std::string(length, '\b') + std::string(length, ' ') + std::string(length, '\b') + std::string(32, '*');
}

class CreateKey : public ::testing::Test {
 protected:
  void SetUp() override { set_installation_rid(kRid); }
  void TearDown() override { set_file_fault_hook(nullptr); }
  ScratchDir dir_;
};

TEST_F(CreateKey, CreatesAndStoresA512BitKeyWithTwoCustodians) {
  const ExpectedCaKey c{0x92, 512, 3, 0x12, 0x30, {"first custodian", "second custodian"}};
  ScriptedTerminal term("92\r512\r1230\r3\r2\rfirst custodian\rsecond custodian\ry");
  ASSERT_EQ(create_ca_key(), 0);
  EXPECT_EQ(term.output(), kHeading + kIndexField + "92" + kLength + "512" + kDate + "1230" + kExponent + "3" +
                               kCustodians + "2" + custodian_screen(1, 15) + custodian_screen(2, 16) +
                               "\n\nWARNING: CA KEY #92 WILL BE CREATED.\nPROCEED (Y/N)? Y" + "\n\nPlease, wait...");
  EXPECT_FALSE(term.exhausted());
  expect_stored_ca_key(read_file("cak.bin"), c, kRid);
  struct stat st {};
  ASSERT_EQ(::stat("cak.bin", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// 1000 bits: a modulus of 125 bytes, not a multiple of the AES block, after
// an existing record that stays as it was.
TEST_F(CreateKey, AppendsA1000BitKeyWithFiveCustodians) {
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  write_ca_store({existing});
  const ExpectedCaKey c{
      0xA7, 1000, 65537,
      0x01, 0x15, {"custodian one", "custodian two", "custodian three", "custodian four", "custodian five"}};
  ScriptedTerminal term("a7\r1000\r0115\r65537\r5\r" + passphrase_keys(c.passphrases) + "Y");
  ASSERT_EQ(create_ca_key(), 0);
  const std::string store = read_file("cak.bin");
  ASSERT_EQ(store.size(), 2048u);
  EXPECT_EQ(store.substr(0, 1024), record_bytes(existing));
  expect_stored_ca_key(store.substr(1024), c, kRid);
}

TEST_F(CreateKey, RefusesInvalidValuesAtEveryPrompt) {
  struct Case {
    const char* name;
    std::string keys;
    std::string screen;
  };
  const std::string to_date = "92\r512\r";
  const std::string to_exponent = to_date + "1230\r";
  const std::string to_custodians = to_exponent + "3\r";
  const std::string shown_to_date = kIndexField + "92" + kLength + "512";
  const std::string shown_to_exponent = shown_to_date + kDate + "1230";
  const std::string shown_to_custodians = shown_to_exponent + kExponent + "3";
  const Case cases[] = {
      {"key lengths", "92\r504\r511\r513\r1001\r1985\r1992\r0\r\r2048\r1000\x1b",
       kIndexField + "92" + kLength + "504" + kInvalid + kLength + "511" + kInvalid + kLength + "513" + kInvalid +
           kLength + "1001" + kInvalid + kLength + "1985" + kInvalid + kLength + "1992" + kInvalid + kLength + "0" +
           kInvalid + kLength + kInvalid + kLength + "2048" + kInvalid + kLength + "1000"},
      {"key length takes four digits only", "92\r19840\x1b", kIndexField + "92" + kLength + "1984"},
      {"dates", to_date + "0015\r1315\r0000\r1900\r12\r99\r",
       shown_to_date + kDate + "0015" + kInvalid + kDate + "1315" + kInvalid + kDate + "0000" + kInvalid + kDate +
           "1900" + kInvalid + kDate + "1299" + kExponent},
      {"date 0115", to_date + "0115\r", shown_to_date + kDate + "0115" + kExponent},
      {"date 1200", to_date + "1200\r", shown_to_date + kDate + "1200" + kExponent},
      {"exponents", to_exponent + "0\r1\r4\r6\r65536\r\r3\r",
       shown_to_exponent + kExponent + "0" + kInvalid + kExponent + "1" + kInvalid + kExponent + "4" + kInvalid +
           kExponent + "6" + kInvalid + kExponent + "65536" + kInvalid + kExponent + kInvalid + kExponent + "3" +
           kCustodians},
      {"custodians", to_custodians + "0\r6\r9\r\rx5\r",
       shown_to_custodians + kCustodians + "0" + kInvalid + kCustodians + "6" + kInvalid + kCustodians + "9" +
           kInvalid + kCustodians + kInvalid + kCustodians + "5" + "\n\n-> Custodian #1 - Enter passphrase : "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal term(c.keys);
    EXPECT_EQ(create_ca_key(), 2);
    EXPECT_EQ(term.output(), kHeading + c.screen);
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
    write_ca_store({existing});
    ScriptedTerminal term(c.keys);
    EXPECT_EQ(create_ca_key(), c.rc);
    EXPECT_EQ(term.keys_left(), 0u);
    EXPECT_FALSE(term.exhausted());
    EXPECT_EQ(read_file("cak.bin"), record_bytes(existing));
  }
}

TEST_F(CreateKey, IndexInUseIsRefusedBeforeAnyParameter) {
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())});
  ScriptedTerminal term("92\r512\r");
  EXPECT_EQ(create_ca_key(), 6);
  EXPECT_EQ(term.output(), kHeading + kIndexField + "92");
}

TEST_F(CreateKey, LookupFailuresArePassedOn) {
  CaKeyRecord damaged = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  damaged.bytes[20] ^= 1;
  struct Case {
    const char* name;
    std::string store;
    int rc;
  };
  const Case cases[] = {
      {"store ends inside a record", std::string(10, '\0'), 5},
      {"checksum wrong", record_bytes(damaged), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("cak.bin", c.store);
    ScriptedTerminal term("92\r512\r");
    EXPECT_EQ(create_ca_key(), c.rc);
    EXPECT_EQ(read_file("cak.bin"), c.store);
  }
}

bool fail_sync(FileOp op) { return op == FileOp::kSync; }

TEST_F(CreateKey, StoreThatCannotBeWrittenGivesSevenAndStaysAsItWas) {
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  write_ca_store({existing});
  set_file_fault_hook(fail_sync);
  ScriptedTerminal term("93\r512\r1230\r3\r1\rfirst custodian\rY");
  EXPECT_EQ(create_ca_key(), 7);
  EXPECT_EQ(read_file("cak.bin"), record_bytes(existing));
}

}  // namespace
