// The custodians at the console: passphrases typed, refused, recognized or
// not, and the custody key and check values they form.
#include "operations/custody_dialogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/hex.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

// The message starts with a newline and ends without one, because the prompt that follows brings
// its own.
const std::string kTooShort = "\n>>>> Invalid passphrase - minimum 8 characters!";

// screen_line renders the last line of console output as a terminal shows
// it: backspace moves left, other characters overwrite.
std::string screen_line(const std::string& out) {
  std::string line;
  std::size_t col = 0;
  // When there is no newline, rfind returns npos, and adding 1 wraps to 0, so the whole text is
  // taken as the last line.
  for (char c : out.substr(out.rfind('\n') + 1)) {
    if (c == '\b') {
      // A backspace at the left edge stays there; without the test the unsigned column would wrap
      // to a huge value. Moving left erases nothing: "ab", a backspace and "c" give "ac", while
      // "ab" and a lone backspace still give "ab".
      if (col > 0) --col;
      continue;
    }
    if (c == '\r') {
      col = 0;
      continue;
    }
    if (col >= line.size()) line.resize(col + 1, ' ');
    line[col++] = c;
  }
  return line;
}

// The constant is compared with a literal written out here, so changing any of its 16 bytes fails
// this test directly.
TEST(Custody, IvIsTheBuildConstant) { EXPECT_EQ(hex_of(kCustodyIv.data(), 16), "F740E6A9A67DD24E1DB3F82094D9C3F7"); }

TEST(Custody, ReadPassphrase) {
  struct Case {
    const char* name;
    std::string keys;
    int k;
    int rc;
    std::string digest;  // hex, when rc is 0
    std::string screen;
  };
  // The repeated digest for abcdefgh shows that a refused entry or an erased character leaves
  // nothing behind. Seven and eight characters mark the lower limit. The case with no 33rd
  // character types 36: the first 32 are kept and WXYZ adds neither a star nor anything to the
  // digest. An accepted entry ends in the same row of stars whatever its length, so the screen
  // does not keep the length.
  const Case cases[] = {
      {"eight characters", "abcdefgh\r", 1, 0, "425AF12A0743502B322E93A015BCF868E324D56A", custodian_screen(1, 8)},
      {"seven refused, then eight", "abcdefg\rabcdefgh\r", 3, 0, "425AF12A0743502B322E93A015BCF868E324D56A",
       "\n" + custodian_prompt(3) + secret_typed(7) + kTooShort + custodian_prompt(3) + secret_typed(8) + kStars},
      {"empty refused", "\rabcdefgh\r", 2, 0, "425AF12A0743502B322E93A015BCF868E324D56A",
       "\n" + custodian_prompt(2) + secret_typed(0) + kTooShort + custodian_prompt(2) + secret_typed(8) + kStars},
      {"case matters", "Password\r", 1, 0, "8B62F7B85D0D68F3077FBD5DD6250118899CF79A", custodian_screen(1, 8)},
      {"lower case", "password\r", 1, 0, "5B471832015FA1C0345C6DCA049587F81D97175B", custodian_screen(1, 8)},
      {"no 33rd character", "0123456789abcdefghijklmnopqrstuvWXYZ\r", 5, 0, "1DE0F64996BC7CE4DC28C0593BE0335D7444E835",
       custodian_screen(5, 32)},
      {"backspace edits", "abcdefghX\b\r", 1, 0, "425AF12A0743502B322E93A015BCF868E324D56A",
       "\n" + custodian_prompt(1) + std::string(9, '*') + "\b \b" + erased(8) + kStars},
      {"escape", "abc\x1b", 4, 2, "", "\n" + custodian_prompt(4) + secret_typed(3)},
      {"escape after a refusal", "abc\r\x1b", 1, 2, "",
       "\n" + custodian_prompt(1) + secret_typed(3) + kTooShort + custodian_prompt(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal term(c.keys);
    std::uint8_t digest[20] = {};
    EXPECT_EQ(read_passphrase(scripted_operator(), c.k, digest), c.rc);
    if (c.rc == 0) {
      // The digest is compared only on success; after Escape the test makes no demand on the
      // buffer.
      EXPECT_EQ(hex_of(digest, 20), c.digest);
    }
    EXPECT_EQ(term.output(), c.screen);
    EXPECT_EQ(term.keys_left(), 0u);
    EXPECT_FALSE(term.exhausted());
  }
}

TEST(Custody, EnrolmentStoresPositionalCheckValuesAndXorsTheKey) {
  CaKeyRecord record;
  record.bytes[1] = 0x92;
  // Byte 8 of the record is the number of custodians, and collect_custodians takes from it how
  // many to ask.
  record.bytes[8] = 2;
  const CaKeyRecord before = record;
  ScriptedTerminal term(enrolment_keys({"first custodian", "second custodian"}));
  CustodyKey key;
  // The key starts full of 0xEE to show that the result does not depend on what the caller left in
  // it. XORing onto the old content would give a different value.
  std::memset(key.data(), 0xEE, key.size());
  ASSERT_EQ(collect_custodians(scripted_operator(), record, CustodyMode::kEnrol, key), 0);
  // The passphrases are combined by XOR. The first one alone gives a key starting with 7A, as the
  // one-custodian test shows, and the second contributes B8: 7A ^ B8 = C2.
  EXPECT_EQ(hex_of(key.data(), 16), "C2F3B98495BA071EE8D75035E26739AB");
  // Bytes 535 to 554 hold five slots of four bytes. Custodian 1 fills 535 to 538, custodian 2
  // fills 539 to 542, and the unused slots stay zero.
  EXPECT_EQ(hex_of(&record.bytes[535], 20),
            "772CE29B"
            "62B01722"
            "00000000"
            "00000000"
            "00000000");
  // Clearing the 20 check value bytes in a copy and comparing the rest with the earlier record
  // shows that enrolment wrote nowhere else.
  CaKeyRecord rest = record;
  std::memset(&rest.bytes[535], 0, 20);
  EXPECT_EQ(record_bytes(rest), record_bytes(before));
  EXPECT_EQ(term.output(), enrol_screen(1, 15) + enrol_screen(2, 16));
}

// A confirmation that differs asks both again, and nothing of the pair
// that differed stays in the key or the check value.
TEST(Custody, OneCustodianKeyIsTheDigestHead) {
  CaKeyRecord record;
  record.bytes[8] = 1;
  // The first pair differs only in the case of its last letter, the second pair altogether. Both
  // are thrown away whole: after a mismatch the custodian starts again at the first entry, not at
  // the confirmation.
  ScriptedTerminal term("first custodian\rfirst custodiaN\rsecond custodian\rfirst custodian\r" +
                        enrolment_keys({"first custodian"}));
  CustodyKey key;
  ASSERT_EQ(collect_custodians(scripted_operator(), record, CustodyMode::kEnrol, key), 0);
  EXPECT_EQ(hex_of(key.data(), 16), "7AA31D9428EDA44B24767460ED0E5496");
  EXPECT_EQ(hex_of(&record.bytes[535], 4), "772CE29B");
  EXPECT_EQ(term.keys_left(), 0u);
  EXPECT_EQ(term.output(), "\n" + custodian_prompt(1) + secret_typed(15) + kStars + confirm_prompt(1) +
                               secret_typed(15) + kMismatch + custodian_prompt(1) + secret_typed(16) + kStars +
                               confirm_prompt(1) + secret_typed(15) + kMismatch + custodian_prompt(1) +
                               secret_typed(15) + kStars + confirm_prompt(1) + secret_typed(15) + kStars);
}

// Enrolment refuses a passphrase that an earlier custodian of the same key
// typed (equal digests would cancel out in the custody key) and asks the
// same custodian again.
TEST(Custody, EnrolmentRefusesAPassphraseAlreadyUsed) {
  struct Case {
    const char* name;
    std::vector<std::string> typed;  // every passphrase typed, refused ones included
    std::vector<std::string> kept;   // the custodians' passphrases in the end
  };
  // A refused passphrase is typed once (it is refused before its
  // confirmation); a taken one twice.
  const auto once = [](const std::string& p) { return p + "\r"; };
  // An accepted passphrase needs its confirmation, so it appears twice among the keys.
  const auto twice = [](const std::string& p) { return p + "\r" + p + "\r"; };
  // In the last case custodian 2 is refused for two different reasons in a row, too short and then
  // already used, and is still the one asked. The middle case shows that the comparison covers all
  // earlier custodians, not just the one before.
  const Case cases[] = {
      {"second repeats the first", {twice("first custodian"), once("first custodian"), twice("second custodian")},
       {"first custodian", "second custodian"}},
      {"third repeats the first, then the second",
       {twice("first custodian"), twice("second custodian"), once("first custodian"), once("second custodian"),
        twice("third custodian")},
       {"first custodian", "second custodian", "third custodian"}},
      {"a repeat after a short one",
       {twice("first custodian"), once("short"), once("first custodian"), twice("other custodian")},
       {"first custodian", "other custodian"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaKeyRecord record;
    // The count is that of the passphrases kept, since a refused entry does not use up a
    // custodian.
    record.bytes[8] = static_cast<std::uint8_t>(c.kept.size());
    std::string keys;
    for (const std::string& k : c.typed) keys += k;
    ScriptedTerminal term(keys);
    CustodyKey key;
    ASSERT_EQ(collect_custodians(scripted_operator(), record, CustodyMode::kEnrol, key), 0);
    // If a refused repeat were asked for a confirmation, the later keys would answer the wrong
    // prompts and the script would no longer come out even.
    EXPECT_EQ(term.keys_left(), 0u);
    const auto want_key = custody_key_of(c.kept);
    EXPECT_EQ(hex_of(key.data(), 16), hex_of(want_key.data(), 16));
    std::string want_checks;
    // The loop runs over all five slots, so a check value left by a refused entry in an unused
    // slot would be noticed.
    for (std::size_t k = 0; k < 5; ++k) {
      want_checks += k < c.kept.size() ? hex_of(check_value_of(c.kept[k]).data(), 4) : "00000000";
    }
    EXPECT_EQ(hex_of(&record.bytes[535], 20), want_checks);
  }
}

TEST(Custody, EnrolmentRefusalScreen) {
  CaKeyRecord record;
  record.bytes[8] = 2;
  ScriptedTerminal term("first custodian\rfirst custodian\rfirst custodian\rsecond custodian\rsecond custodian\r");
  CustodyKey key;
  ASSERT_EQ(collect_custodians(scripted_operator(), record, CustodyMode::kEnrol, key), 0);
  // The prompts are spelled out here instead of built by helpers. A new custodian is set off by a
  // blank line, while a repeated question follows on the next line. The refused entry gets no row
  // of stars.
  EXPECT_EQ(term.output(), "\n\n-> Custodian #1 - Enter passphrase : " + secret_typed(15) + kStars +
                               "\n-> Custodian #1 - Confirm passphrase : " + secret_typed(15) + kStars +
                               "\n\n-> Custodian #2 - Enter passphrase : " + secret_typed(15) +
                               "\n>>>> Passphrase already used by another custodian!"
                               "\n-> Custodian #2 - Enter passphrase : " +
                               secret_typed(16) + kStars + "\n-> Custodian #2 - Confirm passphrase : " +
                               secret_typed(16) + kStars);
}

TEST(Custody, EscapeAfterARefusedRepeat) {
  CaKeyRecord record;
  record.bytes[8] = 2;
  ScriptedTerminal term("first custodian\rfirst custodian\rfirst custodian\rsec\x1b");
  CustodyKey key;
  // Custodian 1 was accepted before the Escape, so a partial key could exist at that point.
  // Filling the buffer first shows that the function itself clears it.
  std::memset(key.data(), 0xEE, key.size());
  EXPECT_EQ(collect_custodians(scripted_operator(), record, CustodyMode::kEnrol, key), 2);
  EXPECT_EQ(hex_of(key.data(), 16), std::string(32, '0'));
  EXPECT_EQ(term.keys_left(), 0u);
}

// A record written before the refusal existed, whose two custodians share a
// passphrase, still opens: both are accepted and their digests cancel out.
TEST(Custody, ExistingRecordWithOnePassphraseTwiceStillOpens) {
  CaKeySpec spec;
  spec.passphrases = {"first custodian", "first custodian"};
  CaKeyRecord record = build_ca_key_record(spec, test_key_512_e3());
  // The fixture builder does not apply the refusal made at enrolment, so it can produce a record
  // with the same check value in both slots.
  EXPECT_EQ(hex_of(&record.bytes[535], 8), "772CE29B772CE29B");
  // In kVerify each entry is compared with its own custodian's slot and not with the earlier
  // entries, so the repeat is accepted. No confirmation is asked in this mode, hence one line for
  // each custodian.
  ScriptedTerminal again("first custodian\rfirst custodian\r");
  CustodyKey key;
  std::memset(key.data(), 0xEE, key.size());
  ASSERT_EQ(collect_custodians(scripted_operator(), record, CustodyMode::kVerify, key), 0);
  EXPECT_EQ(hex_of(key.data(), 16), std::string(32, '0'));
  EXPECT_EQ(again.output(), custodian_screen(1, 15) + kAccepted + custodian_screen(2, 15) + kAccepted);
  EXPECT_EQ(unlock_ca_key_record(record, key), 0);
}

// The accepted mark overwrites the middle of the 32 stars: 9 stars, the
// mark, 10 stars on the screen.
TEST(Custody, VerificationScreen) {
  CaKeyRecord record = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  ScriptedTerminal term("first custodian\r");
  CustodyKey key;
  ASSERT_EQ(collect_custodians(scripted_operator(), record, CustodyMode::kVerify, key), 0);
  EXPECT_EQ(hex_of(key.data(), 16), "7AA31D9428EDA44B24767460ED0E5496");
  EXPECT_EQ(term.output(), custodian_screen(1, 15) + kAccepted);
  // The raw output still holds the backspaces, so the visible line is worked out separately. The
  // mark is 13 characters wide with its blanks, and 9 + 13 + 10 gives the 32 columns of the stars.
  EXPECT_EQ(screen_line(term.output()),
            "-> Custodian #1 - Enter passphrase : *********"
            " [ACCEPTED!] "
            "**********");
}

TEST(Custody, CheckValuesArePositional) {
  CaKeySpec spec;
  spec.passphrases = {"first custodian", "second custodian"};
  CaKeyRecord record = build_ca_key_record(spec, test_key_512_e3());
  const CaKeyRecord before = record;
  // Each custodian first types the other's passphrase. It belongs to the record but not to that
  // slot, so it is not recognized and the same custodian is asked again.
  ScriptedTerminal term("second custodian\rfirst custodian\rfirst custodian\rsecond custodian\r");
  CustodyKey key;
  ASSERT_EQ(collect_custodians(scripted_operator(), record, CustodyMode::kVerify, key), 0);
  // This is the same key as in the enrolment test for these two passphrases: the refused entries
  // were not mixed in.
  EXPECT_EQ(hex_of(key.data(), 16), "C2F3B98495BA071EE8D75035E26739AB");
  EXPECT_EQ(term.output(), custodian_screen(1, 16) + kNotRecognized + custodian_screen(1, 15) + kAccepted +
                               custodian_screen(2, 15) + kNotRecognized + custodian_screen(2, 16) + kAccepted);
  EXPECT_EQ(record_bytes(record), record_bytes(before));
}

TEST(Custody, EscapeAtTheSecondCustodianYieldsNoKey) {
  CaKeySpec spec;
  spec.passphrases = {"first custodian", "second custodian"};
  // The same keys stop at different places. In kVerify the Escape falls at custodian 2, after the
  // first was accepted; in kEnrol the second entry is the confirmation of custodian 1. Neither may
  // hand back a key.
  for (CustodyMode mode : {CustodyMode::kEnrol, CustodyMode::kVerify}) {
    CaKeyRecord record = build_ca_key_record(spec, test_key_512_e3());
    ScriptedTerminal term("first custodian\rsecond\x1b");
    CustodyKey key;
    EXPECT_EQ(collect_custodians(scripted_operator(), record, mode, key), 2);
    EXPECT_EQ(hex_of(key.data(), 16), std::string(32, '0'));
    EXPECT_EQ(term.keys_left(), 0u);
  }
}

TEST(Custody, RecordsThatAskNobody) {
  struct Case {
    const char* name;
    std::uint8_t custodians;
    CustodyMode mode;
    int rc;
  };
  // A record has five check value slots, so a count of 6 or more gives 8 in both modes before any
  // prompt. A count of zero succeeds without asking anyone.
  const Case cases[] = {
      {"no custodians, verification", 0, CustodyMode::kVerify, 0},
      {"no custodians, enrolment", 0, CustodyMode::kEnrol, 0},
      {"six custodians", 6, CustodyMode::kVerify, 8},
      {"255 custodians", 255, CustodyMode::kVerify, 8},
      {"six custodians, enrolment", 6, CustodyMode::kEnrol, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaKeyRecord record = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
    record.bytes[8] = c.custodians;
    const CaKeyRecord before = record;
    // A passphrase that would be right for the unchanged record is kept ready, so a prompt shown
    // by mistake would be answered and appear in the output.
    ScriptedTerminal term("first custodian\r");
    CustodyKey key;
    std::memset(key.data(), 0xEE, key.size());
    EXPECT_EQ(collect_custodians(scripted_operator(), record, c.mode, key), c.rc);
    EXPECT_EQ(hex_of(key.data(), 16), std::string(32, '0'));
    EXPECT_EQ(term.output(), "");
    EXPECT_EQ(record_bytes(record), record_bytes(before));
  }
}

TEST(Custody, AlteredCheckValueIsNeverAccepted) {
  CaKeyRecord record = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  // This alters the last byte of the first slot, so 772CE29B becomes 772CE29A. A comparison that
  // stopped after three bytes would still accept the passphrase.
  record.bytes[535 + 3] ^= 1;
  // The correct passphrase is typed twice and refused both times. The question then comes a third
  // time, and it is the Escape that ends the dialogue with 2.
  ScriptedTerminal term("first custodian\rfirst custodian\r\x1b");
  CustodyKey key;
  EXPECT_EQ(collect_custodians(scripted_operator(), record, CustodyMode::kVerify, key), 2);
  EXPECT_EQ(term.output(), custodian_screen(1, 15) + kNotRecognized + custodian_screen(1, 15) + kNotRecognized + "\n" +
                               custodian_prompt(1));
}

}  // namespace
