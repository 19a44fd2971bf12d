// Creation of a CA key pair with scripted keys: the stored record checked
// byte by byte against the record layout, every refusal of the dialogue,
// a store left exactly as it was by every way out before the append, the
// outcome naming the index and the image appended, and creation from
// plain parameters with nothing asked.
#include "custody/create_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "base/installation.h"
#include "operations/ca_key_operations.h"
#include "crypto/sha256.h"
#include "support/ca_key_fixtures.h"
#include "support/file_faults.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// Every test installs this RID through SetUp, and the same constant goes to expect_stored_ca_key.
// A record is therefore compared against the RID of the installation that made it.
const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

// digest_of is the SHA-256 of bytes read back from cak.bin.
Sha256Digest digest_of(const std::string& bytes) {
  // The length is passed explicitly, so zero bytes inside a record are hashed like any others. The
  // cast is needed because std::string holds char.
  return sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// GoogleTest builds a new fixture object for each TEST_F, so dir_ is constructed before SetUp and
// the RID is installed again before each body runs. The dialogue tests then follow one path: a
// ScriptedTerminal holds the keys, create_ca_key runs with scripted_operator, and the result, the
// screen and cak.bin are compared with what was expected.
class CreateKey : public ::testing::Test {
 protected:
  void SetUp() override { set_installation_rid(kRid); }
  ScratchDir dir_;
};

TEST_F(CreateKey, CreatesAndStoresA512BitKeyWithTwoCustodians) {
  // The expiry is held as two bytes whose hex digits are the digits typed: 1230 becomes month 0x12
  // and year 0x30.
  const ExpectedCaKey c{0x92, 512, 3, 0x12, 0x30, {"first custodian", "second custodian"}};
  // Typed values end with Enter, but the confirmation is a single key with no Enter after it. The
  // lower case y is accepted and shown as Y on the expected screen.
  ScriptedTerminal term("92\r512\r1230\r3\r2\r" + enrolment_keys(c.passphrases) + "y");
  const Outcome got = create_ca_key(scripted_operator());
  ASSERT_EQ(got, 0);
  // The numbers given to enrol_screen are passphrase lengths: "first custodian" has 15 characters
  // and "second custodian" has 16.
  EXPECT_EQ(term.output(), kCreateKeyHeading + kIndexField + "92" + kKeyLengthPrompt + "512" + kExpiryField + "1230" +
                               kExponentPrompt + "3" + kCustodiansPrompt + "2" + enrol_screen(1, 15) +
                               enrol_screen(2, 16) + recap("92", 512, "12/30", 3, 2) +
                               "\n\nWARNING: CA KEY #92 WILL BE CREATED.\nPROCEED (Y/N)? Y" +
                               "\n\nPlease, wait...");
  EXPECT_FALSE(term.exhausted());
  expect_stored_ca_key(read_file("cak.bin"), c, kRid);
  EXPECT_TRUE(got.has_index);
  EXPECT_EQ(got.index, 0x92);
  EXPECT_TRUE(got.has_record);
  // No store existed before, so the whole file is the one new record and its digest must equal the
  // one in the outcome.
  EXPECT_EQ(got.record_sha256, digest_of(read_file("cak.bin")));
  struct stat st {};
  ASSERT_EQ(::stat("cak.bin", &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// 1000 bits: a modulus of 125 bytes, not a multiple of the AES block, after
// an existing record that stays as it was.
TEST_F(CreateKey, AppendsA1000BitKeyWithFiveCustodians) {
  // The default CaKeySpec yields index 0x92, so A7 is free and the lookup lets the dialogue go on.
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  write_ca_store({existing});
  const ExpectedCaKey c{
      0xA7, 1000, 65537,
      0x01, 0x15, {"custodian one", "custodian two", "custodian three", "custodian four", "custodian five"}};
  // The date 0115 has gone by, so one more question follows it. The Y in front of 65537 answers
  // that question and is not part of the exponent.
  ScriptedTerminal term("a7\r1000\r0115\rY65537\r5\r" + enrolment_keys(c.passphrases) + "Y");
  const Outcome got = create_ca_key(scripted_operator());
  ASSERT_EQ(got, 0);
  const std::string store = read_file("cak.bin");
  // Two records of 1024 bytes each: the first half must be the old record unchanged, the second
  // half the new one.
  ASSERT_EQ(store.size(), 2048u);
  EXPECT_EQ(store.substr(0, 1024), record_bytes(existing));
  expect_stored_ca_key(store.substr(1024), c, kRid);
  EXPECT_EQ(got.index, 0xA7);
  // The digest in the outcome covers the appended record alone, not the whole store.
  EXPECT_EQ(got.record_sha256, digest_of(store.substr(1024)));
}

TEST_F(CreateKey, RefusesInvalidValuesAtEveryPrompt) {
  struct Case {
    const char* name;
    std::string keys;
    std::string screen;
  };
  // Each prefix of keys has a matching prefix of screen text. A change to one prompt or its answer
  // must be made in both, or the later cases no longer line up.
  const std::string to_date = "92\r512\r";
  const std::string to_exponent = to_date + "1230\r";
  const std::string to_custodians = to_exponent + "3\r";
  const std::string shown_to_date = kIndexField + "92" + kKeyLengthPrompt + "512";
  const std::string shown_to_exponent = shown_to_date + kExpiryField + "1230";
  const std::string shown_to_custodians = shown_to_exponent + kExponentPrompt + "3";
  // Each script stops inside the dialogue, by Escape or by running out of keys, so all of them end
  // with 2. Lengths are refused outside 512 to 1984 or when not a multiple of 8: 513 fails the
  // second rule, 1992 only the first. In the dates, Enter after the two digits 12 is passed over,
  // so the 99 that follows completes 1299. In the custodians case the x leaves no trace on the
  // screen.
  const Case cases[] = {
      {"key lengths", "92\r504\r511\r513\r1001\r1985\r1992\r0\r\r2048\r1000\x1b",
       kIndexField + "92" + refused(kKeyLengthPrompt, {"504", "511", "513", "1001", "1985", "1992", "0", "", "2048"}) +
           kKeyLengthPrompt + "1000"},
      {"key length takes four digits only", "92\r19840\x1b", kIndexField + "92" + kKeyLengthPrompt + "1984"},
      {"dates", to_date + "0015\r1315\r0000\r1900\r12\r99\r",
       shown_to_date + refused(kExpiryField, {"0015", "1315", "0000", "1900"}) + kExpiryField + "1299" +
           kExponentPrompt},
      {"date 0115, gone by, confirmed", to_date + "0115\rY",
       shown_to_date + kExpiryField + "0115" + kPastDate + "Y" + kExponentPrompt},
      {"date 1200, gone by, declined", to_date + "1200\rN1299\r",
       shown_to_date + kExpiryField + "1200" + kPastDate + "N" + kExpiryField + "1299" + kExponentPrompt},
      {"date gone by, input ends at the question", to_date + "1200\r",
       shown_to_date + kExpiryField + "1200" + kPastDate + kExpiryField},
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
    EXPECT_EQ(create_ca_key(scripted_operator()), 2);
    EXPECT_EQ(term.output(), kCreateKeyHeading + c.screen);
    EXPECT_FALSE(file_present("cak.bin"));
  }
}

// Escape at any prompt and "N" at the confirmation leave cak.bin byte for
// byte as it was; the outcome names the index once it was typed.
TEST_F(CreateKey, EveryWayOutBeforeTheAppendLeavesTheStore) {
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  struct Case {
    const char* name;
    std::string keys;
    int rc;
    int index;  // -1: none named
  };
  // The stored key has index 0x92, so the scripts use 93 except the one meant to meet the key in
  // use. Exponent 2 passes its prompt and the confirmation, so -1024 is returned only after Y, and
  // even then nothing may be appended. The first case stops after one digit, before there is an
  // index to name.
  const Case cases[] = {
      {"index", "9\x1b", 2, -1},
      {"key length", "93\r51\x1b", 2, 0x93},
      {"date", "93\r512\r12\x1b", 2, 0x93},
      {"exponent", "93\r512\r1230\r\x1b", 2, 0x93},
      {"custodians", "93\r512\r1230\r3\r\x1b", 2, 0x93},
      {"custodian #1", "93\r512\r1230\r3\r2\rfirst cus\x1b", 2, 0x93},
      {"custodian #1 confirming", "93\r512\r1230\r3\r2\rfirst custodian\r\x1b", 2, 0x93},
      {"custodian #2", "93\r512\r1230\r3\r2\rfirst custodian\rfirst custodian\r\x1b", 2, 0x93},
      {"no at the confirmation",
       "93\r512\r1230\r3\r2\r" + enrolment_keys({"first custodian", "second custodian"}) + "n", 2, 0x93},
      {"exponent 2", "93\r512\r1230\r2\r1\r" + enrolment_keys({"first custodian"}) + "Y", -1024, 0x93},
      {"index in use", "92\r", 6, 0x92},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is written again for each case, so a case that altered it could not affect the
    // next one.
    write_ca_store({existing});
    ScriptedTerminal term(c.keys);
    const Outcome got = create_ca_key(scripted_operator());
    EXPECT_EQ(got, c.rc);
    EXPECT_EQ(got.has_index, c.index >= 0);
    if (c.index >= 0) {
      EXPECT_EQ(got.index, c.index);
    }
    EXPECT_FALSE(got.has_record);
    // Together with the next check this ties the exit to the last scripted key: none is left
    // unread, and the dialogue does not ask for more.
    EXPECT_EQ(term.keys_left(), 0u);
    EXPECT_FALSE(term.exhausted());
    EXPECT_EQ(read_file("cak.bin"), record_bytes(existing));
  }
}

TEST_F(CreateKey, IndexInUseIsRefusedBeforeAnyParameter) {
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())});
  // The keys hold a length as well, yet the expected screen stops after the index. A lookup moved
  // behind the length prompt would fail here.
  ScriptedTerminal term("92\r512\r");
  EXPECT_EQ(create_ca_key(scripted_operator()), 6);
  EXPECT_EQ(term.output(), kCreateKeyHeading + kIndexField + "92");
}

TEST_F(CreateKey, LookupFailuresArePassedOn) {
  CaKeyRecord damaged = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  // One flipped bit is enough to make the stored record fail its check, which gives 8 in the
  // second case below.
  damaged.bytes[20] ^= 1;
  struct Case {
    const char* name;
    std::string store;
    int rc;
  };
  // Ten bytes are less than one 1024-byte record, which gives 5 and not the 8 of a complete but
  // damaged record. Both stores must come out unchanged.
  const Case cases[] = {
      {"store ends inside a record", std::string(10, '\0'), 5},
      {"checksum wrong", record_bytes(damaged), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file("cak.bin", c.store);
    ScriptedTerminal term("92\r512\r");
    EXPECT_EQ(create_ca_key(scripted_operator()), c.rc);
    EXPECT_EQ(read_file("cak.bin"), c.store);
  }
}

TEST_F(CreateKey, StoreThatCannotBeWrittenGivesSevenAndStaysAsItWas) {
  const CaKeyRecord existing = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  write_ca_store({existing});
  FileFaults faults;
  // The fault is set after the existing record has been written, so it is create_ca_key that meets
  // it. The script runs through to Y, which means the failure comes at the storing step.
  faults.fail_every(FileOp::kSync);
  ScriptedTerminal term("93\r512\r1230\r3\r1\r" + enrolment_keys({"first custodian"}) + "Y");
  EXPECT_EQ(create_ca_key(scripted_operator()), 7);
  EXPECT_EQ(read_file("cak.bin"), record_bytes(existing));
}

// Only Y creates the key: when the keys run out at the question, the
// answer is Escape, and no key may be generated or stored.
TEST_F(CreateKey, EndOfInputAtTheQuestionCreatesNothing) {
  ScriptedTerminal term("92\r512\r1230\r3\r1\r" + enrolment_keys({"first custodian"}));
  EXPECT_EQ(create_ca_key(scripted_operator()), ResultCode::kCancelled);
  EXPECT_TRUE(term.input_ended());
  EXPECT_FALSE(file_present("cak.bin"));
}

// Creation from parameters gathered elsewhere: nothing is asked or shown,
// the record is the one the dialogue would store, and the custody key is
// wiped; parameters outside their ranges make nothing.
TEST_F(CreateKey, CreatesFromParametersWithNothingAsked) {
  const std::vector<std::string> passphrases = {"first custodian", "second custodian"};
  CaKeyParameters parameters;
  parameters.index = 0x94;
  parameters.bits = 512;
  parameters.expiry_month = 0x07;
  parameters.expiry_year = 0x29;
  parameters.exponent = 65537;
  parameters.custodians = 2;
  for (std::size_t k = 0; k < passphrases.size(); ++k) {
    const auto check = check_value_of(passphrases[k]);
    // Check values are packed four bytes per custodian in custodian order: the first fills bytes 0
    // to 3, the second bytes 4 to 7.
    std::copy(check.begin(), check.end(), parameters.check_values.begin() + static_cast<std::ptrdiff_t>(4 * k));
  }
  const auto custody_bytes = custody_key_of(passphrases);

  ScriptedTerminal term;
  CustodyKey custody_key;
  std::copy(custody_bytes.begin(), custody_bytes.end(), custody_key.bytes.begin());
  CaKeyMaker maker(scripted_key_questions());
  // The maker is prepared for the index before the pair is made, and the test stops here if that
  // fails.
  ASSERT_EQ(maker.prepare(parameters.index), 0);
  const Outcome got = create_ca_key_pair(parameters, custody_key, maker);
  ASSERT_EQ(got, 0);
  EXPECT_EQ(term.output(), "");
  EXPECT_EQ(custody_key.bytes, CustodyKey{}.bytes);
  const std::string store = read_file("cak.bin");
  expect_stored_ca_key(store, {0x94, 512, 65537, 0x07, 0x29, passphrases}, kRid);
  EXPECT_EQ(got.index, 0x94);
  EXPECT_EQ(got.record_sha256, digest_of(store));

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(CaKeyParameters&);
  };
  const Case cases[] = {
      {"511 bits", [](CaKeyParameters& p) { p.bits = 511; }},
      {"1992 bits", [](CaKeyParameters& p) { p.bits = 1992; }},
      {"month 13", [](CaKeyParameters& p) { p.expiry_month = 0x13; }},
      {"month 00", [](CaKeyParameters& p) { p.expiry_month = 0x00; }},
      {"exponent 4", [](CaKeyParameters& p) { p.exponent = 4; }},
      {"no custodian", [](CaKeyParameters& p) { p.custodians = 0; }},
      {"six custodians", [](CaKeyParameters& p) { p.custodians = 6; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a copy of the valid parameters and changes one range, so the refusal
    // can be traced to that field alone. Index 0x95 is not in the store, which rules out a refusal
    // for an index in use.
    CaKeyParameters wrong = parameters;
    wrong.index = 0x95;
    c.change(wrong);
    // The previous call wiped the key. Without filling it again, the check that a refusal wipes it
    // would pass whatever the code did.
    std::copy(custody_bytes.begin(), custody_bytes.end(), custody_key.bytes.begin());
    const Outcome refused = create_ca_key_pair(wrong, custody_key, maker);
    EXPECT_EQ(refused, ResultCode::kCaKeyInvalid);
    EXPECT_EQ(refused.index, 0x95);
    EXPECT_EQ(custody_key.bytes, CustodyKey{}.bytes);
    EXPECT_EQ(read_file("cak.bin"), store);
    EXPECT_EQ(term.output(), "");
  }
}

}  // namespace
