// Options 7 and 9 of the real program over a prepared certif.bin: the listing,
// exports that succeed or fail, and the files they leave; the whole screen
// is compared with expected bytes.
#include <gtest/gtest.h>

#include <string>

#include "certstore/export_expected.h"
#include "certstore/record_fixture.h"
#include "support/run_binary.h"
#include "support/scripted_terminal.h"

namespace {

const std::string kBanner =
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
const std::string kPause = "\n(press any key)\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b               \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
const std::string kSerialPrompt =
    "\n\n\n-------------------------------------------------"
    "\nExport Issuer Public Key Certificate"
    "\n-------------------------------------------------\n"
    "\n-> Certificate Serial Number (hex) : [      ]\r-> Certificate Serial Number (hex) : [00012A";
const std::string kExportDialogue = kSerialPrompt + "\n-> Enter file name (with path and NO extension) : exp00012A";

TEST(CertificatesExport, ListingThenADamagedRecordRefused) {
  ScratchDir dir;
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
  EXPECT_EQ(run.out, kBanner + "7" +
                         "\n\nRegistered Issuer Certificates:"
                         "\n\nSerNum  CAPK  Issuer    Expiration  Description"
                         "\n-----------------------------------------------------------------------------"
                         "\nABCDEF  01    12345FFF  01/2026     first bank"
                         "\n00012A  92    456789FF  12/2015     bank"
                         "\n---> Checksum error!!!"
                         "\n00012A  92    456789FF  12/2015     bank"
                         "\n\nSUCCESS!" + kPause +
                         kBanner + "9" + kSerialPrompt + "\n\n**** ERROR: Certificate not valid!!!!" + kPause +
                         kBanner + "X\n\nBYE!" + kPause);
  EXPECT_EQ(read_file(dir.path() + "/certif.bin"), store);
}

TEST(CertificatesExport, ExportWritesBothFilesAndNeverOverwrites) {
  ScratchDir dir;
  const std::string store = in_use_record(1).bytes() + small_record().bytes();
  write_file("certif.bin", store);

  const RunResult run = run_sigilmaker(dir.path(), {"--rid", "A000000999"},
                                       "9" "00012a\r\r" "k"
                                       "9" "00012A\r\r" "k"
                                       "xk");

  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, kBanner + "9" + kExportDialogue + "\n\nSUCCESS!" + kPause +
                         kBanner + "9" + kExportDialogue + "\n\n**** ERROR: File already exists!" + kPause +
                         kBanner + "X\n\nBYE!" + kPause);
  EXPECT_EQ(read_file(dir.path() + "/exp00012A.TXT"), kSmallTxt);
  EXPECT_EQ(read_file(dir.path() + "/exp00012A.XML"), kSmallXml);
}

}  // namespace
