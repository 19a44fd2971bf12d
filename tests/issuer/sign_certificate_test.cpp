// Certificate signing: the three shapes of an EMV issuer certificate
// recovered with the CA public key and checked field by field, the record
// it leaves, the faults that must never be issued, the wiping of the
// private exponent, the dialogue up to certif.bin, and the outcome that
// names the CA key, the serial number and the record appended.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>

#include "base/installation.h"
#include "bounded_terminal.h"
#include "crypto/sha256.h"
#include "issuer/issuer_key_file.h"
#include "issuer/sign_certificate.h"
#include "operations/issue_operation.h"
#include "support/ca_key_fixtures.h"
#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/result_compare.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"
#include "support/weak_key_fixtures.h"

namespace {

// Offsets in a certificate record, written out from the record layout.
constexpr std::size_t kSerial = 1, kDescription = 4, kCaBits = 40, kRemainder = 46, kCapkIndex = 300,
                      kCertificate = 301, kExpiryMonth = 549, kSeal = 1004;
// The private exponent area of a CA key record.
constexpr std::size_t kPrivateArea = 277;

// Every CA key record in these tests is built with this single passphrase, so one custodian
// completes the dialogue. It is 15 characters long, the number given to custodian_screen(1, 15); a
// longer or shorter text has to be checked against those calls.
const std::string kPassphrase = "first custodian";

// The RID is set before a test body builds its first CA key record or signs with it. A derived
// fixture that overrides SetUp has to call this one first, as ImportTest does.
class SignTest : public ::testing::Test {
 protected:
  void SetUp() override { set_installation_rid({0xA0, 0x00, 0x00, 0x09, 0x99}); }
};

// Generates one key per bit length and keeps it for the whole run, so the modulus used to recover
// a certificate is the one that signed it. References stay valid while other sizes are added,
// because std::map does not move its nodes; FaultsLeaveNoCertificate holds the 1024-bit key while
// asking for the 1152-bit one. Tests that need a damaged key alter a copy.
const CaKeyMaterial& ca_material(int bits) {
  static std::map<int, CaKeyMaterial> keys;
  auto found = keys.find(bits);
  if (found == keys.end()) {
    CaKeyMaterial m;
    // An exception, because the function returns a reference and gtest's ASSERT macros only work
    // in functions returning void.
    if (generate_key_material(bits, 3, m) != 0) throw std::runtime_error("CA key generation failed");
    found = keys.emplace(bits, m).first;
  }
  return found->second;
}

// Builds a new record on each call. Signing wipes the private exponent inside the record it is
// given, so a record serves for one signing while the cached material stays whole. The defaults
// give index 92 and expiry 12/30 in BCD, the values that the certificates and the date field are
// checked against.
CaKeyRecord ca_record(const CaKeyMaterial& material, std::uint8_t month = 0x12, std::uint8_t year = 0x30) {
  CaKeySpec spec;
  spec.index = 0x92;
  spec.expiry_month = month;
  spec.expiry_year = year;
  spec.passphrases = {kPassphrase};
  return build_ca_key_record(spec, material);
}

// issuer_record is what the signing finds: a .SIP file read, a serial
// number, a description and a date.
CertificateRecord issuer_record(const IssuerKey& key) {
  const std::string file = sip_file(key);
  CertificateRecord record;
  // EXPECT rather than ASSERT, since the helper returns a value: a parse failure is reported, but
  // the test goes on with the record as it is.
  EXPECT_EQ(parse_sip_key(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), record), 0);
  record.bytes[kDescription] = 'A';
  return record;
}

// Copies the bytes out, so a later change to the record does not alter the slice. The range is not
// checked: offset + size must stay within the record.
ByteVec slice(const CertificateRecord& r, std::size_t offset, std::size_t size) {
  return ByteVec(r.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 r.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// digest_of is the SHA-256 of bytes read back from a store file.
Sha256Digest digest_of(const std::string& bytes) {
  return sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The 256 bytes from 277 to 532, whatever the key length, so a wipe limited to the length of the
// exponent in use would leave any other non-zero bytes visible.
ByteVec private_area(const CaKeyRecord& r) {
  return ByteVec(r.bytes.begin() + kPrivateArea, r.bytes.begin() + kPrivateArea + 256);
}

// remainder is the number of issuer modulus bytes that do not fit in the certificate, which holds
// Nca - 36 of them. It is 0 when the modulus fits.
struct Shape {
  const char* name;
  int ca_bits;
  int issuer_bits;
  int remainder;
};

TEST_F(SignTest, ThreeShapesRecoverToTheEmvLayout) {
  // The sizes work out in bytes as follows. CA 128 leaves room for 92, so a 64-byte key is padded;
  // CA 100 leaves exactly 64; CA 64 leaves 28, so 36 are left over; CA 96 leaves 60, so 4 are left
  // over; CA 144 leaves 108 for a 144-byte key, so again 36.
  const Shape shapes[] = {
      {"padding: issuer key shorter than Nca-36", 1024, 512, 0},
      {"exact fit: Ni = Nca-36", 800, 512, 0},
      {"remainder: issuer key as long as the CA key", 512, 512, 36},
      {"remainder of 4 bytes", 768, 512, 4},
      {"long keys of equal length", 1152, 1152, 36},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    const CaKeyMaterial& ca = ca_material(s.ca_bits);
    const IssuerKey& issuer = issuer_key(s.issuer_bits);
    CaKeyRecord ca_key = ca_record(ca);
    CertificateRecord record = issuer_record(issuer);
    const CertificateRecord before = record;
    BoundedTerminal terminal(kPassphrase + "\r");
    ASSERT_TRUE(sign_issuer_certificate(scripted_key_questions(), record, ca_key).ok());
    EXPECT_FALSE(terminal.exhausted());
    EXPECT_TRUE(terminal.output().ends_with("\n\nPlease, wait...")) << terminal.output();

    // The record gains exactly the CAPK index, the CA key length, the
    // remainder length and the certificate.
    const std::size_t nca = static_cast<std::size_t>(s.ca_bits / 8);
    // Starting from the record as it was before signing turns the comparison of all 1024 bytes
    // into a check for stray writes: a byte changed outside the four fields set below fails the
    // test.
    CertificateRecord expected = before;
    expected.bytes[kCapkIndex] = 0x92;
    // The key length is stored in bits, low byte first: 1152 is 0x0480 and gives 80 04, 800 is
    // 0x0320 and gives 20 03.
    expected.bytes[kCaBits] = static_cast<std::uint8_t>(s.ca_bits & 0xFF);
    expected.bytes[kCaBits + 1] = static_cast<std::uint8_t>(s.ca_bits >> 8);
    expected.bytes[kRemainder] = static_cast<std::uint8_t>(s.remainder);
    // The certificate bytes are taken from the result itself, so this comparison says nothing
    // about them; the recovery below is what proves them. Only nca bytes are copied, so the rest
    // of the field must be unchanged.
    std::copy_n(record.bytes.begin() + kCertificate, nca, expected.bytes.begin() + kCertificate);
    EXPECT_EQ(hex_of(slice(record, 0, 1024)), hex_of(slice(expected, 0, 1024)));

    // The exponent 3 must match the one ca_material generates its keys with.
    const ByteVec recovered = public_recover(slice(record, kCertificate, nca), ca.modulus, 3);
    expect_emv_certificate(recovered, {{0x47, 0x61, 0x73, 0xFF}, {0x12, 0x30}, {0x12, 0x34, 0x56}, &issuer});
    EXPECT_EQ(hex_of(private_area(ca_key)), hex_of(ByteVec(256, 0))) << "private exponent area wiped";
  }
}

// 65537 fits in three bytes but is given here in four, 00 01 00 01, and the leading zero has to
// survive into the hash. The 96-byte modulus also exceeds the 92 bytes a 1024-bit CA key leaves,
// so a 4-byte remainder is hashed along with the exponent.
TEST_F(SignTest, FourByteExponentIsHashedAsGiven) {
  const CaKeyMaterial& ca = ca_material(1024);
  const IssuerKey& issuer = issuer_key(768, 65537, 4);
  CaKeyRecord ca_key = ca_record(ca);
  CertificateRecord record = issuer_record(issuer);
  BoundedTerminal terminal(kPassphrase + "\r");
  ASSERT_EQ(sign_issuer_certificate(scripted_key_questions(), record, ca_key), 0);
  const ByteVec recovered = public_recover(slice(record, kCertificate, 128), ca.modulus, 3);
  // Byte 14 of the recovered certificate is the length of the issuer's exponent, after the header,
  // format, identifier, expiry, serial number, two algorithm bytes and modulus length.
  EXPECT_EQ(recovered[14], 4);
  expect_emv_certificate(recovered, {{0x47, 0x61, 0x73, 0xFF}, {0x12, 0x30}, {0x12, 0x34, 0x56}, &issuer});
}

// Faults that must end without a certificate, and with the private exponent
// area wiped whichever way the signing ends.
TEST_F(SignTest, FaultsLeaveNoCertificate) {
  const CaKeyMaterial& ca = ca_material(1024);
  // An exponent from another key, cut to the right length. The record is built around it, unlike
  // altered_area, which is changed after building, so here the fault lies in the key pair and not
  // in a record altered later.
  CaKeyMaterial wrong_d = ca;
  wrong_d.private_exponent = ca_material(1152).private_exponent;
  wrong_d.private_exponent.resize(ca.private_exponent.size());
  CaKeyMaterial small_modulus = ca;
  // RSA needs an input smaller than the modulus. A modulus starting with 10 is below a plaintext
  // starting with 6A, so the raw operation itself refuses, with code -4.
  small_modulus.modulus[0] = 0x10;  // below every plaintext, which starts with 6A

  CaKeyRecord altered_area = ca_record(ca);
  altered_area.bytes[kPrivateArea + 5] ^= 0x01;
  CaKeyRecord altered_date = ca_record(ca);
  // Byte 533 comes right after the private exponent area (277 + 256). The record was built with
  // 12/30, so 11 no longer agrees with what was sealed in.
  altered_date.bytes[533] = 0x11;
  CaKeyRecord bogus_length = ca_record(ca);
  // 0x0FA0 is 4000, low byte first, or 500 bytes against the 248 of the certificate field (301 to
  // 548). The case supplies no keys, so the refusal has to come without a custodian's passphrase.
  bogus_length.bytes[2] = 0xA0;  // 4000 bits: more than any certificate field holds
  bogus_length.bytes[3] = 0x0F;

  struct Case {
    const char* name;
    CaKeyRecord ca_key;
    std::string keys;
    int want;
  } cases[] = {
      {"private exponent that does not match the key", ca_record(wrong_d), kPassphrase + "\r", 8},
      {"raw operation refuses the plaintext", ca_record(small_modulus), kPassphrase + "\r", -4},
      {"Escape at the custodian", ca_record(ca), "\x1b", 2},
      {"Escape after a wrong passphrase", ca_record(ca), "wrong passphrase\r\x1b", 2},
      {"private exponent area altered", altered_area, kPassphrase + "\r", 8},
      {"expiry date altered", altered_date, kPassphrase + "\r", 8},
      {"CA key length beyond the field", bogus_length, "", 8},
  };
  // The loop variable is a non-const reference because signing wipes c.ca_key in place, and that
  // same record is inspected afterwards.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CertificateRecord record = issuer_record(issuer_key(512));
    BoundedTerminal terminal(c.keys);
    EXPECT_EQ(sign_issuer_certificate(scripted_key_questions(), record, c.ca_key), c.want);
    // The whole 248-byte field is compared, so a partly written certificate would show up as well
    // as a complete one.
    EXPECT_EQ(hex_of(slice(record, kCertificate, 248)), hex_of(ByteVec(248, 0)));
    EXPECT_EQ(hex_of(private_area(c.ca_key)), hex_of(ByteVec(256, 0)));
  }
}

// One record has no issuer key at all, the other claims an exponent of 5 bytes, one more than the
// 4 that FourByteExponentIsHashedAsGiven signs. Both passes share ca_key, so the second meets a
// private area already wiped and must still give 15: the issuer key's limits are judged first.
TEST_F(SignTest, IssuerKeyOutsideTheLimitsIsRefusedBeforeAnyoneIsAsked) {
  CaKeyRecord ca_key = ca_record(ca_material(1024));
  CertificateRecord no_key;
  CertificateRecord long_exponent = issuer_record(issuer_key(512));
  long_exponent.bytes[44] = 5;
  for (CertificateRecord* record : {&no_key, &long_exponent}) {
    BoundedTerminal terminal(kPassphrase + "\r");
    EXPECT_EQ(sign_issuer_certificate(scripted_key_questions(), *record, ca_key), 15);
    EXPECT_EQ(terminal.output(), "");
    EXPECT_EQ(hex_of(private_area(ca_key)), hex_of(ByteVec(256, 0)));
  }
}

// ------------------------------------------------------- the whole dialogue

class ImportTest : public SignTest {
 protected:
  // The base SetUp comes first because the records built here need the RID. The store then holds
  // two keys to choose from: 92 with 1024 bits and expiry 12/30, and 05 with 512 bits and expiry
  // 06/25. The short one is there for issuer keys that are too long for it.
  void SetUp() override {
    SignTest::SetUp();
    write_ca_store({ca_record(ca_material(1024)), ca_record_with_index(ca_material(512), 0x05)});
  }
  // The expiry 06/25 differs from that of key 92, so the date field shows which key was picked.
  // The dialogue treats that date as past, which is why the case using it answers an extra Y.
  static CaKeyRecord ca_record_with_index(const CaKeyMaterial& m, std::uint8_t index) {
    CaKeySpec spec;
    spec.index = index;
    spec.expiry_month = 0x06;
    spec.expiry_year = 0x25;
    spec.passphrases = {kPassphrase};
    return build_ca_key_record(spec, m);
  }
  // Constructed with the fixture, before SetUp writes the CA store, and destroyed after the test
  // has ended.
  ScratchDir dir_;
};

TEST_F(ImportTest, SipStoryUpToCertifBin) {
  const IssuerKey& issuer = issuer_key(512);
  write_file("bank.sip", sip_file(issuer));
  // The keys in order: file name, Enter for the file's serial number, description, Y to proceed,
  // index 92 without Enter, Enter for the file's date, passphrase.
  BoundedTerminal terminal("bank.sip\r\rMy bank\rY92\r\r" + kPassphrase + "\r");
  ASSERT_EQ(import_and_sign_issuer_key(scripted_operator()), 0);
  EXPECT_FALSE(terminal.exhausted());
  const std::string& out = terminal.output();
  // The screen up to the custodian, byte for byte.
  const std::string want = kImportIssuerKeyHeading + kFileNamePrompt + "bank.sip" + kSerialField + "123456" +
                           kDescriptionPrompt + "My bank" + "\n\nIssuer ..... 47 61 73 FF\n" +
                           labelled_hex("Modulus ", issuer.modulus) + "\nExponent ... 03" +
                           issuer_key_summary(issuer.modulus.size(), sip_file(issuer)) +
                           "\n\nISSUER PUBLIC KEY IMPORTED.\nPROCEED (Y/N)? Y" + kSignCertificateHeading + kIndexField +
                           "92" + certificate_date_field("12/30", "1230");
  // Only the beginning of the screen is compared. A shorter output also fails, since substr then
  // returns less than want.
  ASSERT_EQ(out.substr(0, want.size()), want);
  EXPECT_TRUE(out.ends_with("\n\nPlease, wait...")) << out;

  const std::string store = read_file("certif.bin");
  ASSERT_EQ(store.size(), 1024u);
  CertificateRecord stored;
  std::copy(store.begin(), store.end(), stored.bytes.begin());
  EXPECT_EQ(stored.bytes[0], 1);
  EXPECT_EQ(hex_of(slice(stored, kSerial, 3)), "123456");
  // "My bank" takes 7 of the 32 bytes; the other 25 must be zero, which is 50 hex digits.
  EXPECT_EQ(hex_of(slice(stored, kDescription, 32)), hex_of(bytes_of("My bank")) + std::string(50, '0'));
  EXPECT_EQ(hex_of(slice(stored, kExpiryMonth, 2)), "1230");
  // The last 20 bytes are the SHA-1 of the 1004 before them, so the seal has to be computed after
  // every other field is final.
  EXPECT_EQ(hex_of(slice(stored, kSeal, 20)), hex_of(sha1_bytes(slice(stored, 0, 1004))));
  const ByteVec recovered = public_recover(slice(stored, kCertificate, 128), ca_material(1024).modulus, 3);
  expect_emv_certificate(recovered, {{0x47, 0x61, 0x73, 0xFF}, {0x12, 0x30}, {0x12, 0x34, 0x56}, &issuer});
}

// The dialogue's outcomes: what is typed after the file name, and what
// certif.bin holds afterwards.
TEST_F(ImportTest, DialogueOutcomes) {
  const IssuerKey& issuer = issuer_key(512);
  // 576 bits is longer than the 512-bit CA key 05, which leads to result 16.
  const IssuerKey& long_issuer = issuer_key(576);
  write_file("bank.sip", sip_file(issuer));
  write_file("bank.inp", inp_file(issuer));
  write_file("bank.txt", text_key_file(issuer));
  write_file("long.txt", text_key_file(long_issuer));
  // 3A is not a BCD byte, so the file's default date 123A must be refused even when it is accepted
  // with a plain Enter.
  IssuerFileSpec hex_date;
  hex_date.date = {0x12, 0x3A};
  write_file("hexdate.sip", sip_file(issuer, hex_date));
  const std::string pass = kPassphrase + "\r";
  // Empties a date field of four digits. It is needed where the refused date is kept, as with
  // 1330, but not after month 00 or a declined date, where the field comes back empty and 1130 can
  // be typed at once.
  const std::string erase4 = "\b\b\b\b";
  struct Case {
    const char* name;
    std::string keys;
    int want;
    const char* serial;  // stored on success
    const char* date;
    std::string screen;  // must appear on the screen
  } cases[] = {
      {"binary defaults taken", "bank.sip\r\rd\rY92\r\r" + pass, 0, "123456", "1230", "[123456"},
      {"INP defaults taken", "bank.inp\r\rd\rY92\r\r" + pass, 0, "123456", "1230", "[1230"},
      {"typed serial replaces the default", "bank.sip\r\b\b\bABC\rd\rY92\r\r" + pass, 0, "123ABC", "1230", ""},
      {"text file offers no defaults", "bank.txt\rabcdef\rd\rY92\r1130\r" + pass, 0, "ABCDEF", "1130",
       kSerialField + "ABCDEF"},
      {"date equal to the CA key's", "bank.txt\r000001\r\rY92\r1230\r" + pass, 0, "000001", "1230", ""},
      {"date after the CA key's, accepted", "bank.txt\r000001\r\rY92\r0131\rY" + pass, 0, "000001", "0131",
       "\nDate exceeds CA Key expiration. Proceed (Y/N)?Y"},
      {"date after the CA key's, declined: the field comes back empty", "bank.txt\r000001\r\rY92\r0131\rN1130\r" + pass,
       0, "000001", "1130", "Proceed (Y/N)?N" + certificate_date_field("12/30", "1130") + custodian_screen(1, 15)},
      {"month 00 asked again, empty", "bank.txt\r000001\r\rY92\r0030\r1130\r" + pass, 0, "000001", "1130",
       kInvalid + certificate_date_field("12/30", "")},
      {"month 13 asked again, kept", "bank.txt\r000001\r\rY92\r1330\r" + erase4 + "1130\r" + pass, 0, "000001", "1130",
       kInvalid + certificate_date_field("12/30", "1330")},
      {"non-decimal date from a file asked again", "hexdate.sip\r\rd\rY92\r\r" + erase4 + "1229\r" + pass, 0, "123456",
       "1229", "[123A" + kInvalid},
      {"other CA key, its own expiry", "bank.txt\r000002\r\rY05\r0625\rY" + pass, 0, "000002", "0625",
       "up to 06/25) : [0625" + kPastDate + "Y"},
      {"issuer key longer than the CA key", "long.txt\r000003\r\rY05\r", 16, "", "", ""},
      {"unknown CA key", "bank.txt\r000003\r\rY77\r", 4, "", "", ""},
      {"N at PROCEED", "bank.txt\r000003\r\rN", 2, "", "", ""},
      {"Escape at the file name", "\x1b", 2, "", "", ""},
      {"Escape at the serial number", "bank.sip\r\x1b", 2, "", "", ""},
      {"Escape at the description", "bank.sip\r\r\x1b", 2, "", "", ""},
      {"Escape at the CAPK index", "bank.sip\r\rd\rY\x1b", 2, "", "", ""},
      {"Escape at the expiration date", "bank.sip\r\rd\rY92\x1b", 2, "", "", ""},
      {"Escape at the custodian", "bank.sip\r\rd\rY92\r\r\x1b", 2, "", "", ""},
      {"missing file", "none.sip\r", 14, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a store. Several cases use serial number 123456, and a record left
    // by an earlier one would turn the expected 0 into 13.
    std::remove("certif.bin");
    BoundedTerminal terminal(c.keys);
    const Outcome got = import_and_sign_issuer_key(scripted_operator());
    EXPECT_EQ(got, c.want);
    // Result 2 covers Escape and the N at PROCEED; these cases are exempt from the check on the
    // scripted keys.
    if (c.want != 2) {
      EXPECT_FALSE(terminal.exhausted());
    }
    // An empty screen text is found in any output, so cases that leave it empty check only the
    // result and the store.
    EXPECT_NE(terminal.output().find(c.screen), std::string::npos) << terminal.output();
    if (c.want != 0) {
      EXPECT_FALSE(file_present("certif.bin"));
      continue;
    }
    const std::string store = read_file("certif.bin");
    ASSERT_EQ(store.size(), 1024u);
    CertificateRecord stored;
    std::copy(store.begin(), store.end(), stored.bytes.begin());
    EXPECT_EQ(hex_of(slice(stored, kSerial, 3)), c.serial);
    EXPECT_EQ(hex_of(slice(stored, kExpiryMonth, 2)), c.date);
  }
}

TEST_F(ImportTest, UsedSerialNumberGivesThirteen) {
  write_file("bank.sip", sip_file(issuer_key(512)));
  {
    // The inner block ends the first terminal's life before the second one is created.
    BoundedTerminal terminal("bank.sip\r\rd\rY92\r\r" + kPassphrase + "\r");
    ASSERT_EQ(import_and_sign_issuer_key(scripted_operator()), 0);
  }
  const std::string store = read_file("certif.bin");
  // The script stops once the serial number is accepted, so 13 has to come before the description
  // is asked for.
  BoundedTerminal terminal("bank.sip\r\r");
  EXPECT_EQ(import_and_sign_issuer_key(scripted_operator()), 13);
  EXPECT_FALSE(terminal.exhausted());
  EXPECT_EQ(read_file("certif.bin"), store);
}

// The signing alone, from a finished record: only the custodian is asked,
// and the outcome names the key, the serial number and the exact image that
// certif.bin gained; a failure still names the key and the serial number.
TEST_F(ImportTest, IssuingAsksOnlyTheCustodians) {
  CertificateRecord record = issuer_record(issuer_key(512));
  CaKeyRecord ca_key = ca_record(ca_material(1024));
  BoundedTerminal terminal(kPassphrase + "\r");
  const Outcome got = issue_certificate(scripted_key_questions(), record, ca_key);
  ASSERT_EQ(got, 0);
  EXPECT_EQ(terminal.output(), custodian_screen(1, 15) + kAccepted + "\n\nPlease, wait...");
  const std::string store = read_file("certif.bin");
  ASSERT_EQ(store.size(), 1024u);
  // The caller's record must equal the stored image byte for byte, so issuing completes the record
  // in place rather than in a private copy.
  EXPECT_EQ(hex_of(slice(record, 0, 1024)), hex_of(bytes_of(store)));
  EXPECT_TRUE(got.has_index);
  EXPECT_EQ(got.index, 0x92);
  EXPECT_TRUE(got.has_serial);
  EXPECT_EQ(hex_of(got.serial.data(), 3), "123456");
  EXPECT_TRUE(got.has_record);
  EXPECT_EQ(got.record_sha256, digest_of(store));

  CaKeyMaterial small_modulus = ca_material(1024);
  small_modulus.modulus[0] = 0x10;  // below every plaintext
  CaKeyRecord refusing = ca_record(small_modulus);
  CertificateRecord other = issuer_record(issuer_key(512));
  // Changes the serial number from 123456 to 123457. The failure then cannot be put down to a
  // number already in use, and the outcome is seen to name this record's number, not the earlier
  // one.
  other.bytes[kSerial + 2] = 0x57;
  BoundedTerminal again(kPassphrase + "\r");
  const Outcome failed = issue_certificate(scripted_key_questions(), other, refusing);
  EXPECT_EQ(failed.result, ResultCode::kRsaFailed);
  // The library's own code travels beside the general result; FaultsLeaveNoCertificate compares
  // the same fault with -4 directly.
  EXPECT_EQ(failed.library_code, -4);
  EXPECT_TRUE(failed.has_index && failed.has_serial);
  EXPECT_EQ(hex_of(failed.serial.data(), 3), "123457");
  EXPECT_FALSE(failed.has_record);
  EXPECT_EQ(read_file("certif.bin"), store);
}

// What the outcome of the whole dialogue names on each way out: the serial
// number once it is typed, the CA key once its index is, the record only
// when one was appended, and the reason of a screened key's refusal.
TEST_F(ImportTest, OutcomeNamesWhatWasTouched) {
  write_file("bank.sip", sip_file(issuer_key(512)));
  write_file("bank.txt", text_key_file(issuer_key(512)));
  write_file("long.txt", text_key_file(issuer_key(576)));
  // A modulus with a small prime factor is refused when the file is read, so its case types only
  // the file name and expects neither serial number nor index.
  IssuerKey weak;
  weak.modulus = weak_key_fixtures().factor_65521;
  weak.exponent = {0x03};
  write_file("weak.txt", text_key_file(weak));
  const std::string pass = kPassphrase + "\r";
  struct Case {
    const char* name;
    std::string keys;
    int want;
    const char* serial;  // nullptr: none named
    int index;           // -1: none named
    const char* refusal;
  } cases[] = {
      {"signed", "bank.sip\r\rd\rY92\r\r" + pass, 0, "123456", 0x92, nullptr},
      {"serial number in use", "bank.sip\r\r", 13, "123456", -1, nullptr},
      {"CA key too short", "long.txt\r000003\r\rY05\r", 16, "000003", 0x05, nullptr},
      {"unknown CA key", "bank.txt\r000004\r\rY77\r", 4, "000004", 0x77, nullptr},
      {"Escape at the custodian", "bank.txt\r000005\r\rY92\r1230\r\x1b", 2, "000005", 0x92, nullptr},
      {"Escape at the CAPK index", "bank.txt\r000006\r\rY\x1b", 2, "000006", -1, nullptr},
      {"Escape at the file name", "\x1b", 2, nullptr, -1, nullptr},
      {"key with a small factor", "weak.txt\r", 15, nullptr, -1, "small factor"},
  };
  // Unlike in DialogueOutcomes, the store is kept from case to case, so the order matters:
  // "signed" stores 123456 and "serial number in use" then runs into it. The first case also
  // creates the file that later ones compare with.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = file_present("certif.bin") ? read_file("certif.bin") : "";
    BoundedTerminal terminal(c.keys);
    const Outcome got = import_and_sign_issuer_key(scripted_operator());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(got.has_serial, c.serial != nullptr);
    if (c.serial != nullptr) {
      EXPECT_EQ(hex_of(got.serial.data(), 3), c.serial);
    }
    // An index is named as soon as it has been typed, even if no such key exists: 77 is not in the
    // store but still appears in the outcome.
    EXPECT_EQ(got.has_index, c.index >= 0);
    if (c.index >= 0) {
      EXPECT_EQ(got.index, c.index);
    }
    // Both null pointers are turned into empty strings, so a missing refusal compares equal to
    // none expected and the texts are compared by content.
    EXPECT_EQ(got.refusal == nullptr ? "" : std::string(got.refusal), c.refusal == nullptr ? "" : c.refusal);
    const std::string after = read_file("certif.bin");
    EXPECT_EQ(got.has_record, c.want == 0);
    if (c.want == 0) {
      ASSERT_EQ(after.size(), before.size() + 1024);
      // The digest covers the appended 1024 bytes alone, not the whole store, so it is taken from
      // the part beyond the earlier size.
      EXPECT_EQ(got.record_sha256, digest_of(after.substr(before.size())));
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

}  // namespace
