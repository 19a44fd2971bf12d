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

#include "console/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/run_binary.h"
#include "support/scripted_terminal.h"

namespace {

const std::vector<std::string> kRidArgs = {"--rid", "A000000999"};
const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

// The banner and menu as the operator sees them.
const std::string kMenu =
    "\n\n\n\n\n"
    "\n==============================[Sigilmaker]=============================="
    "\n       EMV Certification Authority key generator and signing tool"
    "\n"
    "\n"
    "\nVersion 1.02 - Oct/10/2012       Sigilmaker project   (ca-support)"
    "\n========================================================================"
    "\n"
    "\nKey management options:              Signature options:"
    "\n"
    "\n1 - List CA keys                     7 - List issuer certificates"
    "\n2 - Create new CA key pair           8 - Import & sign issuer public key"
    "\n3 - Verify key integrity             9 - Export issuer certificate"
    "\n4 - Export CA public keys"
    "\n"
    "\nX - Exit"
    "\n"
    "\n>? ";
const std::string kPause = "\n(press any key)" + std::string(15, '\b') + std::string(15, ' ') + std::string(15, '\b');
const std::string kBye = "X\n\nBYE!" + kPause;

const std::string kCreateHeading =
    "\n\n\n-------------------------------------------------"
    "\nCreate a new Certification Authority key pair"
    "\n-------------------------------------------------\n";
const std::string kVerifyHeading =
    "\n\n\n-------------------------------------------------"
    "\nVerify a Certification Authority key integrity"
    "\n-------------------------------------------------\n";
const std::string kIndexField = "\n-> CAPK Index (00-FF) : [  ]\r-> CAPK Index (00-FF) : [";
const std::string kLength = "\n-> Key length, in bits (512 -> 1984) : ";
const std::string kDate = "\n-> Expiration date (MMYY) : [    ]\r-> Expiration date (MMYY) : [";
const std::string kExponent = "\n-> Public Exponent (usually 3 or 65537) : ";
const std::string kCustodians = "\n-> Number of custodians (1 -> 5) : ";
const std::string kInvalid = "\n** invalid value!";
const std::string kAccepted = std::string(23, '\b') + " [ACCEPTED!] ";

std::string custodian_screen(int k, std::size_t length) {
  return "\n\n-> Custodian #" + std::to_string(k) + " - Enter passphrase : " + std::string(length, '*') +
         std::string(length, '\b') + std::string(length, ' ') + std::string(length, '\b') + std::string(32, '*');
}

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
  std::string date;  // MMYY as typed
};

std::string creation_keys(const NewKey& k) {
  std::string keys = "2" + k.index + "\r" + std::to_string(k.want.bits) + "\r" + k.date + "\r" +
                     std::to_string(k.want.exponent) + "\r" + std::to_string(k.want.passphrases.size()) + "\r";
  return keys + passphrase_keys(k.want.passphrases) + "Y ";
}

// The whole screen of one creation, with every refusal of the dialogue on
// the way, byte for byte.
TEST(CaKeyStories, CreationWithEveryRefusalShownByteForByte) {
  ScratchDir dir;
  const std::string keys = std::string("2") + "92\r" + "504\r511\r1985\r1992\r0\r\r512\r" + "0015\r1315\r1230\r" +
                           "0\r1\r4\r3\r" + "0\r6\r2\r" + "first custodian\rsecond custodian\r" + "y " + "x ";
  RunResult r = run(dir, keys);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kMenu + "2" + kCreateHeading + kIndexField + "92" +                                          //
                       kLength + "504" + kInvalid + kLength + "511" + kInvalid + kLength + "1985" + kInvalid +  //
                       kLength + "1992" + kInvalid + kLength + "0" + kInvalid + kLength + kInvalid +            //
                       kLength + "512" +                                                                        //
                       kDate + "0015" + kInvalid + kDate + "1315" + kInvalid + kDate + "1230" +                 //
                       kExponent + "0" + kInvalid + kExponent + "1" + kInvalid + kExponent + "4" + kInvalid +   //
                       kExponent + "3" +                                                                        //
                       kCustodians + "0" + kInvalid + kCustodians + "6" + kInvalid + kCustodians + "2" +        //
                       custodian_screen(1, 15) + custodian_screen(2, 16) +                                      //
                       "\n\nWARNING: CA KEY #92 WILL BE CREATED.\nPROCEED (Y/N)? Y" +                           //
                       "\n\nPlease, wait..." + "\n\nSUCCESS!" + kPause +                                        //
                       kMenu + kBye);
  expect_stored_ca_key(read_file(dir.path() + "/cak.bin"),
                       {0x92, 512, 3, 0x12, 0x30, {"first custodian", "second custodian"}}, kRid);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/cak.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The custodians verify it, the first one mistyping once.
  const std::string store = read_file(dir.path() + "/cak.bin");
  RunResult v = run(dir, "392\rfirst custodiaN\rfirst custodian\rsecond custodian\r x ");
  EXPECT_EQ(v.out, kMenu + "3" + kVerifyHeading + kIndexField + "92" + custodian_screen(1, 15) +
                       "\n>>>> Passphrase not recognized. Try again...." + custodian_screen(1, 15) + kAccepted +
                       custodian_screen(2, 16) + kAccepted + "\n\nSUCCESS!" + kPause + kMenu + kBye);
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
       "0115"},
      {"FF", {0xFF, 1984, 3, 0x12, 0x99, {"only custodian"}}, "1299"},
      {"01", {0x01, 512, 65537, 0x06, 0x00, {"alpha custodian", "beta custodian", "gamma custodian"}}, "0600"},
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
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int b = 0; b < 16; ++b) {
      const auto byte = static_cast<unsigned char>(store[1024 * i + 9 + b]);
      s += digits[byte >> 4];
      s += digits[byte & 15];
    }
    return s + "...";
  };
  RunResult l = run(dir, "1 x ");
  EXPECT_EQ(l.out, kMenu + "1" + "\n\nRegistered CA Keys:" + "\n\nIndex  Size  Expiration  Exponent  Custd  Modulus" +
                       "\n-----------------------------------------------------------------------------" +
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
                             "first custodian\rsecond custodian\rn " + "292\r " +
                             "293\r512\r1230\r2\r1\rfirst custodian\rY " + "x ";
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
                                         "**** ERROR: Index already in use!",
                                         "**** UNDEFINED ERROR: -1024",
                                         "BYE!"};
  EXPECT_EQ(result_messages(r.out), want);
  EXPECT_EQ(read_file(dir.path() + "/cak.bin"), store);
}

// Holds the file size limit of this process and its children at bytes, so
// that a store write runs out of room.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    // Ignored, the signal stays ignored in the child: a write past the limit fails instead.
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t saved_handler_;
  bool ok_ = false;
};

// permission_bits_stop_writes tells whether this process is kept out of a
// read-only file (not so for a privileged user such as root).
bool permission_bits_stop_writes(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

const std::string kCreateOne = "293\r512\r1230\r3\r1\rfirst custodian\rY x ";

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
    FileSizeLimit limit(store.size());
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
    FileSizeLimit limit(store.size() + 500);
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

std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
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
  const std::string export_heading =
      "\n\n\n-------------------------------------------------"
      "\nExport all CA Public Keys to a text file"
      "\n-------------------------------------------------\n"
      "\n-> Enter file name (with path and extension) : ";
  RunResult r = run(dir, "1 4keys.txt\r 4keys.txt\r x ");
  EXPECT_EQ(r.out, kMenu + "1" + "\n\nRegistered CA Keys:" + "\n\nIndex  Size  Expiration  Exponent  Custd  Modulus" +
                       "\n-----------------------------------------------------------------------------" +
                       "\n50     512   12/2030     3         1      CDDDCEECEE18CAFBE6464DCC3E7305CE..." +
                       "\n---> Checksum error!!!" +
                       "\n92     512   12/2030     3         1      CDDDCEECEE18CAFBE6464DCC3E7305CE..." +
                       "\n\nSUCCESS!" + kPause +                                                             //
                       kMenu + "4" + export_heading + "keys.txt" + "\nCAPK #50 ---> Checksum error!!!" +     //
                       "\nCAPK #92 ---> OK" + "\n\nSUCCESS!" + kPause +                                      //
                       kMenu + "4" + export_heading + "keys.txt" + "\n\n**** ERROR: File already exists!" +  //
                       kPause + kMenu + kBye);
  EXPECT_EQ(read_file(dir.path() + "/keys.txt"), crlf("-------------------------------------------------------------\n"
                                                      "\n"
                                                      "Size = 512 bits / Expiration = 12/2030\n"
                                                      "\n"
                                                      "RID ......... A0 00 00 09 99\n"
                                                      "\n"
                                                      "Index ....... 92\n"
                                                      "\n"
                                                      "Modulus ..... CD DD CE EC EE 18 CA FB E6 46 4D CC 3E 73 05 CE\n"
                                                      "              6B C1 E0 F1 EA 3C D7 A0 5C 01 A4 29 33 17 3E C8\n"
                                                      "              1B 70 B8 5F F0 DC 8A 2E A3 E7 8C 6E DE 3D 5E CF\n"
                                                      "              BC 4D 1A 9F 7D 40 D0 CC AC BA C4 2C 6E 67 1D 65\n"
                                                      "\n"
                                                      "Exponent .... 03\n"
                                                      "\n"
                                                      "CheckSum .... 71 CB 04 F5 A3 1F C0 17 41 10 32 4E DE 98 80 B2\n"
                                                      "              EF D4 41 CE\n"
                                                      "\n"));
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
