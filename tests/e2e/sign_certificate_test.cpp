// Option 8 of the real program: CA keys made through option 2, issuer key
// files of the three formats, the whole screen of a signing compared byte
// for byte, and every certificate recovered by the OpenSSL command line
// with the CA public key read from cak.bin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/openssl_recover.h"
#include "support/run_binary.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"

namespace {

const std::vector<std::string> kArgs = {"--rid", "A000000999"};
const std::string kPass = "first custodian";

// One custodian typing a 15-character passphrase that is accepted.
const std::string kCustodianAccepted = custodian_screen(1, 15) + kAccepted;

// Three CA keys made once through option 2 of the program:
// 92 (1024 bits, e = 3, 12/30), 07 (800 bits, e = 3, 06/28), 05 (512 bits, e = 65537, 06/25).
const std::string& ca_store() {
  static const std::string store = [] {
    ScratchDir dir;
    const std::string create = "2";
    const std::string tail = "1\r" + kPass + "\r" + kPass + "\rYk";
    // 06/25 has gone by: the operator confirms it.
    const RunResult run = run_sigilmaker(dir.path(), kArgs,
                                         create + "92\r1024\r1230\r3\r" + tail + create + "07\r800\r0628\r3\r" + tail +
                                             create + "05\r512\r0625\rY65537\r" + tail + "xk");
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    return read_file(dir.path() + "/cak.bin");
  }();
  return store;
}

CaPublicKey ca_public_key(std::uint8_t index) {
  const std::string& store = ca_store();
  for (std::size_t at = 0; at + 1024 <= store.size(); at += 1024) {
    const auto* r = reinterpret_cast<const std::uint8_t*>(store.data() + at);
    if (r[1] != index) continue;
    const int bits = r[2] | (r[3] << 8);
    CaPublicKey key;
    key.modulus.assign(r + 9, r + 9 + bits / 8);
    key.exponent = static_cast<std::uint32_t>(r[4] | (r[5] << 8) | (r[6] << 16)) | (std::uint32_t{r[7]} << 24);
    return key;
  }
  ADD_FAILURE() << "no CA key " << int{index};
  return {};
}

ByteVec record_slice(const std::string& store, std::size_t record, std::size_t offset, std::size_t size) {
  const std::size_t at = record * 1024 + offset;
  return ByteVec(store.begin() + static_cast<std::ptrdiff_t>(at),
                 store.begin() + static_cast<std::ptrdiff_t>(at + size));
}

class SignE2e : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir_.path() + "/cak.bin", ca_store()); }
  RunResult run(const std::string& keys) { return run_sigilmaker(dir_.path(), kArgs, keys); }
  std::string store() { return read_file(dir_.path() + "/certif.bin"); }
  void put(const std::string& name, const std::string& content) { write_file(dir_.path() + "/" + name, content); }
  ScratchDir dir_;
};

TEST_F(SignE2e, WholeScreenOfASipSigning) {
  const IssuerKey& issuer = issuer_key(512);
  put("bank.sip", sip_file(issuer));
  const RunResult r = run("8bank.sip\r\rBank of tests\rY92\r\r" + kPass + "\rk" + "xk");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "bank.sip" + kSerialField + "123456" +
                       kDescriptionPrompt + "Bank of tests" + "\n\n" +
                       labelled_hex("Issuer ", {0x47, 0x61, 0x73, 0xFF}) + "\n" +
                       labelled_hex("Modulus ", issuer.modulus) + "\n" + labelled_hex("Exponent ", {0x03}) +
                       issuer_key_summary(issuer.modulus.size(), sip_file(issuer)) + "\n\nISSUER PUBLIC KEY IMPORTED.\nPROCEED (Y/N)? Y" + kSignCertificateHeading + kIndexField +
                       "92" + certificate_date_field("12/30", "1230") + kCustodianAccepted + "\n\nPlease, wait..." +
                       "\n\nSUCCESS!" + kPause + kMenu + kBye);

  // The stored record, byte for byte from the record layout; the
  // certificate is checked by recovering it.
  const std::string s = store();
  ASSERT_EQ(s.size(), 1024u);
  ByteVec want(1024, 0);
  auto put_at = [&want](std::size_t offset, const ByteVec& bytes) {
    std::copy(bytes.begin(), bytes.end(), want.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  put_at(0, {0x01, 0x12, 0x34, 0x56});
  put_at(4, bytes_of("Bank of tests"));
  put_at(36, {0x47, 0x61, 0x73, 0xFF, 0x00, 0x04, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x03});
  put_at(52, issuer.modulus);
  put_at(300, {0x92});
  put_at(301, record_slice(s, 0, 301, 128));
  put_at(549, {0x12, 0x30});
  put_at(1004, sha1_bytes(ByteVec(want.begin(), want.begin() + 1004)));
  EXPECT_EQ(hex_of(bytes_of(s)), hex_of(want));

  const ByteVec recovered = openssl_recover(dir_.path(), ca_public_key(0x92), record_slice(s, 0, 301, 128));
  ASSERT_EQ(recovered.size(), 128u);
  expect_emv_certificate(recovered, {{0x47, 0x61, 0x73, 0xFF}, {0x12, 0x30}, {0x12, 0x34, 0x56}, &issuer});
}

// One certificate from each format, one per shape: .SIP under the 1024-bit
// key (padding), .INP under the 800-bit key (exact fit), text under the
// 512-bit key (remainder). Binary files offer their serial number and date.
TEST_F(SignE2e, EachFormatEachShape) {
  const IssuerKey& issuer = issuer_key(512);
  const IssuerKey& issuer_e65537 = issuer_key(512, 65537);
  put("bank.sip", sip_file(issuer));
  IssuerFileSpec inp_spec;
  inp_spec.issuer_id = {0x54, 0x13, 0x33, 0xFF};
  inp_spec.serial = {0x00, 0x00, 0x07};
  inp_spec.date = {0x06, 0x28};
  put("bank.inp", inp_file(issuer, inp_spec));
  put("bank.txt", text_key_file(issuer_e65537, "4000 12"));

  const RunResult r = run("8bank.sip\r\rsip\rY92\r\r" + kPass + "\rk" +   //
                          "8bank.inp\r\rinp\rY07\r\r" + kPass + "\rk" +   //
                          "8bank.txt\r00a001\rtext\rY05\r0625\rY" + kPass + "\rk" + "xk");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find(kSerialField + "123456" + kDescriptionPrompt + "sip"), std::string::npos);
  EXPECT_NE(r.out.find(certificate_date_field("12/30", "1230") + kCustodianAccepted), std::string::npos);
  EXPECT_NE(r.out.find(kSerialField + "000007" + kDescriptionPrompt + "inp"), std::string::npos);
  EXPECT_NE(r.out.find(certificate_date_field("06/28", "0628") + kCustodianAccepted), std::string::npos);
  // The text format gives neither: both fields start empty and take what is typed.
  EXPECT_NE(r.out.find(kSerialField + "00A001" + kDescriptionPrompt + "text"), std::string::npos);
  // 06/25 has gone by: the operator confirms it.
  EXPECT_NE(r.out.find(certificate_date_field("06/25", "0625") + kPastDate + "Y" + kCustodianAccepted),
            std::string::npos);
  EXPECT_NE(r.out.find(labelled_hex("Exponent ", {0x01, 0x00, 0x01}) +
                       issuer_key_summary(issuer_e65537.modulus.size(), text_key_file(issuer_e65537, "4000 12")) +
                       "\n\nISSUER"),
            std::string::npos);

  const std::string s = store();
  ASSERT_EQ(s.size(), 3 * 1024u);
  struct Want {
    std::uint8_t ca;
    std::size_t nca;
    CertificateExpectation cert;
    const char* remainder;  // 16-bit little-endian remainder length
  } wants[] = {
      {0x92, 128, {{0x47, 0x61, 0x73, 0xFF}, {0x12, 0x30}, {0x12, 0x34, 0x56}, &issuer}, "0000"},
      {0x07, 100, {{0x54, 0x13, 0x33, 0xFF}, {0x06, 0x28}, {0x00, 0x00, 0x07}, &issuer}, "0000"},
      {0x05, 64, {{0x40, 0x00, 0x12, 0xFF}, {0x06, 0x25}, {0x00, 0xA0, 0x01}, &issuer_e65537}, "2400"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Want& w = wants[i];
    EXPECT_EQ(hex_of(record_slice(s, i, 300, 1)), hex_of({w.ca}));
    EXPECT_EQ(hex_of(record_slice(s, i, 46, 2)), w.remainder);
    EXPECT_EQ(hex_of(record_slice(s, i, 1, 3)), hex_of(w.cert.serial));
    EXPECT_EQ(hex_of(record_slice(s, i, 549, 2)), hex_of(w.cert.date));
    const ByteVec recovered = openssl_recover(dir_.path(), ca_public_key(w.ca), record_slice(s, i, 301, w.nca));
    ASSERT_EQ(recovered.size(), w.nca);
    expect_emv_certificate(recovered, w.cert);
  }
}

// A month beyond the CA key's is asked about; N brings the field back
// empty, as the past-date question does.
TEST_F(SignE2e, DateBeyondTheCaKeyAsksFirst) {
  put("bank.txt", text_key_file(issuer_key(512)));
  const RunResult r = run("8bank.txt\r000001\rd\rY92\r0131\rN0231\rY" + kPass + "\rk" + "xk");
  EXPECT_EQ(r.exit_status, 0);
  const std::string question = "\nDate exceeds CA Key expiration. Proceed (Y/N)?";
  EXPECT_NE(r.out.find(certificate_date_field("12/30", "0131") + question + "N" + certificate_date_field("12/30", "0231") +
                       question + "Y" + kCustodianAccepted + "\n\nPlease, wait...\n\nSUCCESS!"),
            std::string::npos)
      << r.out;
  const std::string s = store();
  ASSERT_EQ(s.size(), 1024u);
  EXPECT_EQ(hex_of(record_slice(s, 0, 549, 2)), "0231");
  const ByteVec recovered = openssl_recover(dir_.path(), ca_public_key(0x92), record_slice(s, 0, 301, 128));
  ASSERT_EQ(recovered.size(), 128u);
  EXPECT_EQ(hex_of(ByteVec(recovered.begin() + 6, recovered.begin() + 8)), "0231");
}

// An expiry month gone by is asked about; N brings the field back empty,
// and the certificate gets the date typed then.
TEST_F(SignE2e, DateInThePastAsksAndNClearsTheField) {
  put("bank.txt", text_key_file(issuer_key(512)));
  const RunResult r = run("8bank.txt\r000001\rd\rY92\r0120\rN1229\r" + kPass + "\rk" + "xk");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find(certificate_date_field("12/30", "0120") + kPastDate + "N" +
                       certificate_date_field("12/30", "1229") + kCustodianAccepted + "\n\nPlease, wait...\n\nSUCCESS!"),
            std::string::npos)
      << r.out;
  const std::string s = store();
  ASSERT_EQ(s.size(), 1024u);
  EXPECT_EQ(hex_of(record_slice(s, 0, 549, 2)), "1229");
}

// A text file written by hand and refused names the file, the line and
// what its keyword takes, or the keyword missing, before the error.
TEST_F(SignE2e, RefusedTextFileSaysWhy) {
  put("bank.txt", "BIN 476173\nMOD 1234\nEXP 03\n");
  put("nomod.txt", "; from the issuer\nBIN 476173\nEXP 03\n");
  const RunResult r = run("8bank.txt\rk8nomod.txt\rkxk");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "bank.txt" +
                       "\n>>>> bank.txt, line 2: MOD takes 128 to 496 hexadecimal digits in steps of 16, not 4" +
                       "\n\n**** ERROR: Invalid file format!" + kPause +  //
                       kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "nomod.txt" +
                       "\n>>>> nomod.txt, no MOD line" + "\n\n**** ERROR: Invalid file format!" + kPause + kMenu +
                       kBye);
}

TEST_F(SignE2e, UsedSerialNumberAndShortCaKey) {
  put("bank.sip", sip_file(issuer_key(512)));
  put("long.txt", text_key_file(issuer_key(576)));
  const std::string used = "8bank.sip\r\r";
  const std::string too_short = "8long.txt\r000009\rd\rY05\r";
  const RunResult r = run("8bank.sip\r\rd\rY92\r\r" + kPass + "\rk" + used + "k" + too_short + "k" + "xk");
  EXPECT_EQ(r.exit_status, 0);
  const std::size_t second = r.out.find(kMenu + "8", r.out.find("SUCCESS!"));
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(r.out.substr(second),
            kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "bank.sip" + kSerialField + "123456" +
                "\n\n**** ERROR: Serial Number already in use!" + kPause +  //
                kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "long.txt" + kSerialField + "000009" +
                kDescriptionPrompt + "d\n\n" + labelled_hex("Issuer ", {0x47, 0x61, 0x73, 0xFF}) + "\n" +
                labelled_hex("Modulus ", issuer_key(576).modulus) + "\n" + labelled_hex("Exponent ", {0x03}) +
                issuer_key_summary(72, text_key_file(issuer_key(576))) + "\n\nISSUER PUBLIC KEY IMPORTED.\nPROCEED (Y/N)? Y" + kSignCertificateHeading + kIndexField + "05" +
                "\n\n**** ERROR: Length of CA key must be equal or greater than the negth of the Issuer key!" + kPause +
                kMenu + kBye);
  EXPECT_EQ(store().size(), 1024u);
}

TEST_F(SignE2e, EscapeAtEachPromptLeavesCertifBinAlone) {
  put("bank.sip", sip_file(issuer_key(512)));
  put("bank.txt", text_key_file(issuer_key(512)));
  ASSERT_EQ(run("8bank.sip\r\rd\rY92\r\r" + kPass + "\rkxk").exit_status, 0);
  const std::string before = store();
  ASSERT_EQ(before.size(), 1024u);

  const std::string fresh = "8bank.txt\r000002\r";  // a serial number that is still free
  const std::vector<std::string> cancels = {
      "8\x1b",                                           // file name
      "8\r",                                             // empty file name
      "8bank.sip\r\x1b",                                 // serial number
      fresh + "\x1b",                                    // description
      fresh + "d\rN",                                    // PROCEED (Y/N)?
      fresh + "d\rY\x1b",                                // CAPK index
      fresh + "d\rY92\r\x1b",                            // expiration date
      fresh + "d\rY92\r1230\r\x1b",                      // custodian
      fresh + "d\rY92\r1230\rwrong passphrase\r\x1b",    // custodian after a refusal
  };
  std::string keys;
  for (const auto& c : cancels) keys += c + "k";
  const RunResult r = run(keys + "xk");
  EXPECT_EQ(r.exit_status, 0);
  std::size_t cancelled = 0;
  for (std::size_t at = r.out.find("\n\nCANCELLED!" + kPause); at != std::string::npos;
       at = r.out.find("\n\nCANCELLED!" + kPause, at + 1)) {
    ++cancelled;
  }
  EXPECT_EQ(cancelled, cancels.size()) << r.out;
  EXPECT_EQ(r.out.find("Please, wait..."), std::string::npos);
  EXPECT_EQ(store(), before);
}

}  // namespace
