// Options R and L of the real program over prepared stores, and what
// revocation changes in options 7 and 9: whole screens compared byte for
// byte, revoked.bin and the revocation list compared with images built
// here from their layouts, two instances revoking one certificate, and
// revoked.bin damaged every way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <string>
#include <vector>

#include "app/structured_output.h"
#include "base/installation.h"
#include "certstore/export_expected.h"
#include "certstore/record_fixture.h"
#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "support/ca_key_fixtures.h"
#include "support/run_binary.h"
#include "support/hex.h"
#include "support/pty_session.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

const std::vector<std::string> kArgs = {"--rid", "A000000999"};
const std::string kPass = "first custodian";

const std::string kRevokeHeading =
    "\n\n\n-------------------------------------------------"
    "\nRevoke Issuer Public Key Certificate"
    "\n-------------------------------------------------\n";
const std::string kListHeading =
    "\n\n\n-------------------------------------------------"
    "\nExport the revocation list to a text file"
    "\n-------------------------------------------------\n";
const std::string kReasons =
    "\n\nReason for revocation:"
    "\n1 - Issuer key compromised"
    "\n2 - CA key compromised"
    "\n3 - Issued in error"
    "\n4 - Superseded"
    "\n5 - Issuer left the scheme"
    "\n>? ";
// The question names the certificate, as the key creation's names the key.
const std::string kProceed = "\n\nCERTIFICATE 00012A WILL BE REVOKED.\nPROCEED (Y/N)? ";

// today is the clock's date (UTC) as YYYYMMDD, the date field's offer.
std::string today() {
  const std::time_t clock = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&clock, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02d", 1900 + utc.tm_year, 1 + utc.tm_mon, utc.tm_mday);
  return text;
}

// date_field is the date field offering the date, then what is typed.
std::string date_field(const std::string& offered, const std::string& typed = "") {
  const std::string prompt = "-> Revocation date (YYYYMMDD) : [";
  return "\n" + prompt + "        ]\r" + prompt + offered + typed;
}

// lf is an export file's text as the screen shows it, with bare line feeds.
std::string lf(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

// revocation_image lays out a revocation record from its layout: flag 1,
// serial at 1, RID at 4, CA key index at 9, date at 10, reason at 18, the
// certificate record's SHA-256 at 19, zeros, the SHA-1 seal at 1004.
std::string revocation_image(std::uint32_t serial, std::uint8_t index, const std::string& date, std::uint8_t reason,
                             const std::string& certificate) {
  std::string r(1024, '\0');
  r[0] = 1;
  r[1] = static_cast<char>(serial >> 16);
  r[2] = static_cast<char>(serial >> 8);
  r[3] = static_cast<char>(serial);
  r.replace(4, 5, "\xA0\x00\x00\x09\x99", 5);
  r[9] = static_cast<char>(index);
  r.replace(10, 8, date);
  r[18] = static_cast<char>(reason);
  const Sha256Digest digest = sha256(reinterpret_cast<const std::uint8_t*>(certificate.data()), certificate.size());
  r.replace(19, 32, reinterpret_cast<const char*>(digest.data()), 32);
  std::uint8_t seal[20];
  sha1(reinterpret_cast<const std::uint8_t*>(r.data()), 1004, seal);
  r.replace(1004, 20, reinterpret_cast<const char*>(seal), 20);
  return r;
}

class RevocationE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});
    write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir_.path());
    certificate_ = small_record().bytes();
    other_ = RecordImage().flag(1).serial(0xABCDEF).capk_index(0x92).issuer("12345FFF").expiry(0x01, 0x26)
                 .description("first bank").seal().bytes();
    put("certif.bin", other_ + certificate_);
  }
  RunResult run(const std::string& keys) { return run_sigilmaker(dir_.path(), kArgs, keys); }
  void put(const std::string& name, const std::string& content) { write_file(dir_.path() + "/" + name, content); }
  std::string file(const std::string& name) { return read_file(dir_.path() + "/" + name); }
  ScratchDir dir_;
  std::string certificate_;  // 00012A, signed with CA key 92
  std::string other_;        // ABCDEF
};

// list_block is one entry of the revocation list, from the file's layout.
std::string list_block(const std::string& date, const std::string& reason, const std::string& index,
                       const std::string& serial) {
  return std::string(61, '-') + "\r\n\r\nRevoked = " + date + " / Reason = " + reason +
         "\r\n\r\nRID ......... A0 00 00 09 99\r\n\r\nIndex ....... " + index + "\r\n\r\nSerial ...... " + serial +
         "\r\n\r\n";
}

// list_trailer is the list's end: the count and the SHA-1 of the entries'
// 9-byte forms (RID, index, serial number) one after the other.
std::string list_trailer(int count, const std::string& entries) {
  std::uint8_t digest[20];
  sha1(reinterpret_cast<const std::uint8_t*>(entries.data()), entries.size(), digest);
  std::string dump = "CheckSum ....";
  for (int i = 0; i < 20; ++i) {
    if (i == 16) dump += "\r\n" + std::string(13, ' ');
    dump += " " + hex_of(&digest[i], 1);
  }
  return std::string(61, '-') + "\r\n\r\nEntries = " + std::to_string(count) + "\r\n\r\n" + dump + "\r\n\r\n";
}

const std::string kSerialTyped = kRevokeHeading + kSerialField + "00012A";
// The certificate as its .TXT lists it, then its description and issuer
// identifier (the fixture's "bank" and 456789FF).
const std::string kShown = "\n\n" + lf(kSmallTxt) + "\n\nDescription. bank\nIssuer ..... 45 67 89 FF";
const std::string kCustodianAccepted = custodian_screen(1, 15) + kAccepted;
const std::string kDamaged = "\n\n**** ERROR: Revocation file is corrupted!!!";
const std::string kEntry00012A = std::string("\xA0\x00\x00\x09\x99\x92\x00\x01\x2A", 9);

TEST_F(RevocationE2e, RevokeListExportAndRevokeAgain) {
  const std::string date = today();
  const RunResult r = run("R00012a\r1\rY" + kPass + "\rk"  // revoked, with today's date
                          "7k"                             // the register marks it
                          "Llist.txt\rk"                   // the list
                          "Llist.txt\rk"                   // never overwritten
                          "R00012A\rk"                     // revoked already
                          "xk");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kMenu + "R" + kSerialTyped + kShown + kReasons + "1" + date_field(date) + kProceed + "Y" +
                       kCustodianAccepted + "\n\nSUCCESS!" + kPause +
                       kMenu + "7" + kCertificateListHeader +
                       "\nABCDEF  92    12345FFF  01/2026     first bank"
                       "\n00012A  92    456789FF  12/2015     bank (revoked)"
                       "\n\nSUCCESS!" + kPause +
                       kMenu + "L" + kListHeading + kFileNamePrompt + "list.txt\n\nSUCCESS!" + kPause +
                       kMenu + "L" + kListHeading + kFileNamePrompt + "list.txt\n>>>> list.txt exists already" +
                       "\n\n**** ERROR: File already exists!" +
                       kPause +
                       kMenu + "R" + kSerialTyped + "\n\n**** ERROR: Certificate already revoked!" + kPause +
                       kMenu + kBye);
  EXPECT_EQ(file("revoked.bin"), revocation_image(0x00012A, 0x92, date, 1, certificate_));
  EXPECT_EQ(file("list.txt"),
            list_block(date, "Issuer key compromised", "92", "00 01 2A") + list_trailer(1, kEntry00012A));
  EXPECT_EQ(file("certif.bin"), other_ + certificate_);
}

TEST_F(RevocationE2e, ListInStoreOrderAndEmptyList) {
  const std::string store = revocation_image(0xABCDEF, 0x92, "20250101", 5, other_) +
                            std::string(1024, '\0') +  // not in use: passed over
                            revocation_image(0x00012A, 0x92, "20240229", 3, certificate_);
  put("revoked.bin", store);
  RunResult r = run("Lboth.txt\rk" "xk");
  EXPECT_EQ(r.out, kMenu + "L" + kListHeading + kFileNamePrompt + "both.txt\n\nSUCCESS!" + kPause + kMenu + kBye);
  EXPECT_EQ(file("both.txt"), list_block("20250101", "Issuer left the scheme", "92", "AB CD EF") +
                                  list_block("20240229", "Issued in error", "92", "00 01 2A") +
                                  list_trailer(2, std::string("\xA0\x00\x00\x09\x99\x92\xAB\xCD\xEF", 9) + kEntry00012A));
  EXPECT_EQ(file("revoked.bin"), store);

  ::unlink((dir_.path() + "/revoked.bin").c_str());
  r = run("Lnone.txt\rk" "xk");
  EXPECT_EQ(file("none.txt"), list_trailer(0, ""));
  EXPECT_FALSE(file_present(dir_.path() + "/revoked.bin"));
}

TEST_F(RevocationE2e, ExportOfARevokedCertificateAsksFirst) {
  put("revoked.bin", revocation_image(0x00012A, 0x92, "20250101", 4, certificate_));
  const std::string question = "\nCertificate revoked. Export anyway (Y/N)?";
  const RunResult r = run("900012A\rN" "k"
                          "900012A\rY\r" "k"
                          "9ABCDEF\r\r" "k"  // not revoked: no question
                          "xk");
  EXPECT_EQ(r.out, kMenu + "9" + kExportCertificateHeading + kSerialField + "00012A" + question + "N" +
                       "\n\nCANCELLED!" + kPause +
                       kMenu + "9" + kExportCertificateHeading + kSerialField + "00012A" + question + "Y" +
                       kExportNamePrompt + "exp00012A\n\nSUCCESS!" + kPause +
                       kMenu + "9" + kExportCertificateHeading + kSerialField + "ABCDEF" + kExportNamePrompt +
                       "expABCDEF\n\nSUCCESS!" + kPause + kMenu + kBye);
  EXPECT_EQ(file("exp00012A.TXT"), kSmallTxt);
  EXPECT_EQ(file("exp00012A.XML"), kSmallXml);
}

TEST_F(RevocationE2e, RefusalsAndCancellationsLeaveNoRecord) {
  const std::string date = today();
  const std::string reasons = kSerialTyped + kShown + kReasons;
  struct Case {
    const char* name;
    std::string keys;
    std::string screen;
  };
  const Case cases[] = {
      {"unknown serial", "R999999\rk", kRevokeHeading + kSerialField + "999999" +
                                           "\n\n**** ERROR: No certificate with this Serial Number!"},
      {"Escape at the serial number", "R\x1bk", kRevokeHeading + kSerialField + "\n\nCANCELLED!"},
      {"Escape at the reason", "R00012A\r\x1bk", reasons + "\n\nCANCELLED!"},
      {"Escape at the date", "R00012A\r2\x1bk", reasons + "2" + date_field(date) + "\n\nCANCELLED!"},
      {"N at the confirmation", "R00012A\r2\rNk", reasons + "2" + date_field(date) + kProceed + "N\n\nCANCELLED!"},
      {"a wrong passphrase, then Escape", "R00012A\r3\rYwrong passphrase\r\x1bk",
       reasons + "3" + date_field(date) + kProceed + "Y" + custodian_screen(1, 16) + kNotRecognized + "\n" +
           custodian_prompt(1) + "\n\nCANCELLED!"},
      {"dates refused", "R00012A\r4" + std::string(8, '\b') + "20250229\r" + std::string(8, '\b') + "29991231\r\x1bk",
       reasons + "4" + date_field(date, erased(1) + erased(1) + erased(1) + erased(1) + erased(1) + erased(1) +
                                            erased(1) + erased(1) + "20250229") +
           kInvalid + date_field("20250229", erased(1) + erased(1) + erased(1) + erased(1) + erased(1) + erased(1) +
                                                 erased(1) + erased(1) + "29991231") +
           kInvalid + date_field("29991231") + "\n\nCANCELLED!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.keys + "xk");
    EXPECT_EQ(r.out, kMenu + "R" + c.screen + kPause + kMenu + kBye);
    EXPECT_FALSE(file_present(dir_.path() + "/revoked.bin"));
  }
}

TEST_F(RevocationE2e, ACorrectedDateIsStored) {
  const RunResult r = run("R00012A\r2" + std::string(8, '\b') + "20240229\rY" + kPass + "\rk" "xk");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(file("revoked.bin"), revocation_image(0x00012A, 0x92, "20240229", 2, certificate_));
}

// Every way revoked.bin can be damaged: each option that reads it refuses
// with its own message, writes nothing and leaves the store as it was.
TEST_F(RevocationE2e, DamagedStoreRefusedEveryWay) {
  const std::string sound = revocation_image(0xABCDEF, 0x92, "20250101", 1, other_);
  std::string altered = sound;
  altered[18] = 2;  // the reason changed behind the seal
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"ends inside a record", sound + sound.substr(0, 1000)},
      {"a seal altered", sound + altered},
      {"a seal altered in a record of another serial number", altered},
  };
  const std::string keys = "R00012A\rk" "7k" "Llist.txt\rk" "900012A\rk" "xk";
  const std::string screen = kMenu + "R" + kSerialTyped + kDamaged + kPause + kMenu + "7" + kDamaged + kPause +
                             kMenu + "L" + kListHeading + kFileNamePrompt + "list.txt" + kDamaged + kPause + kMenu +
                             "9" + kExportCertificateHeading + kSerialField + "00012A" + kDamaged + kPause + kMenu +
                             kBye;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("revoked.bin", c.content);
    const RunResult r = run(keys);
    EXPECT_EQ(r.out, screen);
    EXPECT_EQ(file("revoked.bin"), c.content);
    EXPECT_FALSE(file_present(dir_.path() + "/list.txt"));
    EXPECT_FALSE(file_present(dir_.path() + "/exp00012A.TXT"));
  }
  // Not a regular file: a directory, then a FIFO that nobody writes (it
  // must not hang the program).
  ::unlink((dir_.path() + "/revoked.bin").c_str());
  ASSERT_EQ(::mkdir((dir_.path() + "/revoked.bin").c_str(), 0755), 0);
  EXPECT_EQ(run(keys).out, screen);
  ASSERT_EQ(::rmdir((dir_.path() + "/revoked.bin").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_.path() + "/revoked.bin").c_str(), 0644), 0);
  EXPECT_EQ(run(keys).out, screen);
  EXPECT_FALSE(file_present(dir_.path() + "/list.txt"));
}


// The journal names each revocation with its record, and a record that a
// lower_digest is the SHA-256 of bytes as the journal writes it.
std::string lower_digest(const std::string& bytes) {
  const Sha256Digest d = sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::string text = hex_of(d.data(), d.size());
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// kill left without its entry is named at the next start.
TEST_F(RevocationE2e, JournalNamesRevocationsAndARecordWithoutEntry) {
  const std::string date = today();
  RunResult r = run("R00012A\r5\rY" + kPass + "\rk" "Llist.txt\rk" "xk");
  ASSERT_EQ(r.exit_status, 0);
  const std::string record = file("revoked.bin");
  std::string journal = file("journal.log");
  EXPECT_NE(journal.find("\"event\":\"revoke_certificate\",\"result\":{\"name\":\"success\",\"code\":0}"),
            std::string::npos);
  EXPECT_NE(journal.find("\"serial\":\"00012A\",\"index\":\"92\",\"reason\":\"issuer_left_scheme\",\"date\":\"" +
                         date + "\",\"store\":\"revoked.bin\",\"offset\":0,\"record_sha256\":\"" +
                         lower_digest(record) + "\""),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("\"count\":1,\"files\":[{\"name\":\"list.txt\",\"sha256\":\"" +
                         lower_digest(file("list.txt")) + "\"}]"),
            std::string::npos)
      << journal;

  // A revocation synced to the disk whose entry a kill cut off.
  const std::string lost = revocation_image(0xABCDEF, 0x92, "20250101", 2, other_);
  put("revoked.bin", record + lost);
  r = run("xk");
  journal = file("journal.log");
  const std::size_t found = journal.find("\"event\":\"record_found_without_entry\"");
  ASSERT_NE(found, std::string::npos) << journal;
  EXPECT_NE(journal.find("\"store\":\"revoked.bin\",\"offset\":1024,\"record_sha256\":\"" + lower_digest(lost) + "\"",
                         found),
            std::string::npos)
      << journal;  // Each entry carries what its event must, and every record is accounted for.
  const RunResult verified = run_sigilmaker(dir_.path(), {"--verify-journal"}, "");
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
}

// Two instances revoke one certificate: the first stops at the custodian's
// passphrase while the second revokes it whole; the first's append then
// finds it revoked under the store's lock. One record stays.
// revoke_up_to_passphrase answers each question once it stands on the
// screen: a terminal drops keys typed ahead of a question.
void revoke_up_to_passphrase(PtySession& session, const std::string& reason) {
  ASSERT_TRUE(session.read_until(">? "));
  session.send("R");
  ASSERT_TRUE(session.read_until("(hex) : ["));
  session.send("00012A\r");
  ASSERT_TRUE(session.read_until("\n>? "));
  session.send(reason);
  ASSERT_TRUE(session.read_until("(YYYYMMDD) : ["));
  session.send("\r");
  ASSERT_TRUE(session.read_until("PROCEED (Y/N)? "));
  session.send("Y");
  ASSERT_TRUE(session.read_until("Enter passphrase : "));
}

TEST_F(RevocationE2e, TwoInstancesRevokingOneCertificate) {
  PtySession first(dir_.path());
  revoke_up_to_passphrase(first, "1");

  PtySession second(dir_.path());
  revoke_up_to_passphrase(second, "4");
  second.send(kPass + "\r");
  ASSERT_TRUE(second.read_until("SUCCESS!"));
  const std::string stored = file("revoked.bin");
  EXPECT_EQ(stored, revocation_image(0x00012A, 0x92, today(), 4, certificate_));

  first.send(kPass + "\r");
  EXPECT_TRUE(first.read_until("**** ERROR: Certificate already revoked!"));
  EXPECT_EQ(file("revoked.bin"), stored);
}

// The subcommands: revocations in JSON and CSV read back by python3,
// export-revocations writing the very bytes of option L, and certificates
// marking what is revoked.
TEST_F(RevocationE2e, Subcommands) {
  const std::string first = revocation_image(0xABCDEF, 0x92, "20250101", 5, other_);
  put("revoked.bin", first + revocation_image(0x00012A, 0x92, "20240229", 3, certificate_));
  const auto command = [this](std::vector<std::string> args) { return run_sigilmaker(dir_.path(), args, ""); };

  const RunResult json = command({"revocations", "--format", "json"});
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(json.err, "");
  const ParsedJson doc = parse_json_document(json.out);
  ASSERT_TRUE(doc.ok) << doc.error << json.out;
  const ParsedObject want_first = {{"serial", "s:ABCDEF"},   {"rid", "s:A000000999"},
                                   {"ca_index", "s:92"},     {"date", "s:2025-01-01"},
                                   {"reason", "s:issuer_left_scheme"},
                                   {"certificate_sha256", "s:" + lower_digest(other_)},
                                   {"valid", "b:true"}};
  ASSERT_EQ(doc.records.size(), 2u);
  EXPECT_EQ(doc.records[0], want_first);
  EXPECT_EQ(doc.records[1][4], (std::pair<std::string, std::string>{"reason", "s:issued_in_error"}));

  const RunResult csv = command({"revocations", "--format", "csv"});
  bool ok = false;
  const auto rows = parse_csv(csv.out, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"serial", "rid", "ca_index", "date", "reason", "certificate_sha256", "valid"}));
  EXPECT_EQ(rows[2][0], "00012A");
  EXPECT_EQ(rows[2][3], "2024-02-29");

  const RunResult exported = command({"export-revocations", "cmd.txt"});
  EXPECT_EQ(exported.exit_status, 0);
  const std::string list = list_block("20250101", "Issuer left the scheme", "92", "AB CD EF") +
                           list_block("20240229", "Issued in error", "92", "00 01 2A") +
                           list_trailer(2, std::string("\xA0\x00\x00\x09\x99\x92\xAB\xCD\xEF", 9) + kEntry00012A);
  EXPECT_EQ(file("cmd.txt"), list);
  EXPECT_EQ(exported.out, lower_digest(list) + "  cmd.txt\n");
  const RunResult again = command({"export-revocations", "cmd.txt"});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(again.err, "sigilmaker: export-revocations: cmd.txt already exists; nothing was written\n");

  // A revoked certificate is exported only when the command says so, as
  // option 9 asks first; the refusal names the revocation and is journaled.
  const RunResult refused = command({"export-certificate", "00012A", "--rid", "A000000999"});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "sigilmaker: export-certificate: certificate 00012A was revoked on 2024-02-29 (issued_in_error); "
            "nothing was written; give --revoked to export it all the same\n");
  EXPECT_FALSE(file_present(dir_.path() + "/exp00012A.TXT"));
  EXPECT_FALSE(file_present(dir_.path() + "/exp00012A.XML"));
  const std::string journal = file("journal.log");
  EXPECT_NE(journal.find("\"event\":\"export_certificate\",\"result\":{\"name\":\"certificate_revoked\",\"code\":19}"),
            std::string::npos)
      << journal;
  const RunResult anyway = command({"export-certificate", "00012A", "--revoked", "--rid", "A000000999"});
  EXPECT_EQ(anyway.exit_status, 0) << anyway.err;
  EXPECT_EQ(anyway.err, "");
  EXPECT_EQ(file("exp00012A.TXT"), kSmallTxt);
  EXPECT_EQ(anyway.out, lower_digest(kSmallTxt) + "  exp00012A.TXT\n" + lower_digest(kSmallXml) + "  exp00012A.XML\n");
  // A certificate that is not revoked needs no --revoked, and takes it.
  EXPECT_EQ(command({"export-certificate", "ABCDEF", "--revoked", "--rid", "A000000999", "--dir", "."}).exit_status, 0);

  const RunResult marked = command({"certificates", "--format", "csv"});
  EXPECT_EQ(marked.exit_status, 0);
  const auto certificates = parse_csv(marked.out, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(certificates.size(), 3u);
  EXPECT_EQ(certificates[0][8], "revoked");
  EXPECT_EQ(certificates[1][8], "true");
  EXPECT_EQ(certificates[1][9], "issuer_left_scheme");

  // A stored date that is no YYYYMMDD is shown as it is stored, never made
  // to look like a date.
  put("revoked.bin", revocation_image(0xABCDEF, 0x92, "2025013X", 5, other_));
  const RunResult odd = command({"revocations", "--format", "csv"});
  EXPECT_EQ(odd.exit_status, 0) << odd.err;
  const auto odd_rows = parse_csv(odd.out, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(odd_rows.size(), 2u);
  EXPECT_EQ(odd_rows[1][3], "2025013X");

  // A damaged store: no list, and the register says it cannot tell.
  put("revoked.bin", first.substr(0, 100));
  EXPECT_EQ(command({"export-revocations", "broken.txt"}).exit_status, 1);
  const RunResult cannot_tell = command({"export-certificate", "ABCDEF", "--dir", "none", "--rid", "A000000999"});
  EXPECT_EQ(cannot_tell.exit_status, 1);
  EXPECT_EQ(cannot_tell.err,
            "sigilmaker: export-certificate: revoked.bin is damaged or cannot be read: whether ABCDEF is revoked "
            "cannot be told; nothing was written\n");
  EXPECT_FALSE(file_present(dir_.path() + "/broken.txt"));
  const RunResult unknown = command({"certificates", "--format", "csv"});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.err, "sigilmaker: revoked.bin is damaged or cannot be read: revoked and reason are unknown\n");
}

}  // namespace
