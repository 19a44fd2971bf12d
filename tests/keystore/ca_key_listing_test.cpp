// The CA key listing and the CA public key export file, byte for byte,
// over cak.bin fixtures whose checksums were computed outside the program.
#include "keystore/ca_key_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/installation.h"
#include "crypto/sha256.h"
#include "keystore/ca_key_store.h"
#include "operations/ca_key_operations.h"
#include "storage/output_file.h"
#include "support/ca_key_fixtures.h"
#include "support/expected_ca_keys.h"
#include "support/file_faults.h"
#include "support/hex.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

const Rid kRid = {0xA0, 0x00, 0x00, 0x09, 0x99};

const std::string kExportHeading = kExportCaKeysHeading + kFileNamePrompt;

// digest_hex is a digest as hex text; sha256_of_file the SHA-256 of a
// file's bytes as read back, the same way.
std::string digest_hex(const Sha256Digest& digest) { return hex_of(digest.data(), digest.size()); }
std::string sha256_of_file(const std::string& name) {
  const std::string bytes = read_file(name);
  return digest_hex(sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

class CaKeyListing : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(kRid);
    CaKeySpec a;  // 92, 12/2030, exponent 3, one custodian
    key_a_ = build_ca_key_record(a, test_key_512_e3());
    CaKeySpec b;
    b.index = 0x0A;
    b.expiry_month = 0x01;
    b.expiry_year = 0x99;
    b.exponent = 65537;
    b.passphrases = {"custodian one", "custodian two", "custodian three"};
    key_b_ = build_ca_key_record(b, test_key_512_e65537());
    // 1984 bits, modulus bytes 00 01 ... F7, a four-byte exponent.
    CaKeySpec c;
    c.index = 0xFF;
    c.expiry_month = 0x06;
    c.expiry_year = 0x05;
    c.exponent = 16777217;
    c.passphrases = {"p1p1p1p1", "p2p2p2p2", "p3p3p3p3", "p4p4p4p4", "p5p5p5p5"};
    CaKeyMaterial m;
    for (int i = 0; i < 248; ++i) {
      m.modulus.push_back(static_cast<std::uint8_t>(i));
      m.private_exponent.push_back(static_cast<std::uint8_t>(255 - i));
    }
    key_c_ = build_ca_key_record(c, m);
    bad_ = key_a_;
    bad_.bytes[1] = 0x50;  // index changed after the checksum was taken
  }

  ScratchDir dir_;
  CaKeyRecord key_a_, key_b_, key_c_, bad_;
};

const std::string kRowA = fixture_key_row("92");
const char kRowB[] = "0A     512   01/2099     65537     3      A7BF7BDEA814CA61A480FC83ACF1CB09...";
const char kRowC[] = "FF     1984  06/2005     167772    5      000102030405060708090A0B0C0D0E0F...";
const std::string kRowBad = fixture_key_row("50");

const std::string& kBlockA = kFixtureKeyExport;

const char kBlockB[] =
    "-------------------------------------------------------------\n"
    "\n"
    "Size = 512 bits / Expiration = 01/2099\n"
    "\n"
    "RID ......... A0 00 00 09 99\n"
    "\n"
    "Index ....... 0A\n"
    "\n"
    "Modulus ..... A7 BF 7B DE A8 14 CA 61 A4 80 FC 83 AC F1 CB 09\n"
    "              92 97 E5 5C FF 8E B5 0B E1 9B B2 B0 39 87 A2 17\n"
    "              9E 5A F8 20 67 5C F7 AB A3 99 10 7E A8 AC 73 F8\n"
    "              F1 74 60 5B C9 42 73 E2 63 2C 01 48 64 12 9C 97\n"
    "\n"
    "Exponent .... 01 00 01\n"
    "\n"
    "CheckSum .... E8 EB B0 58 BD B8 66 2A BA B8 27 C3 19 FC 4E 81\n"
    "              13 D8 69 C3\n"
    "\n";

const char kBlockC[] =
    "-------------------------------------------------------------\n"
    "\n"
    "Size = 1984 bits / Expiration = 06/2005\n"
    "\n"
    "RID ......... A0 00 00 09 99\n"
    "\n"
    "Index ....... FF\n"
    "\n"
    "Modulus ..... 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n"
    "              10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F\n"
    "              20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F\n"
    "              30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F\n"
    "              40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F\n"
    "              50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F\n"
    "              60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F\n"
    "              70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F\n"
    "              80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F\n"
    "              90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F\n"
    "              A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF\n"
    "              B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF\n"
    "              C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF\n"
    "              D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD DE DF\n"
    "              E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF\n"
    "              F0 F1 F2 F3 F4 F5 F6 F7\n"
    "\n"
    "Exponent .... 01 00 00 01\n"
    "\n"
    "CheckSum .... 20 71 89 54 16 4C 47 BF 5B 53 87 FC 79 00 FF 3A\n"
    "              52 0B 96 A9\n"
    "\n";

// A record whose flag was cleared behind the program's back (its CAPK
// checksum holds) is listed and marked; one whose checksum fails too is
// passed over.
TEST_F(CaKeyListing, ListsEveryInUseKeyAndMarksBadChecksums) {
  CaKeyRecord cleared = key_b_;
  cleared.bytes[0] = 0;
  CaKeyRecord unused = bad_;
  unused.bytes[0] = 0;
  write_ca_store({key_a_, bad_, cleared, unused, key_b_, key_c_});
  ScriptedTerminal term;
  const Outcome listed = list_ca_keys(scripted_operator());
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(listed.count, 5);  // the key with the bad checksum and the cleared one are listed too
  EXPECT_EQ(term.output(), kCaKeyListHeader + "\n" + kRowA + "\n" + kRowBad + "\n---> Checksum error!!!" + "\n" +
                               kRowB + "\n---> In-use flag cleared!!!" + "\n" + kRowB + "\n" + kRowC);
  EXPECT_FALSE(term.exhausted());
}

TEST_F(CaKeyListing, ListingEndsOnMissingOrDamagedStore) {
  {
    ScriptedTerminal term;
    EXPECT_EQ(list_ca_keys(scripted_operator()), 4);
    EXPECT_EQ(term.output(), "");
  }
  {
    write_ca_store({});
    ScriptedTerminal term;
    EXPECT_EQ(list_ca_keys(scripted_operator()), 0);
    EXPECT_EQ(term.output(), kCaKeyListHeader);
  }
  {
    write_ca_store({key_a_}, std::string(476, '\0'));
    ScriptedTerminal term;
    EXPECT_EQ(list_ca_keys(scripted_operator()), 5);
    EXPECT_EQ(term.output(), kCaKeyListHeader + "\n" + kRowA);
  }
}

// The pause comes before the row of the 16th record of the file (every
// record counts, in use or not) and never for a record that is not in use.
TEST_F(CaKeyListing, PausesBeforeTheSixteenthRecord) {
  for (bool sixteenth_in_use : {true, false}) {
    SCOPED_TRACE(sixteenth_in_use);
    std::vector<CaKeyRecord> records;
    std::string want = kCaKeyListHeader;
    for (int i = 1; i <= 33; ++i) {
      CaKeySpec spec;
      spec.index = static_cast<std::uint8_t>(i);
      records.push_back(build_ca_key_record(spec, test_key_512_e3()));
      if (i == 16 && !sixteenth_in_use) {
        records.back().bytes[0] = 0;
        records.back().bytes[ca_key::kChecksum] ^= 1;  // not a cleared key: passed over
        continue;
      }
      want += (i % 16 == 0 ? kPause : "\n") + fixture_key_row(hex_of(&spec.index, 1));
    }
    write_ca_store(records);
    ScriptedTerminal term(sixteenth_in_use ? "ab" : "b");
    EXPECT_EQ(list_ca_keys(scripted_operator()), 0);
    EXPECT_EQ(term.output(), want);
    EXPECT_EQ(term.keys_left(), 0u);
    EXPECT_FALSE(term.exhausted());
  }
}

TEST_F(CaKeyListing, ExportWritesOneBlockPerGoodKey) {
  CaKeyRecord unused = key_b_;
  unused.bytes[0] = 0;
  write_ca_store({key_a_, bad_, unused, key_b_, key_c_});
  ScriptedTerminal term("keys.txt\r");
  const Outcome exported = export_ca_public_keys(scripted_operator());
  EXPECT_EQ(exported, 0);
  EXPECT_EQ(exported.count, 3);
  ASSERT_EQ(exported.file_count, 1);
  EXPECT_STREQ(exported.files[0].name, "keys.txt");
  EXPECT_EQ(term.output(), kExportHeading +
                               "keys.txt"
                               "\nCAPK #92 ---> OK"
                               "\nCAPK #50 ---> Checksum error!!!"
                               "\nCAPK #0A ---> OK"
                               "\nCAPK #FF ---> OK");
  EXPECT_EQ(read_file("keys.txt"), crlf(std::string(kBlockA) + kBlockB + kBlockC));
}

// The listing without the console: written to whatever stream it is given
// (a file here), with no pauses, so every row starts a line of its own; the
// console is never touched. count is the rows written, up to the damage.
TEST_F(CaKeyListing, ListingToAStreamWithoutTheConsole) {
  struct Case {
    const char* name;
    bool store;
    std::vector<CaKeyRecord> records;
    std::string tail;
    int want;
    int count;
    std::string listing;
  };
  std::vector<CaKeyRecord> many;
  std::string many_rows = kCaKeyListHeader;
  for (int i = 1; i <= 33; ++i) {
    CaKeySpec spec;
    spec.index = static_cast<std::uint8_t>(i);
    many.push_back(build_ca_key_record(spec, test_key_512_e3()));
    if (i == 20) {
      many.back().bytes[0] = 0;
      many.back().bytes[ca_key::kChecksum] ^= 1;  // not a cleared key: passed over
      continue;
    }
    many_rows += "\n" + fixture_key_row(hex_of(&spec.index, 1));
  }
  const Case cases[] = {
      {"33 records, one not in use: no pause at 16 or 32", true, many, "", 0, 32, many_rows},
      {"bad checksum listed and marked", true, {key_a_, bad_}, "", 0, 2,
       kCaKeyListHeader + "\n" + kRowA + "\n" + kRowBad + "\n---> Checksum error!!!"},
      {"empty store: the header", true, {}, "", 0, 0, kCaKeyListHeader},
      {"store ends inside a record", true, {key_a_, key_b_}, std::string(476, '\0'), 5, 2,
       kCaKeyListHeader + "\n" + kRowA + "\n" + kRowB},
      {"no store: nothing", false, {}, "", 4, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("cak.bin");
    std::remove("listing.txt");
    if (c.store) write_ca_store(c.records, c.tail);
    ScriptedTerminal console;  // stands by only to show that nothing reaches it
    OutputFile file;
    ASSERT_EQ(file.create("listing.txt"), 0);
    const Outcome listed = list_ca_keys_to(file, nullptr);
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(listed, c.want);
    EXPECT_EQ(listed.count, c.count);
    EXPECT_EQ(read_file("listing.txt"), crlf(c.listing));
    EXPECT_EQ(console.output(), "");
    EXPECT_FALSE(console.exhausted());
  }
}

// The export without the console: the file is the one the program's option
// writes (the same expected blocks as the end-to-end story), the progress
// lines go to the stream given, and the outcome names the file with the
// SHA-256 of the bytes on the disk.
TEST_F(CaKeyListing, ExportToAPathWithoutTheConsole) {
  CaKeyRecord unused = key_b_;
  unused.bytes[0] = 0;
  write_ca_store({key_a_, bad_, unused, key_b_, key_c_});
  ScriptedTerminal console;  // stands by only to show that nothing reaches it
  OutputFile progress;
  ASSERT_EQ(progress.create("progress.txt"), 0);
  const Outcome exported = export_ca_public_keys_to("keys.txt", &progress);
  ASSERT_TRUE(progress.finish());
  EXPECT_EQ(exported, 0);
  EXPECT_EQ(read_file("keys.txt"), crlf(kFixtureKeyExport + kBlockB + kBlockC));
  EXPECT_EQ(read_file("progress.txt"), crlf("\nCAPK #92 ---> OK"
                                            "\nCAPK #50 ---> Checksum error!!!"
                                            "\nCAPK #0A ---> OK"
                                            "\nCAPK #FF ---> OK"));
  EXPECT_EQ(exported.count, 3);
  ASSERT_EQ(exported.file_count, 1);
  EXPECT_STREQ(exported.files[0].name, "keys.txt");
  EXPECT_EQ(digest_hex(exported.files[0].sha256), sha256_of_file("keys.txt"));
  EXPECT_FALSE(exported.has_index);
  EXPECT_FALSE(exported.has_serial);
  EXPECT_EQ(console.output(), "");
  EXPECT_FALSE(console.exhausted());

  // Without a progress stream the file is the same.
  ASSERT_EQ(export_ca_public_keys_to("again.txt"), 0);
  EXPECT_EQ(read_file("again.txt"), read_file("keys.txt"));
  EXPECT_EQ(console.output(), "");
}

// What the outcome of an export that fails tells: a file that stays is
// named with its digest and the keys it holds; one that is not written, or
// removed, is not named.
TEST_F(CaKeyListing, ExportOutcomeOnFailures) {
  struct Case {
    const char* name;
    bool store;
    std::string tail;
    bool taken;      // keys.txt exists beforehand
    bool not_synced;
    int want;
    int count;
    bool named;      // the outcome names keys.txt
    std::string file;
  };
  const Case cases[] = {
      {"no store: the empty file stays", false, "", false, false, 4, 0, true, ""},
      {"store ends inside a record: the blocks before stay", true, std::string(100, '\x01'), false, false, 5, 1, true,
       crlf(kFixtureKeyExport)},
      {"name taken: the file is not touched", true, "", true, false, 9, 0, false, "precious"},
      {"not synced: the file is removed", true, "", false, true, 7, 0, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("keys.txt");
    std::remove("cak.bin");
    if (c.store) write_ca_store({key_a_}, c.tail);
    if (c.taken) write_file("keys.txt", "precious");
    Outcome exported;
    {
      FileFaults faults;
      if (c.not_synced) faults.fail_every(FileOp::kSync);
      exported = export_ca_public_keys_to("keys.txt");
    }
    EXPECT_EQ(exported, c.want);
    EXPECT_EQ(exported.count, c.count);
    EXPECT_EQ(exported.file_count, c.named ? 1 : 0);
    if (c.named) {
      EXPECT_STREQ(exported.files[0].name, "keys.txt");
      EXPECT_EQ(digest_hex(exported.files[0].sha256), sha256_of_file("keys.txt"));
    }
    EXPECT_EQ(file_present("keys.txt"), c.named || c.taken);
    if (file_present("keys.txt")) {
      EXPECT_EQ(read_file("keys.txt"), c.file);
    }
  }
}

TEST_F(CaKeyListing, ExportNeverOverwritesAFile) {
  write_ca_store({key_a_});
  write_file("keys.txt", "precious\n");
  ::chmod("keys.txt", 0640);
  ScriptedTerminal term("keys.txt\r");
  EXPECT_EQ(export_ca_public_keys(scripted_operator()), 9);
  EXPECT_EQ(read_file("keys.txt"), "precious\n");
  struct stat st {};
  ASSERT_EQ(::stat("keys.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // The second export under the same name finds the first one's file.
  ScriptedTerminal again("first.txt\r");
  EXPECT_EQ(export_ca_public_keys(scripted_operator()), 0);
  ScriptedTerminal twice("first.txt\r");
  EXPECT_EQ(export_ca_public_keys(scripted_operator()), 9);
  EXPECT_EQ(read_file("first.txt"), crlf(kBlockA));
}

TEST_F(CaKeyListing, ExportResults) {
  struct Case {
    const char* name;
    bool store;
    std::string tail;
    const char* keys;
    int rc;
    bool file_left;
    std::string file;
  };
  const Case cases[] = {
      {"escape", true, "", "keys\x1b", 2, false, ""},
      {"empty name", true, "", "\r", 7, false, ""},
      {"folder missing", true, "", "no/such.txt\r", 7, false, ""},
      {"no store: empty file stays", false, "", "keys.txt\r", 4, true, ""},
      {"store ends inside a record", true, std::string(100, '\x01'), "keys.txt\r", 5, true, crlf(kBlockA)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove("keys.txt");
    std::remove("cak.bin");
    if (c.store) write_ca_store({key_a_}, c.tail);
    ScriptedTerminal term(c.keys);
    EXPECT_EQ(export_ca_public_keys(scripted_operator()), c.rc);
    EXPECT_EQ(file_present("keys.txt"), c.file_left);
    if (c.file_left) {
      EXPECT_EQ(read_file("keys.txt"), c.file);
    }
  }
}

// A name of 19 characters is taken whole; a twentieth cannot be typed.
// A name of 255 characters is taken whole; a key past it is not.
TEST_F(CaKeyListing, ExportNameOf255Characters) {
  write_ca_store({});
  const std::string name = std::string(251, 'n') + ".txt";
  ScriptedTerminal term(name + "X\r");
  EXPECT_EQ(export_ca_public_keys(scripted_operator()), 0);
  EXPECT_TRUE(file_present(name));
  EXPECT_EQ(read_file(name), "");
}

// A key length that no key can have (not a multiple of 8 from 512 to 1984)
// makes the record no key at all: the listing marks it, the export leaves it
// out and the lookup answers 8. Each record is otherwise sound: its CAPK
// checksum is taken over what it says (RID, index 80, the key length / 8
// first modulus bytes, kept within the 248-byte field, and exponent 03).
TEST_F(CaKeyListing, KeyLengthsThatNoKeyHas) {
  struct Case {
    std::int16_t bits;
    const char* size_column;  // "%-4.4s" of the length
    bool valid;
  };
  const Case cases[] = {
      {9999, "9999", false}, {513, "513 ", false}, {504, "504 ", false}, {1992, "1992", false},
      {0, "0   ", false},    {-8, "-8  ", false},  {512, "512 ", true},  {1984, "1984", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    CaKeyRecord r;
    r.bytes[0] = 0x01;
    r.bytes[1] = 0x80;
    r.bytes[2] = static_cast<std::uint8_t>(c.bits & 0xFF);
    r.bytes[3] = static_cast<std::uint8_t>((c.bits >> 8) & 0xFF);
    r.bytes[4] = 0x03;
    r.bytes[8] = 0x01;
    for (int i = 0; i < 248; ++i) r.bytes[9 + i] = static_cast<std::uint8_t>(i + 1);
    r.bytes[533] = 0x12;
    r.bytes[534] = 0x30;
    const int hashed = std::clamp(c.bits / 8, 0, 248);
    const std::vector<std::uint8_t> modulus(r.bytes.begin() + 9, r.bytes.begin() + 9 + hashed);
    const auto checksum = expected_capk_checksum(kRid, 0x80, modulus, 3);
    std::copy(checksum.begin(), checksum.end(), r.bytes.begin() + 257);
    std::remove("keys.txt");
    write_ca_store({r});

    ScriptedTerminal list;
    EXPECT_EQ(list_ca_keys(scripted_operator()), 0);
    EXPECT_EQ(list.output(), kCaKeyListHeader + "\n80     " + c.size_column +
                                 "  12/2030     3         1      0102030405060708090A0B0C0D0E0F10..." +
                                 (c.valid ? "" : "\n---> Checksum error!!!"));

    ScriptedTerminal exported("keys.txt\r");
    EXPECT_EQ(export_ca_public_keys(scripted_operator()), 0);
    EXPECT_EQ(exported.output(),
              kExportHeading + "keys.txt" + "\nCAPK #80 ---> " + (c.valid ? "OK" : "Checksum error!!!"));
    const std::string file = read_file("keys.txt");
    if (c.valid) {
      const std::string head =
          std::string(61, '-') + "\r\n\r\nSize = " + std::to_string(c.bits) + " bits / Expiration = 12/2030\r\n";
      EXPECT_EQ(file.substr(0, head.size()), head);
    } else {
      EXPECT_EQ(file, "");
    }

    ScriptedTerminal lookup("80\r");
    CaKeyRecord found;
    EXPECT_EQ(lookup_ca_key(scripted_operator(), found), c.valid ? 0 : 8);
  }
}

// An export file that did not reach the disk whole is not reported as
// written, and is not left behind.
TEST_F(CaKeyListing, ExportReportsAFailedWrite) {
  write_ca_store({key_a_});
  FileFaults faults;
  faults.fail_every(FileOp::kSync);
  ScriptedTerminal term("keys.txt\r");
  EXPECT_EQ(export_ca_public_keys(scripted_operator()), 7);
  EXPECT_FALSE(file_present("keys.txt"));
}

}  // namespace
