// The certificate listing, compared byte for byte with the screen it writes.
#include <gtest/gtest.h>

#include <string>

#include "certstore/certificate_listing.h"
#include "operations/certificate_operations.h"
#include "record_fixture.h"
#include "storage/output_file.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// The record of the line "000001  92    456789FF  12/2015     ABC".
RecordImage abc_record() {
  return RecordImage().flag(1).serial(1).capk_index(0x92).issuer("456789FF").expiry(0x12, 0x15).description("ABC").seal();
}

// numbered_record i lists as "0000ii  0A    123456FF  01/2030     #ii" (ii in hex).
RecordImage numbered_record(int i) {
  const std::string text = "#" + counting_hex(i, 1);
  return RecordImage().flag(1).serial(static_cast<std::uint32_t>(i)).capk_index(0x0A).issuer("123456FF")
      .expiry(0x01, 0x30).description(text).seal();
}
std::string numbered_line(int i) { return "0000" + counting_hex(i, 1) + "  0A    123456FF  01/2030     #" + counting_hex(i, 1); }

struct ListingCase {
  const char* name;
  std::string store;
  const char* keys;  // one key per expected pause
  int want;
  std::string screen;
};

std::vector<ListingCase> listing_cases() {
  std::vector<ListingCase> cases;
  cases.push_back({"empty store: heading only", "", "", 0, kCertificateListHeader});
  cases.push_back({"one record", abc_record().bytes(), "", 0,
                   kCertificateListHeader + "\n000001  92    456789FF  12/2015     ABC"});
  cases.push_back({"empty description ends the line after the date's blanks",
                   RecordImage().flag(1).serial(0xABCDEF).capk_index(0xF1).issuer("FFFFFFFF").expiry(0x02, 0x24).seal().bytes(),
                   "", 0, kCertificateListHeader + "\nABCDEF  F1    FFFFFFFF  02/2024     "});
  cases.push_back({"bad seal: warning below, next line after it; flag 0 and flag 2 records",
                   abc_record().break_seal().bytes() + RecordImage().flag(0).serial(9).seal().bytes() +
                       numbered_record(2).flag(2).seal().bytes(),
                   "", 0,
                   kCertificateListHeader +
                       "\n000001  92    456789FF  12/2015     ABC\n---> Checksum error!!!\n000002  0A    123456FF  01/2030     #02"});
  cases.push_back({"a description without its NUL is cut at its 32 bytes",
                   RecordImage().flag(1).serial(3).description(std::string(32, 'D')).put(36, 'E').seal().bytes(), "", 0,
                   kCertificateListHeader + "\n000003  00    45000000  00/2000     " + std::string(32, 'D')});
  cases.push_back({"partial tail: 11 after the complete records' lines",
                   abc_record().bytes() + numbered_record(2).bytes() + std::string(1023, '\x01'), "", 11,
                   kCertificateListHeader +
                       "\n000001  92    456789FF  12/2015     ABC\n000002  0A    123456FF  01/2030     #02"});

  {  // 20 in-use records: one pause, before the 16th line
    ListingCase c{"20 records: one pause before the 16th", "", "k", 0, kCertificateListHeader};
    for (int i = 1; i <= 20; ++i) {
      c.store += numbered_record(i).bytes();
      c.screen += (i == 16 ? kPause : "\n") + numbered_line(i);
    }
    cases.push_back(c);
  }
  {  // the 16th record not in use: no pause until position 32
    ListingCase c{"16th not in use: the pause moves to position 32", "", "k", 0, kCertificateListHeader};
    for (int i = 1; i <= 33; ++i) {
      if (i == 16) {
        c.store += numbered_record(i).flag(0).seal().bytes();
        continue;
      }
      c.store += numbered_record(i).bytes();
      c.screen += (i == 32 ? kPause : "\n") + numbered_line(i);
    }
    cases.push_back(c);
  }
  {  // past the reader's first 64 KiB: positions keep counting across reads
    ListingCase c{"100 records, 64 and 80 not in use: pauses at 16, 32, 48 and 96", "", "kkkk", 0,
                  kCertificateListHeader};
    for (int i = 1; i <= 100; ++i) {
      if (i == 64 || i == 80) {
        c.store += numbered_record(i).flag(0).seal().bytes();
        continue;
      }
      c.store += numbered_record(i).bytes();
      c.screen += (i % 16 == 0 ? kPause : "\n") + numbered_line(i);
    }
    cases.push_back(c);
  }
  return cases;
}

TEST(ListCertificates, ScreenByteForByte) {
  for (const auto& c : listing_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file("certif.bin", c.store);
    ScriptedTerminal term(c.keys);
    EXPECT_EQ(list_certificates(scripted_operator()), c.want);
    EXPECT_EQ(term.output(), c.screen);
    EXPECT_FALSE(term.exhausted());  // no pause more than expected
    EXPECT_EQ(term.keys_left(), 0u);  // and none less
    EXPECT_EQ(read_file("certif.bin"), c.store);
  }
}

TEST(ListCertificates, NoStoreGives10AndPrintsNothing) {
  ScratchDir dir;
  ScriptedTerminal term;
  EXPECT_EQ(list_certificates(scripted_operator()), 10);
  EXPECT_EQ(term.output(), "");
}

// The register without the console: written to whatever stream it is given
// (a file here) with no pauses, so a line that follows a pause on the screen
// follows a line end instead; the console is never touched.
TEST(ListCertificatesTo, StreamWithoutPausesOrConsole) {
  for (const auto& c : listing_cases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file("certif.bin", c.store);
    std::string want = c.screen;
    for (std::size_t at; (at = want.find(kPause)) != std::string::npos;) want.replace(at, kPause.size(), "\n");
    ScriptedTerminal console;  // stands by only to show that nothing reaches it
    OutputFile file;
    ASSERT_EQ(file.create("listing.txt"), 0);
    EXPECT_EQ(list_certificates_to(file, nullptr), c.want);
    ASSERT_TRUE(file.finish());
    EXPECT_EQ(read_file("listing.txt"), crlf(want));
    EXPECT_EQ(console.output(), "");
    EXPECT_FALSE(console.exhausted());
  }
}

// count is the records listed: in use, sound or not, up to the damage.
TEST(ListCertificates, CountsTheRecordsListed) {
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += numbered_record(i).bytes();
  struct Case {
    const char* name;
    bool store;
    std::string records;
    int want;
    int count;
  };
  const Case cases[] = {
      {"20 records, one pause", true, twenty, 0, 20},
      {"flag 0 passed over; flag 2 and a bad seal listed", true,
       abc_record().break_seal().bytes() + RecordImage().flag(0).serial(9).seal().bytes() +
           numbered_record(2).flag(2).seal().bytes(),
       0, 2},
      {"partial tail after two records", true, twenty.substr(0, 2048) + std::string(1023, '\x01'), 11, 2},
      {"empty store", true, "", 0, 0},
      {"no store", false, "", 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.store) write_file("certif.bin", c.records);
    ScriptedTerminal term("k");
    const Outcome listed = list_certificates(scripted_operator());
    EXPECT_EQ(listed, c.want);
    EXPECT_EQ(listed.count, c.count);
  }
}

}  // namespace
