// Operator stories of the CA key lifecycle, through the real binary: create
// keys, verify them, list and export them, and the ways a creation ends
// without touching cak.bin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/expected_ca_keys.h"
#include "support/hex.h"
#include "support/run_binary.h"
#include "support/scratch_process.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

const std::vector<std::string> kRidArgs = {"--rid", "A000000999"};
const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

RunResult run(const ScratchDir& dir, const std::string& keys) { return run_sigilmaker(dir.path(), kRidArgs, keys); }

// result_messages lists the menu's result messages in order: each stands
// right before a pause, after its two line ends.
std::vector<std::string> result_messages(const std::string& out) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  for (std::size_t at; (at = out.find(kPause, start)) != std::string::npos; start = at + kPause.size()) {
    const std::string segment = out.substr(start, at - start);
    messages.push_back(segment.substr(segment.rfind("\n\n") + 2));
  }
  return messages;
}

// One key to create: what to type and what the record must then say.
struct NewKey {
  std::string index;  // two hex digits as typed
  ExpectedCaKey want;
  std::string date;   // MMYY as typed
  bool past = false;  // the month has gone by: the operator confirms it
};

std::string creation_keys(const NewKey& k) {
  std::string keys = "2" + k.index + "\r" + std::to_string(k.want.bits) + "\r" + k.date + "\r" + (k.past ? "Y" : "") +
                     std::to_string(k.want.exponent) + "\r" + std::to_string(k.want.passphrases.size()) + "\r";
  return keys + enrolment_keys(k.want.passphrases) + "Y ";
}

// The whole screen of one creation, with every refusal of the dialogue on
// the way, byte for byte: a month gone by declined (the field comes back
// empty), a confirmation that differs (both asked again), and the recap of
// every choice before the confirmation.
TEST(CaKeyStories, CreationWithEveryRefusalShownByteForByte) {
  ScratchDir dir;
  const std::string keys = std::string("2") + "92\r" + "504\r511\r1985\r1992\r0\r\r512\r" + "0015\r1315\r0120\rn1230\r" +
                           "0\r1\r4\r3\r" + "0\r6\r2\r" + "first custodian\rfirst custodiaN\r" +
                           enrolment_keys({"first custodian", "second custodian"}) + "y " + "x ";
  RunResult r = run(dir, keys);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kMenu + "2" + kCreateKeyHeading + kIndexField + "92" +
                       refused(kKeyLengthPrompt, {"504", "511", "1985", "1992", "0", ""}) + kKeyLengthPrompt + "512" +
                       refused(kExpiryField, {"0015", "1315"}) + kExpiryField + "0120" + kPastDate + "N" +
                       kExpiryField + "1230" + refused(kExponentPrompt, {"0", "1", "4"}) + kExponentPrompt + "3" +
                       refused(kCustodiansPrompt, {"0", "6"}) + kCustodiansPrompt + "2" + "\n" +
                       custodian_prompt(1) + secret_typed(15) + kStars + confirm_prompt(1) + secret_typed(15) +
                       kMismatch + custodian_prompt(1) + secret_typed(15) + kStars + confirm_prompt(1) +
                       secret_typed(15) + kStars + enrol_screen(2, 16) + recap("92", 512, "12/30", 3, 2) +
                       "\n\nWARNING: CA KEY #92 WILL BE CREATED.\nPROCEED (Y/N)? Y" +
                       "\n\nPlease, wait..." + "\n\nSUCCESS!" + kPause +
                       kMenu + kBye);
  expect_stored_ca_key(read_file(dir.path() + "/cak.bin"),
                       {0x92, 512, 3, 0x12, 0x30, {"first custodian", "second custodian"}}, kRid);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/cak.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The custodians verify it, the first one mistyping once.
  const std::string store = read_file(dir.path() + "/cak.bin");
  RunResult v = run(dir, "392\rfirst custodiaN\rfirst custodian\rsecond custodian\r x ");
  EXPECT_EQ(v.out, kMenu + "3" + kVerifyKeyHeading + kIndexField + "92" + custodian_screen(1, 15) + kNotRecognized +
                       custodian_screen(1, 15) + kAccepted + custodian_screen(2, 16) + kAccepted + "\n\nSUCCESS!" +
                       kPause + kMenu + kBye);
  EXPECT_EQ(read_file(dir.path() + "/cak.bin"), store);
}

// Keys of every size, both usual exponents and one to five custodians;
// each verified by its custodians, listed, and never changed afterwards.
TEST(CaKeyStories, KeysOfEverySizeAreCreatedVerifiedAndListed) {
  ScratchDir dir;
  const std::vector<NewKey> keys = {
      {"0a",
       {0x0A,
        1000,
        65537,
        0x01,
        0x15,
        {"one custodian 1", "two custodian 2", "three custodian", "four custodian", "five custodian 5"}},
       "0115",
       true},
      {"FF", {0xFF, 1984, 3, 0x12, 0x99, {"only custodian"}}, "1299"},
      {"01", {0x01, 512, 65537, 0x06, 0x00, {"alpha custodian", "beta custodian", "gamma custodian"}}, "0600", true},
      {"7e", {0x7E, 1000, 3, 0x11, 0x40, {"north 12345", "south 12345", "east 123456", "west 123456"}}, "1140"},
  };
  std::string script;
  for (const auto& k : keys) script += creation_keys(k);
  RunResult r = run(dir, script + "x ");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(result_messages(r.out), (std::vector<std::string>{"SUCCESS!", "SUCCESS!", "SUCCESS!", "SUCCESS!", "BYE!"}));
  const std::string store = read_file(dir.path() + "/cak.bin");
  ASSERT_EQ(store.size(), 4096u);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].index);
    expect_stored_ca_key(store.substr(1024 * i, 1024), keys[i].want, kRid);
  }

  // Verification: a wrong passphrase first, at the last custodian, then the right ones.
  std::string verify;
  for (const auto& k : keys) {
    const auto& p = k.want.passphrases;
    verify += "3" + k.index + "\r";
    for (std::size_t c = 0; c + 1 < p.size(); ++c) verify += p[c] + "\r";
    verify += p.front() + "x\r" + p.back() + "\r ";
  }
  RunResult v = run(dir, verify + "x ");
  EXPECT_EQ(result_messages(v.out), (std::vector<std::string>{"SUCCESS!", "SUCCESS!", "SUCCESS!", "SUCCESS!", "BYE!"}));
  EXPECT_EQ(read_file(dir.path() + "/cak.bin"), store);

  // The listing: one row per key, with the first 16 modulus bytes of each
  // as they stand in the store.
  auto modulus_head = [&](std::size_t i) {
    return hex_of(reinterpret_cast<const std::uint8_t*>(store.data()) + 1024 * i + 9, 16) + "...";
  };
  RunResult l = run(dir, "1 x ");
  EXPECT_EQ(l.out, kMenu + "1" + kCaKeyListHeader +  //
                       "\n0A     1000  01/2015     65537     5      " + modulus_head(0) +
                       "\nFF     1984  12/2099     3         1      " + modulus_head(1) +
                       "\n01     512   06/2000     65537     3      " + modulus_head(2) +
                       "\n7E     1000  11/2040     3         4      " + modulus_head(3) + "\n\nSUCCESS!" + kPause +
                       kMenu + kBye);
}

// Escape at every prompt, "N" at the confirmation, an index in use and the
// exponent 2: cak.bin stays byte for byte as it was.
TEST(CaKeyStories, EveryWayOutLeavesTheStore) {
  ScratchDir dir;
  set_installation_rid(kRid);
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
  const std::string store = read_file(dir.path() + "/cak.bin");
  const std::string to_custodian = "293\r512\r1230\r3\r2\r";
  const std::string script = std::string("2\x1b ") + "29\x1b " + "293\r\x1b " + "293\r512\r\x1b " +
                             "293\r512\r12\x1b " + "293\r512\r1230\r\x1b " + "293\r512\r1230\r3\r\x1b " + to_custodian +
                             "\x1b " + to_custodian + "first custodian\r\x1b " + to_custodian +
                             "first custodian\rfirst custodian\r\x1b " + to_custodian +
                             enrolment_keys({"first custodian", "second custodian"}) + "n " + "292\r " +
                             "293\r512\r1230\r2\r1\r" + enrolment_keys({"first custodian"}) + "Y " + "x ";
  RunResult r = run(dir, script);
  EXPECT_EQ(r.exit_status, 0);
  const std::vector<std::string> want = {"CANCELLED!",
                                         "CANCELLED!",
                                         "CANCELLED!",
                                         "CANCELLED!",
                                         "CANCELLED!",
                                         "CANCELLED!",
                                         "CANCELLED!",
                                         "CANCELLED!",
                                         "CANCELLED!",
                                         "CANCELLED!",
                                         "CANCELLED!",
                                         "**** ERROR: Index already in use!",
                                         "**** UNDEFINED ERROR: -1024",
                                         "BYE!"};
  EXPECT_EQ(result_messages(r.out), want);
  EXPECT_EQ(read_file(dir.path() + "/cak.bin"), store);
}

// permission_bits_stop_writes tells whether this process is kept out of a
// read-only file (not so for a privileged user such as root).
bool permission_bits_stop_writes(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

const std::string kCreateOne = "293\r512\r1230\r3\r1\rfirst custodian\rfirst custodian\rY x ";

TEST(CaKeyStories, ReadOnlyStoreGivesSevenAndStaysAsItWas) {
  ScratchDir dir;
  set_installation_rid(kRid);
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
  const std::string path = dir.path() + "/cak.bin";
  const std::string store = read_file(path);
  ::chmod(path.c_str(), 0444);
  ::chmod(dir.path().c_str(), 0555);
  RunResult r;
  if (permission_bits_stop_writes(path)) {
    r = run(dir, kCreateOne);
  } else {
    // Privileged: permission bits stop nothing, so the store is kept from
    // growing by a file size limit at its present length instead.
    // SIGXFSZ ignored: a write past the limit fails instead.
    FileSizeLimit limit(store.size(), SIG_IGN);
    ASSERT_TRUE(limit.ok());
    r = run(dir, kCreateOne);
  }
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(result_messages(r.out), (std::vector<std::string>{"**** ERROR: Unable to write file!", "BYE!"}));
  EXPECT_EQ(read_file(path), store);
}

// A write that stops in the middle of the record: the part that landed is
// cut off again, so the store is never left ending inside a record.
TEST(CaKeyStories, PartlyWrittenRecordIsCutBack) {
  ScratchDir dir;
  set_installation_rid(kRid);
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
  const std::string path = dir.path() + "/cak.bin";
  const std::string store = read_file(path);
  RunResult r;
  {
    FileSizeLimit limit(store.size() + 500, SIG_IGN);
    ASSERT_TRUE(limit.ok());
    r = run(dir, kCreateOne);
  }
  EXPECT_EQ(result_messages(r.out), (std::vector<std::string>{"**** ERROR: Unable to write file!", "BYE!"}));
  EXPECT_EQ(read_file(path), store);
  // The store still works: the key can be created now.
  RunResult again = run(dir, kCreateOne);
  EXPECT_EQ(result_messages(again.out), (std::vector<std::string>{"SUCCESS!", "BYE!"}));
  EXPECT_EQ(read_file(path).substr(0, 1024), store);
  EXPECT_EQ(read_file(path).size(), 2048u);
}

// A store that cannot be read (here its name is taken by a directory) is
// not taken for an empty one: no index is free in it and nothing is listed.
TEST(CaKeyStories, StoreThatCannotBeReadIsNotTakenForEmpty) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/cak.bin").c_str(), 0700), 0);
  RunResult r = run(dir, "1 293\r 392\r 4keys.txt\r x ");
  EXPECT_EQ(result_messages(r.out),
            (std::vector<std::string>{
                "**** ERROR: CA key file is corrupted!!!", "**** ERROR: CA key file is corrupted!!!",
                "**** ERROR: CA key file is corrupted!!!", "**** ERROR: CA key file is corrupted!!!", "BYE!"}));
}

// Listing and export of a store with one good key and one whose index was
// changed after its checksum was taken.
TEST(CaKeyStories, ListAndExportPublicKeys) {
  ScratchDir dir;
  set_installation_rid(kRid);
  const CaKeyRecord good = build_ca_key_record(CaKeySpec{}, test_key_512_e3());
  CaKeyRecord bad = good;
  bad.bytes[1] = 0x50;
  write_ca_store({bad, good}, {}, dir.path());
  const std::string store = read_file(dir.path() + "/cak.bin");
  const std::string export_heading = kExportCaKeysHeading + kFileNamePrompt;
  RunResult r = run(dir, "1 4keys.txt\r 4keys.txt\r x ");
  EXPECT_EQ(r.out, kMenu + "1" + kCaKeyListHeader + "\n" + fixture_key_row("50") + "\n---> Checksum error!!!" +  //
                       "\n" + fixture_key_row("92") + "\n\nSUCCESS!" + kPause +                                  //
                       kMenu + "4" + export_heading + "keys.txt" + "\nCAPK #50 ---> Checksum error!!!" +         //
                       "\nCAPK #92 ---> OK" + "\n\nSUCCESS!" + kPause +                                          //
                       kMenu + "4" + export_heading + "keys.txt" + "\n>>>> keys.txt exists already" +           //
                       "\n\n**** ERROR: File already exists!" +                                                  //
                       kPause + kMenu + kBye);
  EXPECT_EQ(read_file(dir.path() + "/keys.txt"), crlf(kFixtureKeyExport));
  EXPECT_EQ(read_file(dir.path() + "/cak.bin"), store);
}

TEST(CaKeyStories, NoStoreYet) {
  ScratchDir dir;
  RunResult r = run(dir, "1 392\r 4keys.txt\r x ");
  EXPECT_EQ(result_messages(r.out),
            (std::vector<std::string>{"**** ERROR: File or key not found.", "**** ERROR: File or key not found.",
                                      "**** ERROR: File or key not found.", "BYE!"}));
  EXPECT_FALSE(file_present(dir.path() + "/cak.bin"));
  EXPECT_EQ(read_file(dir.path() + "/keys.txt"), "");
}

}  // namespace
