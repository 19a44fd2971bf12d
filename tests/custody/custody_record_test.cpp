// The custody record: its image against the layout written out here as
// bytes, every k of a 3-of-5 record, the edge quorums, every field damaged,
// every stored input of a seal changed, and the requests refused. The
// derivations run at 32 KiB and one pass so the tests stay quick; the full
// cost is a parameter like any other.
#include "custody/custody_record.h"

#include <gtest/gtest.h>
#include <mbedtls/sha1.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/hex.h"

namespace {

// 32 KiB stays above the lower bound, since 7 KiB is refused both when a record is made and when
// one is read. Argon2 itself needs at least 8 KiB per lane.
constexpr Argon2Parameters kQuick{32, 1, 1};

// Custodian m is entry m - 1, and tests with n below five use the first n entries. The labels are
// printable ASCII of at most 24 characters; the last one has exactly 24, so it fills its field.
// The passphrases must stay distinct, because a request with the same one twice is refused.
constexpr CustodianEnrolment kFive[] = {
    {"Chief Risk Officer", "first custodian's words"},
    {"Head of Card Security", "second custodian words"},
    {"Auditor", "third: \x01\xFF bytes as typed"},
    {"Operations lead", "fourth custodian words!"},
    {"Vault keeper #5 (backup)", "fifth custodian words"},
};

// The same object is refilled with the same bytes (0xC0, 0xC1, ...) at each call, so a caller can
// compare against it at any time.
const CustodySecret& test_secret() {
  static CustodySecret secret;
  for (std::size_t i = 0; i < secret.size(); ++i) secret.bytes[i] = static_cast<std::uint8_t>(0xC0 + i);
  return secret;
}

// n must be 0 to 5, because the span runs over the first n entries of kFive. A failure is reported
// with EXPECT, as ASSERT cannot be used in a function that returns a value, so the caller then
// still gets a record and goes on.
CustodyRecord make(int k, int n, std::uint8_t index = 0x92, std::uint32_t generation = 1) {
  CustodyRequest request;
  request.capk_index = index;
  request.generation = generation;
  request.needed = k;
  request.kdf = kQuick;
  request.enrolments = {kFive, static_cast<std::size_t>(n)};
  CustodyRecord record;
  const CustodyResult r = make_custody_record(request, test_secret(), record);
  EXPECT_TRUE(r.ok()) << static_cast<int>(r.status);
  return record;
}

// The numbers are custodian numbers from 1, and each must be 1 to 5 because it picks the
// passphrase from kFive. Tests of numbers outside the record therefore build their answers
// themselves.
CustodyResult open_with(const CustodyRecord& record, std::vector<int> numbers, CustodySecret& secret) {
  std::vector<CustodianAnswer> answers;
  for (int m : numbers) answers.push_back({m, kFive[m - 1].passphrase});
  return open_custody_record(record, answers, secret);
}

// A smaller size presents the same image as cut short.
CustodyCheck check_of(const CustodyRecord& record, std::size_t size = custody::kSize) {
  CustodyHeader header;
  return read_custody_record(record.bytes.data(), size, header);
}

// The seal is the SHA-1 of all bytes before it. Tests that change a byte make it again, since
// otherwise the reader would stop at kSealBroken and the check under test would not be reached.
void reseal(CustodyRecord& record) {
  ASSERT_EQ(mbedtls_sha1_ret(record.bytes.data(), custody::kSeal, &record.bytes[custody::kSeal]), 0);
}

TEST(CustodyRecord, ImageFollowsTheLayout) {
  const CustodyRecord record = make(2, 3, 0xA5, 7);
  const auto& b = record.bytes;
  // in use, index A5, generation 7 (LE), k 2, n 3, Argon2id 1.3, 32 KiB, 1 pass, 1 lane.
  EXPECT_EQ(hex_of(b.data(), 22), "01A50700000002030213200000000100000001000000");
  EXPECT_NE(hex_of(b.data() + 22, 16), std::string(32, '0')) << "a salt";
  // Labels: "Chief Risk Officer", "Head of Card Security", "Auditor", NUL-padded.
  EXPECT_EQ(hex_of(b.data() + 38, 24), "4368696566205269736B204F666669636572000000000000");
  // A slot takes 84 bytes: 24 of label, 12 of nonce, and 48 of share and tag. Custodian m starts
  // at 38 + 84 * (m - 1), so the second is at 122 and the third at 206.
  EXPECT_EQ(hex_of(b.data() + 38 + 84, 24), "48656164206F662043617264205365637572697479000000");
  EXPECT_EQ(hex_of(b.data() + 38 + 168, 24), "41756469746F720000000000000000000000000000000000");
  // Nonces, shares and tags of custodians 1..3 are filled; 4, 5 and the unused bytes are zero.
  for (int m = 0; m < 3; ++m)
    EXPECT_NE(hex_of(b.data() + 38 + 84 * m + 24, 60), std::string(120, '0')) << "custodian " << m + 1;
  EXPECT_NE(hex_of(b.data() + 38 + 24, 12), hex_of(b.data() + 38 + 84 + 24, 12)) << "one nonce each";
  // With three custodians the filled slots end at 38 + 3 * 84 = 290. From there to the seal at
  // 1004 are 714 bytes, or 1428 hex digits, all zero.
  EXPECT_EQ(hex_of(b.data() + 290, 1004 - 290), std::string(2 * (1004 - 290), '0'));
  std::uint8_t seal[20];
  ASSERT_EQ(mbedtls_sha1_ret(b.data(), 1004, seal), 0);
  EXPECT_EQ(hex_of(b.data() + 1004, 20), hex_of(seal, 20));

  CustodyHeader header;
  ASSERT_EQ(read_custody_record(b.data(), b.size(), header), CustodyCheck::kSound);
  EXPECT_EQ(header.capk_index, 0xA5);
  EXPECT_EQ(header.generation, 7u);
  EXPECT_EQ(header.needed, 2);
  EXPECT_EQ(header.custodians, 3);
  EXPECT_EQ(header.kdf.memory_kib, 32u);
  // The labels are indexed from 0, so entry 1 is custodian 2.
  EXPECT_STREQ(header.labels[1].text, "Head of Card Security");
  EXPECT_EQ(0, std::memcmp(header.salt.data(), b.data() + 22, 16));
  // A second record of the same request has its own salt and nonces.
  const CustodyRecord again = make(2, 3, 0xA5, 7);
  // Equal salts here would mean that the salt depends on the request alone.
  EXPECT_NE(hex_of(again.bytes.data() + 22, 16), hex_of(b.data() + 22, 16));
}

TEST(CustodyRecord, EveryQuorumOfThreeOfFiveOpensAndTwoDoNot) {
  const CustodyRecord record = make(3, 5);
  int quorums = 0;
  // Bit m - 1 of the mask stands for custodian m: mask 13 (binary 01101) is custodians 1, 3 and 4.
  for (unsigned mask = 0; mask < 32; ++mask) {
    std::vector<int> numbers;
    for (int m = 1; m <= 5; ++m)
      if (mask & (1u << (m - 1))) numbers.push_back(m);
    if (numbers.empty()) continue;
    SCOPED_TRACE(mask);
    CustodySecret secret;
    const CustodyResult r = open_with(record, numbers, secret);
    // More answers than k are accepted as well, as long as each one is right.
    if (numbers.size() >= 3) {
      ++quorums;
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(secret.bytes, test_secret().bytes);
    } else {
      EXPECT_EQ(r.status, CustodyStatus::kTooFew);
      // Even with right passphrases, too few answers must leave the output as a
      // default-constructed secret, with no partial result in it.
      EXPECT_EQ(secret.bytes, CustodySecret().bytes);
    }
  }
  EXPECT_EQ(quorums, 16);  // ten of three, five of four, one of five
  // Two shares taken out one by one and combined give something else.
  ShamirShare two[2];
  ASSERT_TRUE(open_custodian_share(record, 2, kFive[1].passphrase, two[0]).ok());
  ASSERT_TRUE(open_custodian_share(record, 4, kFive[3].passphrase, two[1]).ok());
  CustodySecret guess;
  // Combining has no notion of k, so it reports success for two shares of a 3-of-5 record. Two
  // points do not fix the polynomial behind a quorum of three, and only the comparison below shows
  // that the result is wrong. The count is enforced by open_custody_record, not here.
  ASSERT_EQ(shamir_combine(two, guess), ShamirStatus::kOk);
  EXPECT_NE(guess.bytes, test_secret().bytes);
}

TEST(CustodyRecord, EdgeQuorums) {
  struct Quorum { int k, n; };
  for (Quorum q : {Quorum{1, 1}, Quorum{1, 5}, Quorum{5, 5}, Quorum{2, 2}}) {
    SCOPED_TRACE(testing::Message() << q.k << " of " << q.n);
    const CustodyRecord record = make(q.k, q.n);
    ASSERT_EQ(check_of(record), CustodyCheck::kSound);
    // The last k custodians, then the first k.
    std::vector<int> last, first;
    // For 1 of 5 this gives custodian 5, then custodian 1. In the other three cases k equals n, so
    // both lists are the same.
    for (int m = q.n - q.k + 1; m <= q.n; ++m) last.push_back(m);
    for (int m = 1; m <= q.k; ++m) first.push_back(m);
    for (const auto& numbers : {last, first}) {
      CustodySecret secret;
      ASSERT_TRUE(open_with(record, numbers, secret).ok());
      EXPECT_EQ(secret.bytes, test_secret().bytes);
    }
    // With k 1, dropping an answer would leave none, a case that the next test covers.
    if (q.k > 1) {
      CustodySecret secret;
      first.pop_back();
      EXPECT_EQ(open_with(record, first, secret).status, CustodyStatus::kTooFew);
    }
  }
}

TEST(CustodyRecord, AnswersRefusedBeforeAnyDerivation) {
  const CustodyRecord record = make(2, 3);
  struct Case { const char* name; std::vector<int> numbers; CustodyStatus status; int custodian; };
  // Passphrases are wrong in every case, so a derivation would end in kNotRecognized instead of
  // the status expected. The cases also fix the order of the checks: {1, 2, 3, 3} is refused for
  // its count, not for naming custodian 3 twice, and {2, 2} is a repeat rather than too few.
  const Case cases[] = {
      {"one custodian twice", {2, 2}, CustodyStatus::kCustodianTwice, 2},
      {"twice among three", {1, 3, 1}, CustodyStatus::kCustodianTwice, 1},
      {"number 0", {0, 1}, CustodyStatus::kUnknownCustodian, 0},
      {"number beyond n", {1, 4}, CustodyStatus::kUnknownCustodian, 4},
      {"more answers than custodians", {1, 2, 3, 3}, CustodyStatus::kBadRequest, 0},
      {"none", {}, CustodyStatus::kTooFew, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CustodianAnswer> answers;
    for (int m : c.numbers) answers.push_back({m, "whatever"});
    CustodySecret secret;
    const CustodyResult r = open_custody_record(record, answers, secret);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.custodian, c.custodian);
  }
}

TEST(CustodyRecord, AWrongPassphraseIsNamedAndOpensNothing) {
  const CustodyRecord record = make(2, 3);
  // Two answers satisfy k by count, and the first is right, so the refusal must come from the
  // second and carry its number.
  const CustodianAnswer answers[] = {{1, kFive[0].passphrase}, {3, kFive[1].passphrase}};  // #2's words for #3
  CustodySecret secret;
  const CustodyResult r = open_custody_record(record, answers, secret);
  EXPECT_EQ(r.status, CustodyStatus::kNotRecognized);
  EXPECT_EQ(r.custodian, 3);
  EXPECT_EQ(secret.bytes, CustodySecret().bytes);
  ShamirShare share;
  // The passphrase counts byte for byte: a missing last character, a trailing space or another
  // case is refused, with no trimming or folding.
  for (std::string_view wrong : {"", "first custodian's word", "first custodian's words ", "FIRST CUSTODIAN'S WORDS"}) {
    SCOPED_TRACE(std::string(wrong));
    EXPECT_EQ(open_custodian_share(record, 1, wrong, share).status, CustodyStatus::kNotRecognized);
    EXPECT_EQ(share.x, 0);
    EXPECT_EQ(share.y.bytes, ShamirShare().y.bytes);
  }
  // The share object that the failed tries left empty is now filled, and its x is the custodian's
  // number.
  ASSERT_TRUE(open_custodian_share(record, 1, kFive[0].passphrase, share).ok());
  EXPECT_EQ(share.x, 1);
}

// One byte of the image set to a value.
struct Damage {
  const char* name;
  std::size_t offset;
  // The value replaces the byte and is not mixed into it, so it must differ from what a 2-of-3
  // record holds there.
  std::uint8_t value;
  CustodyCheck check;  // with the seal made again over the damage
};

// The values are chosen against the 2-of-3 record of the test below: k 4 exceeds its n of 3, and
// slots 4 and 5 are its absent ones. Numbers are little-endian, so 1 in the fourth memory byte
// makes 0x01000020, or 16777248 KiB.
constexpr Damage kDamages[] = {
    {"generation 0", custody::kGeneration, 0, CustodyCheck::kBadGeneration},
    {"k 0", custody::kNeeded, 0, CustodyCheck::kBadQuorum},
    {"k above n", custody::kNeeded, 4, CustodyCheck::kBadQuorum},
    {"n 0", custody::kCustodians, 0, CustodyCheck::kBadQuorum},
    {"n 6", custody::kCustodians, 6, CustodyCheck::kBadQuorum},
    {"Argon2i", custody::kKdf, 1, CustodyCheck::kBadKdf},
    {"Argon2 1.0", custody::kKdfVersion, 0x10, CustodyCheck::kBadKdf},
    {"7 KiB", custody::kMemory, 7, CustodyCheck::kBadKdf},
    {"memory beyond the bound", custody::kMemory + 3, 0x01, CustodyCheck::kBadKdf},
    {"no pass", custody::kPasses, 0, CustodyCheck::kBadKdf},
    {"no lane", custody::kLanes, 0, CustodyCheck::kBadKdf},
    {"17 lanes", custody::kLanes, 17, CustodyCheck::kBadKdf},
    {"label empty", custody_slot(2), 0, CustodyCheck::kBadLabel},
    {"label with DEL", custody_slot(1) + 3, 0x7F, CustodyCheck::kBadLabel},
    {"label with a control", custody_slot(3), 0x09, CustodyCheck::kBadLabel},
    {"label with a byte after its NUL", custody_slot(3) + 23, 'x', CustodyCheck::kBadLabel},
    {"absent custodian's label", custody_slot(4), 'A', CustodyCheck::kBadSlot},
    {"absent custodian's tag", custody_slot(5) + custody::kSlotSize - 1, 1, CustodyCheck::kBadSlot},
    {"unused first byte", custody::kUnused, 1, CustodyCheck::kBadUnused},
    {"unused last byte", custody::kSeal - 1, 0x80, CustodyCheck::kBadUnused},
};

TEST(CustodyRecord, EveryFieldDamaged) {
  const CustodyRecord sound = make(2, 3);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    CustodyRecord record = sound;
    record.bytes[d.offset] = d.value;
    // Guards the table: a value equal to the stored byte would damage nothing.
    ASSERT_NE(record.bytes, sound.bytes);
    // The seal is checked before the fields, so until it is made again every damage looks the
    // same.
    EXPECT_EQ(check_of(record), CustodyCheck::kSealBroken);
    reseal(record);
    EXPECT_EQ(check_of(record), d.check);
    CustodySecret secret;
    // Both answers are right, so only the state of the record can cause the refusal, and the
    // result passes on the reader's finding.
    const CustodyResult r = open_with(record, {1, 2}, secret);
    EXPECT_EQ(r.status, CustodyStatus::kDamaged);
    EXPECT_EQ(r.check, d.check);
  }
  CustodyRecord record = sound;
  record.bytes[custody::kSeal + 19] ^= 1;
  EXPECT_EQ(check_of(record), CustodyCheck::kSealBroken);
  EXPECT_EQ(check_of(sound, custody::kSize - 1), CustodyCheck::kTruncated);
  EXPECT_EQ(check_of(sound, 0), CustodyCheck::kTruncated);
  record = sound;
  record.bytes[custody::kInUse] = 0;
  reseal(record);
  EXPECT_EQ(check_of(record), CustodyCheck::kNotInUse);
  record.bytes[custody::kInUse] = 0x80;  // any other flag is in use
  reseal(record);
  EXPECT_EQ(check_of(record), CustodyCheck::kSound);
}

TEST(CustodyRecord, EveryStoredInputOfASealIsBound) {
  // Changes that leave a sound record (the seal made again): each custodian
  // whose derivation or associated data or sealed bytes change is no
  // longer recognized; the others still are.
  struct Change { const char* name; void (*apply)(CustodyRecord&); bool fails[3]; };
  // Each new value must still pass the reader's checks: k goes from 2 to 3, which is still within
  // n, and memory from 32 to 40 KiB. Fields common to the record affect all three custodians;
  // fields in a slot affect only its owner.
  const Change changes[] = {
      {"CAPK index", [](CustodyRecord& r) { r.bytes[custody::kIndex] ^= 1; }, {true, true, true}},
      {"generation", [](CustodyRecord& r) { r.bytes[custody::kGeneration] = 2; }, {true, true, true}},
      {"k", [](CustodyRecord& r) { r.bytes[custody::kNeeded] = 3; }, {true, true, true}},
      {"memory", [](CustodyRecord& r) { r.bytes[custody::kMemory] = 40; }, {true, true, true}},
      {"passes", [](CustodyRecord& r) { r.bytes[custody::kPasses] = 2; }, {true, true, true}},
      {"salt", [](CustodyRecord& r) { r.bytes[custody::kSalt + 15] ^= 1; }, {true, true, true}},
      {"label of #2", [](CustodyRecord& r) { r.bytes[custody_slot(2) + 5] = 'X'; }, {false, true, false}},
      {"nonce of #1", [](CustodyRecord& r) { r.bytes[custody_slot(1) + custody::kSlotNonce] ^= 1; }, {true, false, false}},
      {"share of #3", [](CustodyRecord& r) { r.bytes[custody_slot(3) + custody::kSlotShare + 31] ^= 1; }, {false, false, true}},
      {"tag of #2", [](CustodyRecord& r) { r.bytes[custody_slot(2) + custody::kSlotTag] ^= 1; }, {false, true, false}},
      {"slots of #1 and #2 exchanged",
       [](CustodyRecord& r) {
         // Whole slots change places, so custodian 1's passphrase now meets what was sealed for
         // custodian 2, and the other way round. Slot 3 is untouched.
         for (std::size_t i = 0; i < custody::kSlotSize; ++i)
           std::swap(r.bytes[custody_slot(1) + i], r.bytes[custody_slot(2) + i]);
       },
       {true, true, false}},
  };
  const CustodyRecord sound = make(2, 3);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    CustodyRecord record = sound;
    c.apply(record);
    reseal(record);
    // Shows that the reader accepts the change, so a refusal below comes from opening the share.
    ASSERT_EQ(check_of(record), CustodyCheck::kSound);
    for (int m = 1; m <= 3; ++m) {
      ShamirShare share;
      // Shares are opened one at a time because a quorum would give a single result, not one for
      // each custodian.
      const CustodyResult r = open_custodian_share(record, m, kFive[m - 1].passphrase, share);
      EXPECT_EQ(r.status, c.fails[m - 1] ? CustodyStatus::kNotRecognized : CustodyStatus::kOk) << "custodian " << m;
    }
  }
}

TEST(CustodyRecord, RequestsRefusedLeaveNoRecord) {
  // The first and third passphrases match, and the later of the two is the one reported.
  const CustodianEnrolment same[] = {{"A", "same words"}, {"B", "other words"}, {"C", "same words"}};
  const CustodianEnrolment long_label[] = {{"Twenty-five characters!!!", "words"}};
  const CustodianEnrolment empty_label[] = {{"", "words"}};
  const CustodianEnrolment tab_label[] = {{"A", "one"}, {"Head\tof", "two"}};
  const CustodianEnrolment utf8_label[] = {{"Ren\xC3\xA9", "words"}};
  const CustodianEnrolment six[] = {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}, {"6", "f"}};
  struct Case {
    const char* name;
    // The spans only point at the arrays above, which must outlive the cases.
    std::span<const CustodianEnrolment> enrolments;
    int k;
    std::uint32_t generation;
    Argon2Parameters kdf;
    CustodyStatus status;
    // The number of the custodian at fault, or 0 when the refusal concerns the request as a whole.
    int custodian;
  };
  const Case cases[] = {
      {"same passphrase twice", same, 2, 1, kQuick, CustodyStatus::kSamePassphrase, 3},
      {"label of 25", long_label, 1, 1, kQuick, CustodyStatus::kBadRequest, 1},
      {"empty label", empty_label, 1, 1, kQuick, CustodyStatus::kBadRequest, 1},
      {"tab in a label", tab_label, 1, 1, kQuick, CustodyStatus::kBadRequest, 2},
      {"non-ASCII label", utf8_label, 1, 1, kQuick, CustodyStatus::kBadRequest, 1},
      {"no custodian", {}, 1, 1, kQuick, CustodyStatus::kBadRequest, 0},
      {"six custodians", six, 2, 1, kQuick, CustodyStatus::kBadRequest, 0},
      {"k 0", {kFive, 3}, 0, 1, kQuick, CustodyStatus::kBadRequest, 0},
      {"k above n", {kFive, 3}, 4, 1, kQuick, CustodyStatus::kBadRequest, 0},
      {"generation 0", {kFive, 3}, 2, 0, kQuick, CustodyStatus::kBadRequest, 0},
      {"7 KiB", {kFive, 3}, 2, 1, {7, 1, 1}, CustodyStatus::kBadRequest, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CustodyRecord record;
    // Filled beforehand so that a refusal which merely left the output alone would be noticed: the
    // record has to be cleared.
    record.bytes.fill(0xEE);
    const CustodyResult r =
        make_custody_record({0x01, c.generation, c.k, c.kdf, c.enrolments}, test_secret(), record);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.custodian, c.custodian);
    EXPECT_EQ(record.bytes, CustodyRecord().bytes);
  }
  // A label of exactly 24 characters fills its field without a NUL.
  const CustodianEnrolment full[] = {{"Exactly twenty-four char", "words"}};
  CustodyRecord record;
  ASSERT_TRUE(make_custody_record({0x01, 1, 1, kQuick, full}, test_secret(), record).ok());
  CustodyHeader header;
  ASSERT_EQ(read_custody_record(record.bytes.data(), record.bytes.size(), header), CustodyCheck::kSound);
  // The stored label has no NUL of its own, so the reader must add one after the 24th character
  // for the text to end there.
  EXPECT_STREQ(header.labels[0].text, "Exactly twenty-four char");
}

}  // namespace
