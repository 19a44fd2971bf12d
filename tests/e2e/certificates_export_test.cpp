// Options 7 and 9 of the real program over a prepared certif.bin: the listing,
// exports that succeed or fail, and the files they leave; the whole screen
// is compared with expected bytes.
#include <gtest/gtest.h>

#include <string>

#include "certstore/export_expected.h"
#include "certstore/record_fixture.h"
#include "support/run_binary.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

// Both tests type the serial as 00012a or 00012A, yet this text ends in the capital form: the
// program echoes hex letters in upper case.
const std::string kSerialPrompt = kExportCertificateHeading + kSerialField + "00012A";
// The name shown after the prompt is the one the program offers. The test answers it with Enter
// alone, and the files exp00012A.TXT and exp00012A.XML take that name.
const std::string kExportDialogue = kSerialPrompt + kExportNamePrompt + "exp00012A";

TEST(CertificatesExport, ListingThenADamagedRecordRefused) {
  ScratchDir dir;
  // The order of the records matters: a sealed ABCDEF, then 00012A with a broken seal, then the
  // same serial intact. The listing must go on past the damaged record, while the export must stop
  // at it and not fall through to the good copy.
  const std::string store = RecordImage().flag(1).serial(0xABCDEF).capk_index(0x01).issuer("12345FFF")
                                .expiry(0x01, 0x26).description("first bank").seal().bytes() +
                            small_record().break_seal().bytes() + small_record().bytes();
  write_file("certif.bin", store);

  const RunResult run = run_sigilmaker(dir.path(), {"--rid", "A000000999"},
                                       "7k"               // the listing, then the pause
                                       "9" "00012a\r" "k"  // the damaged first 00012A decides: 12
                                       "xk");

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kMenu + "7" + kCertificateListHeader +
                         "\nABCDEF  01    12345FFF  01/2026     first bank"
                         "\n00012A  92    456789FF  12/2015     bank"
                         "\n---> Checksum error!!!"
                         "\n00012A  92    456789FF  12/2015     bank"
                         "\n\nSUCCESS!" +
                         kPause + kMenu + "9" + kSerialPrompt + "\n\n**** ERROR: Certificate not valid!!!!" + kPause +
                         kMenu + kBye);
  // Neither the listing nor the refused export may change the store, damaged record included.
  EXPECT_EQ(read_file(dir.path() + "/certif.bin"), store);
}

TEST(CertificatesExport, ExportWritesBothFilesAndNeverOverwrites) {
  ScratchDir dir;
  const std::string store = in_use_record(1).bytes() + small_record().bytes();
  write_file("certif.bin", store);

  // In each round the first Enter ends the serial and the second accepts the offered name; k ends
  // the pause. The second round reaches the same dialogue and is refused only after the name is
  // known.
  const RunResult run = run_sigilmaker(dir.path(), {"--rid", "A000000999"},
                                       "9" "00012a\r\r" "k"
                                       "9" "00012A\r\r" "k"
                                       "xk");

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, kMenu + "9" + kExportDialogue + "\n\nSUCCESS!" + kPause + kMenu + "9" + kExportDialogue +
                         "\n>>>> exp00012A.TXT exists already" + "\n\n**** ERROR: File already exists!" + kPause + kMenu + kBye);
  // Read after the program has ended, so the refused second export must have left both files
  // whole.
  EXPECT_EQ(read_file(dir.path() + "/exp00012A.TXT"), kSmallTxt);
  EXPECT_EQ(read_file(dir.path() + "/exp00012A.XML"), kSmallXml);
}

}  // namespace
