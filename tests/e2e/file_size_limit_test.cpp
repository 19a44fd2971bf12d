// A real file-size limit (setrlimit) with SIGXFSZ at its default action, as
// a shell's "ulimit -f" leaves it: every write that runs past the limit is a
// write failure (7) of the real program, never its end, and leaves the stores
// byte for byte as they were and no part of an output file. The limit hits
// either the store or output file itself, or the journal entry after it: a
// record or a file that the journal cannot name is taken back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "base/installation.h"
#include "certstore/export_expected.h"
#include "certstore/record_fixture.h"
#include "support/ca_key_fixtures.h"
#include "support/issuer_fixtures.h"
#include "support/run_binary.h"
#include "support/scratch_process.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

const std::vector<std::string> kArgs = {"--rid", "A000000999"};
const std::string kPass = "first custodian";  // of the fixture key 92 (512 bits, e = 3, 12/30)
const std::string kWriteFailed = "\n\n**** ERROR: Unable to write file!";

struct Case {
  const char* name;
  std::string keys;
  std::string store;     // the store the write goes to (the other is only read)
  rlim_t room;           // bytes the limit allows beyond the store's present length
  std::string screen;    // between the first menu and the last
  std::vector<std::string> never_left;  // output files that must not exist afterwards
  // The limit is where the journal will stand after the run's start entry,
  // and no lower than the store after the append: the record or the files
  // are written, and the entry naming them is not.
  bool journal_full = false;
};

// journal_limit runs the program until the journal is at least at_least
// bytes less a start entry long, and gives the limit that lets the next
// run's start entry in, with a margin for a longer process id, but no entry
// after it.
rlim_t journal_limit(const std::string& dir, std::size_t at_least) {
  for (;;) {
    const RunResult primed = run_sigilmaker(dir, kArgs, "x ");
    EXPECT_EQ(primed.exit_status, 0);
    const std::string journal = read_file(dir + "/journal.log");
    const std::size_t start = journal.rfind("{\"seq\"", journal.rfind("\"event\":\"start\""));
    const std::size_t start_line = journal.find('\n', start) + 1 - start;
    const rlim_t limit = journal.size() + start_line + 40;
    if (limit >= at_least) return limit;
  }
}

TEST(FileSizeLimit, WritesPastTheLimitFailWithSevenAndLeaveNothingBehind) {
  set_installation_rid({0xA0, 0x00, 0x00, 0x09, 0x99});
  const IssuerKey& issuer = issuer_key(512);
  const std::string signing = "8bank.txt\r000002\rd\rY92\r1230\r" + kPass + "\r ";
  const std::string export_dialogue =
      kExportCertificateHeading + kSerialField + "00012A" + kExportNamePrompt + "exp00012A";
  const std::vector<Case> cases = {
      {"CA key appended to cak.bin",
       "293\r512\r1230\r3\r1\r" + kPass + "\r" + kPass + "\rY ",
       "cak.bin",
       500,
       "2" + kCreateKeyHeading + kIndexField + "93" + kKeyLengthPrompt + "512" + kExpiryField + "1230" +
           kExponentPrompt + "3" + kCustodiansPrompt + "1" + enrol_screen(1, 15) + recap("93", 512, "12/30", 3, 1) +
           "\n\nWARNING: CA KEY #93 WILL BE CREATED.\nPROCEED (Y/N)? Y" + "\n\nPlease, wait..." + kWriteFailed,
       {}},
      {"certificate appended to certif.bin",
       signing,
       "certif.bin",
       500,
       "8" + kImportIssuerKeyHeading + kFileNamePrompt + "bank.txt" + kSerialField + "000002" + kDescriptionPrompt +
           "d" + "\n\n" + labelled_hex("Issuer ", {0x47, 0x61, 0x73, 0xFF}) + "\n" +
           labelled_hex("Modulus ", issuer.modulus) + "\n" + labelled_hex("Exponent ", {0x03}) +
           issuer_key_summary(issuer.modulus.size(), text_key_file(issuer)) +
           "\n\nISSUER PUBLIC KEY IMPORTED.\nPROCEED (Y/N)? Y" + kSignCertificateHeading + kIndexField + "92" +
           certificate_date_field("12/30", "1230") + custodian_screen(1, 15) + kAccepted + "\n\nPlease, wait..." +
           kWriteFailed,
       {}},
      {"CA key appended, its journal entry not",
       "293\r512\r1230\r3\r1\r" + kPass + "\r" + kPass + "\rY ",
       "cak.bin",
       1024,
       "2" + kCreateKeyHeading + kIndexField + "93" + kKeyLengthPrompt + "512" + kExpiryField + "1230" +
           kExponentPrompt + "3" + kCustodiansPrompt + "1" + enrol_screen(1, 15) + recap("93", 512, "12/30", 3, 1) +
           "\n\nWARNING: CA KEY #93 WILL BE CREATED.\nPROCEED (Y/N)? Y" + "\n\nPlease, wait..." + kWriteFailed,
       {},
       true},
      {"certificate appended, its journal entry not",
       signing,
       "certif.bin",
       1024,
       "8" + kImportIssuerKeyHeading + kFileNamePrompt + "bank.txt" + kSerialField + "000002" + kDescriptionPrompt +
           "d" + "\n\n" + labelled_hex("Issuer ", {0x47, 0x61, 0x73, 0xFF}) + "\n" +
           labelled_hex("Modulus ", issuer.modulus) + "\n" + labelled_hex("Exponent ", {0x03}) +
           issuer_key_summary(issuer.modulus.size(), text_key_file(issuer)) +
           "\n\nISSUER PUBLIC KEY IMPORTED.\nPROCEED (Y/N)? Y" + kSignCertificateHeading + kIndexField + "92" +
           certificate_date_field("12/30", "1230") + custodian_screen(1, 15) + kAccepted + "\n\nPlease, wait..." +
           kWriteFailed,
       {},
       true},
      {"CA public key export written, its journal entry not",
       "4keys.txt\r ",
       "",
       0,
       "4" + kExportCaKeysHeading + kFileNamePrompt + "keys.txt" + "\nCAPK #92 ---> OK" + kWriteFailed,
       {"keys.txt"},
       true},
      {"certificate export written, its journal entry not",
       "900012A\r\r ",
       "",
       0,
       "9" + export_dialogue + kWriteFailed,
       {"exp00012A.TXT", "exp00012A.XML"},
       true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
    write_file(dir.path() + "/bank.txt", text_key_file(issuer));
    write_file(dir.path() + "/certif.bin", in_use_record(1).bytes() + small_record().bytes());
    const std::string cak_before = read_file(dir.path() + "/cak.bin");
    const std::string certif_before = read_file(dir.path() + "/certif.bin");
    const rlim_t store_limit = (c.store.empty() ? 0 : read_file(dir.path() + "/" + c.store).size()) + c.room;
    const rlim_t limit = c.journal_full ? journal_limit(dir.path(), store_limit) : store_limit;
    const std::string journal_before = read_file(dir.path() + "/journal.log");

    RunResult r;
    {
      FileSizeLimit guard(limit, SIG_DFL);
      ASSERT_TRUE(guard.ok());
      r = run_sigilmaker(dir.path(), kArgs, c.keys + "x ");
    }
    EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, kMenu + c.screen + kPause + kMenu + kBye);
    EXPECT_EQ(read_file(dir.path() + "/cak.bin"), cak_before);
    EXPECT_EQ(read_file(dir.path() + "/certif.bin"), certif_before);
    for (const std::string& name : c.never_left) EXPECT_FALSE(file_present(dir.path() + "/" + name)) << name;
    // Whatever the journal took is whole entries after what it held.
    const std::string journal = read_file(dir.path() + "/journal.log");
    EXPECT_EQ(journal.substr(0, journal_before.size()), journal_before);
    EXPECT_TRUE(journal.empty() || journal.back() == '\n');
    if (c.journal_full) {
      EXPECT_EQ(journal.find(c.store.empty() ? "\"files\"" : "\"record_sha256\"", journal_before.size()),
                std::string::npos);
    }
  }
}

// A journal that cannot take the run's start entry: nothing runs at all.
TEST(FileSizeLimit, NoRoomForTheStartEntryEndsTheStart) {
  ScratchDir dir;
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir.path());
  const std::string cak_before = read_file(dir.path() + "/cak.bin");
  RunResult r;
  {
    FileSizeLimit guard(100, SIG_DFL);
    ASSERT_TRUE(guard.ok());
    r = run_sigilmaker(dir.path(), kArgs, "4keys.txt\r x ");
  }
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "sigilmaker: cannot write the journal journal.log in the working directory (it must be a regular file "
            "this user may write, on a disk with room); nothing was done\n");
  EXPECT_EQ(read_file(dir.path() + "/cak.bin"), cak_before);
  EXPECT_EQ(read_file(dir.path() + "/journal.log"), "");
  EXPECT_FALSE(file_present(dir.path() + "/keys.txt"));
}

}  // namespace
