// Option 8 of the real program screening issuer keys: weak keys made by the
// tests, and moduli that are no RSA key at all, are refused right after the
// file is read, with the reason on the screen and certif.bin untouched;
// exponent fields terminals reject are refused, doubtful encodings and keys
// are shown with a warning and left to the operator; sound keys see the
// screens they always saw.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "base/installation.h"
#include "support/ca_key_fixtures.h"
#include "support/hex.h"
#include "support/issuer_fixtures.h"
#include "support/run_binary.h"
#include "support/screens.h"
#include "support/scripted_terminal.h"
#include "support/weak_key_fixtures.h"

namespace {

const std::vector<std::string> kArgs = {"--rid", "A000000999"};
const std::string kPass = "first custodian";
const std::string kRefused = "\n>>>> Issuer key refused: ";
const std::string kWarning = "\n>>>> Warning: ";
const std::string kInvalidFormat = "\n\n**** ERROR: Invalid file format!";
const std::string kCorrupted = "\n\n**** ERROR: Certificate file is corrupted!!!";
const std::string kProceed = "\n\nISSUER PUBLIC KEY IMPORTED.\nPROCEED (Y/N)? ";
const std::string kFourByteExponent =
    "the exponent field is longer than 3 bytes; issuers' exponents are 3 (1 byte: 03) or 65537 (3 bytes: 010001)";
const std::string kLeadingZero = "the exponent field starts with a zero byte (3 is written 03, 65537 is 010001)";
const std::string kPublishedFingerprint =
    "the modulus has the fingerprint of CVE-2017-15361 by the published test (primes 3 to 167)";
const std::string kSignTail = "Y92\r1230\r" + kPass + "\r";
const std::string kSigned = "Y" + kSignCertificateHeading + kIndexField + "92" + certificate_date_field("12/30", "1230") +
                            custodian_screen(1, 15) + kAccepted + "\n\nPlease, wait..." + "\n\nSUCCESS!";

// text_file writes the three keywords of the text format.
std::string text_file(const ByteVec& modulus, const std::string& exponent_hex, const std::string& bin = "476173") {
  return "BIN " + bin + "\nMOD " + hex_of(modulus) + "\nEXP " + exponent_hex + "\n";
}

// key_display is what show_issuer_key prints: issuer identifier, modulus,
// exponent, then the key's length and the SHA-256 of the file that gave it.
std::string key_display(const ByteVec& issuer_id, const ByteVec& modulus, const ByteVec& exponent,
                        const std::string& file) {
  return "\n\n" + labelled_hex("Issuer ", issuer_id) + "\n" + labelled_hex("Modulus ", modulus) + "\n" +
         labelled_hex("Exponent ", exponent) + issuer_key_summary(modulus.size(), file);
}

// The screen of an import refused after its file name was typed.
std::string refused_screen(const std::string& file, const std::string& reason) {
  return kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + file + kRefused + reason + kInvalidFormat +
         kPause + kMenu + kBye;
}

const ByteVec kIssuerId = {0x47, 0x61, 0x73, 0xFF};

class KeyChecksE2e : public ::testing::Test {
 protected:
  // One 512-bit CA key, index 92, expiring 12/30, one custodian.
  void SetUp() override {
    set_installation_rid(Rid{0xA0, 0x00, 0x00, 0x09, 0x99});  // the checksum is taken under kArgs' RID
    write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3())}, {}, dir_.path());
  }
  RunResult run(const std::string& keys) { return run_sigilmaker(dir_.path(), kArgs, keys); }
  std::string store() { return read_file(dir_.path() + "/certif.bin"); }
  bool has_store() { return file_exists(dir_.path() + "/certif.bin"); }
  void put(const std::string& name, const std::string& content) { write_file(dir_.path() + "/" + name, content); }
  static bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
  ScratchDir dir_;
};

// Each refusal of the key alone, from a text file, in a directory without
// certif.bin: the whole screen, and no store made.
TEST_F(KeyChecksE2e, RefusedKeysEndBeforeTheSerialNumber) {
  const WeakKeyFixtures& weak = weak_key_fixtures();
  ByteVec even = weak.sound_512;
  even.back() &= 0xFE;
  ByteVec leading_zero = weak.sound_512;
  leading_zero[0] = 0x00;
  struct Case {
    const char* name;
    ByteVec modulus;
    std::string exponent;
    std::string reason;
  };
  const Case cases[] = {
      {"exponent 1", weak.sound_512, "01", "the exponent is 1"},
      {"exponent 2", weak.sound_512, "02", "the exponent is even"},
      {"exponent 0", weak.sound_512, "00", "the exponent is even"},
      {"even modulus", even, "03", "the modulus is even"},
      {"first byte zero", leading_zero, "03",
       "the modulus starts with a zero byte (it is shorter than its stated length)"},
      {"factor 65521", weak.factor_65521, "03", "the modulus has a prime factor below 2^24"},
      {"factor 16777213, just below 2^24", weak.factor_16777213, "03", "the modulus has a prime factor below 2^24"},
      {"p^2 * q with p = 1048573", weak.square_small_times_prime, "03", "the modulus has a prime factor below 2^24"},
      {"prime modulus, 1024 bits", weak.prime_1024, "010001",
       "the modulus is prime (its private exponent follows from it at once)"},
      {"cube of a prime, 1024 bits", weak.cube_1024, "03", "the modulus is a perfect power (a cube or a higher power)"},
      {"41st power of a prime", weak.power41_1024, "03", "the modulus is a perfect power (a cube or a higher power)"},
      {"exponent 3 in a four-byte field", weak.sound_512, "00000003", kFourByteExponent},
      {"exponent 65537 in a four-byte field", weak.sound_512, "00010001", kFourByteExponent},
      {"perfect square", weak.square, "03", "the modulus is a perfect square"},
      {"primes differing in low bits", weak.close_primes, "03",
       "the modulus factors by Fermat's method (its two primes are too close together)"},
      {"primes 2^132 apart", weak.close_within_reach, "010001",
       "the modulus factors by Fermat's method (its two primes are too close together)"},
      {"CVE-2017-15361 structure, 512 bits", weak.roca_512, "010001",
       "the modulus has the fingerprint of CVE-2017-15361 (weak key generator)"},
      {"CVE-2017-15361 structure, 1024 bits", weak.roca_1024, "010001",
       "the modulus has the fingerprint of CVE-2017-15361 (weak key generator)"},
      {"39-prime structure, 1024 bits", weak.roca39_1024, "010001", kPublishedFingerprint},
      {"39-prime structure, 1984 bits", weak.roca39_1984, "010001", kPublishedFingerprint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("k.txt", text_file(c.modulus, c.exponent));
    const RunResult r = run("8k.txt\rkxk");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, refused_screen("k.txt", c.reason));
    EXPECT_FALSE(has_store());
  }
}

// Sound keys and warned keys reach the confirmation; the operator says N.
TEST_F(KeyChecksE2e, WarningsComeBeforeTheKeyAndTheOperatorDecides) {
  const WeakKeyFixtures& weak = weak_key_fixtures();
  struct Case {
    const char* name;
    ByteVec modulus;
    std::string exponent_hex;
    ByteVec exponent;
    std::string bin;
    ByteVec issuer_id;
    std::string warnings;  // the lines before the key, "" for none
  };
  const Case cases[] = {
      {"exponent 3", weak.sound_512, "03", {0x03}, "476173", kIssuerId, ""},
      {"exponent 65537", weak.sound_512, "010001", {0x01, 0x00, 0x01}, "476173", kIssuerId, ""},
      {"exponent 3 in two bytes", weak.sound_512, "0003", {0x00, 0x03}, "476173", kIssuerId,
       kWarning + kLeadingZero},
      {"exponent 3 in three bytes", weak.sound_512, "000003", {0x00, 0x00, 0x03}, "476173", kIssuerId,
       kWarning + kLeadingZero},
      {"random 1984-bit key", weak.sound_1984, "010001", {0x01, 0x00, 0x01}, "476173", kIssuerId, ""},
      {"random 1024-bit key", weak.sound_1024, "010001", {0x01, 0x00, 0x01}, "476173", kIssuerId, ""},
      {"primes 2^137 apart", weak.close_out_of_reach, "03", {0x03}, "476173", kIssuerId, ""},
      {"eight digits", weak.sound_512, "03", {0x03}, "45678901", {0x45, 0x67, 0x89, 0x01}, ""},
      {"exponent 5", weak.sound_512, "05", {0x05}, "476173", kIssuerId,
       kWarning + "the exponent is neither 3 nor 65537"},
      {"exponent 17", weak.sound_512, "11", {0x11}, "476173", kIssuerId,
       kWarning + "the exponent is neither 3 nor 65537"},
      {"letter in the identifier", weak.sound_512, "03", {0x03}, "4A6173", {0x4A, 0x61, 0x73, 0xFF},
       kWarning + "the issuer identifier holds a digit that is not decimal"},
      {"digit after the padding", weak.sound_512, "03", {0x03}, "47F173", {0x47, 0xF1, 0x73, 0xFF},
       kWarning + "the issuer identifier holds a digit that is not decimal"},
      {"both", weak.sound_512, "11", {0x11}, "4B6173", {0x4B, 0x61, 0x73, 0xFF},
       kWarning + "the exponent is neither 3 nor 65537" + kWarning +
           "the issuer identifier holds a digit that is not decimal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("k.txt", text_file(c.modulus, c.exponent_hex, c.bin));
    const RunResult r = run("8k.txt\r000001\rd\rNkxk");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "k.txt" + kSerialField + "000001" +
                         kDescriptionPrompt + "d" + c.warnings + key_display(c.issuer_id, c.modulus, c.exponent, text_file(c.modulus, c.exponent_hex, c.bin)) +
                         kProceed + "N" + "\n\nCANCELLED!" + kPause + kMenu + kBye);
    EXPECT_FALSE(has_store());
  }
}

// Two keys on one prime: the first is signed; the second is then refused
// and names the first's serial number. A renewal of the first is warned,
// signed on Y, and the next renewal names both serial numbers.
TEST_F(KeyChecksE2e, SharedPrimeRefusedAndRenewalWarned) {
  const WeakKeyFixtures& weak = weak_key_fixtures();
  put("first.txt", text_file(weak.shared_first, "03"));
  put("second.txt", text_file(weak.shared_second, "03"));
  const std::string sign_first = "8first.txt\r000012\rfirst\r" + kSignTail + "k";
  RunResult r = run(sign_first + "xk");
  ASSERT_EQ(r.exit_status, 0) << r.out;
  ASSERT_EQ(r.out, kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "first.txt" + kSerialField + "000012" +
                       kDescriptionPrompt + "first" + key_display(kIssuerId, weak.shared_first, {0x03}, text_file(weak.shared_first, "03")) + kProceed +
                       kSigned + kPause + kMenu + kBye);
  const std::string one = store();
  ASSERT_EQ(one.size(), 1024u);

  r = run("8second.txt\rkxk");
  EXPECT_EQ(r.out, refused_screen("second.txt",
                                  "the modulus shares a prime factor with an issuer key already certified "
                                  "(serial 000012)"));
  EXPECT_EQ(store(), one);

  const std::string renewal = "the same modulus is already certified under serial ";
  r = run("8first.txt\r000034\rrenewed\r" + kSignTail + "k" + "8first.txt\r000056\ragain\rNk" + "xk");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "first.txt" + kSerialField + "000034" +
                       kDescriptionPrompt + "renewed" + kWarning + renewal + "000012" +
                       key_display(kIssuerId, weak.shared_first, {0x03}, text_file(weak.shared_first, "03")) + kProceed + kSigned + kPause +  //
                       kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "first.txt" + kSerialField +
                       "000056" + kDescriptionPrompt + "again" + kWarning + renewal + "000012, 000034" +
                       key_display(kIssuerId, weak.shared_first, {0x03}, text_file(weak.shared_first, "03")) + kProceed + "N\n\nCANCELLED!" + kPause +
                       kMenu + kBye);
  const std::string two = store();
  ASSERT_EQ(two.size(), 2048u);
  EXPECT_EQ(two.substr(0, 1024), one);
  EXPECT_EQ(hex_of(bytes_of(two.substr(1024 + 1, 3))), "000034");

  // The refusal still stands with the renewal in the store, and the store is as it was.
  r = run("8second.txt\rkxk");
  EXPECT_EQ(r.out, refused_screen("second.txt",
                                  "the modulus shares a prime factor with an issuer key already certified "
                                  "(serial 000012)"));
  EXPECT_EQ(store(), two);
}

// The CA's own keys are screened against too: an issuer key on a prime of
// CA key A5, and CA key 92's own modulus offered as an issuer key, are
// refused naming the CA key's index, with no store made.
TEST_F(KeyChecksE2e, KeySharingAPrimeWithACaKeyIsRefused) {
  const WeakKeyFixtures& weak = weak_key_fixtures();
  CaKeySpec a5;
  a5.index = 0xA5;
  const CaKeyMaterial on_shared_prime{weak.shared_first, ByteVec(64, 0x11)};
  write_ca_store({build_ca_key_record(CaKeySpec{}, test_key_512_e3()), build_ca_key_record(a5, on_shared_prime)}, {},
                 dir_.path());
  struct Case {
    const char* name;
    ByteVec modulus;
    std::string reason;
  };
  const Case cases[] = {
      {"a prime of CA key A5", weak.shared_second, "the modulus shares a prime factor with a CA key (index A5)"},
      {"CA key 92's modulus", test_key_512_e3().modulus, "the modulus shares a prime factor with a CA key (index 92)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("k.txt", text_file(c.modulus, "03"));
    const RunResult r = run("8k.txt\rkxk");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, refused_screen("k.txt", c.reason));
    EXPECT_FALSE(has_store());
  }
}

// The binary formats go through the same checks: an exponent of 17 from a
// .SIP file and a hexadecimal issuer identifier from an .INP file are
// warned; a .SIP renewal names the serial number the file asked for before.
TEST_F(KeyChecksE2e, BinaryFormatsAreScreenedToo) {
  const IssuerKey& e17 = issuer_key(512, 17);
  const IssuerKey& sound = issuer_key(512);
  put("e17.sip", sip_file(e17));
  IssuerFileSpec hex_id;
  hex_id.issuer_id = {0x47, 0x61, 0xC3, 0xFF};
  hex_id.serial = {0x00, 0x00, 0x07};
  put("id.inp", inp_file(sound, hex_id));
  put("bank.sip", sip_file(sound));
  const RunResult r = run("8e17.sip\r\rd\rNk" + std::string("8id.inp\r\rd\rNk") + "8bank.sip\r\rd\r" + kSignTail +
                          "k" + "8id.inp\r\rd\rNk" + "xk");
  EXPECT_EQ(r.exit_status, 0);
  const std::string id_warning = kWarning + "the issuer identifier holds a digit that is not decimal";
  EXPECT_EQ(r.out,
            kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "e17.sip" + kSerialField + "123456" +
                kDescriptionPrompt + "d" + kWarning + "the exponent is neither 3 nor 65537" +
                key_display(kIssuerId, e17.modulus, {0x11}, sip_file(e17)) + kProceed + "N\n\nCANCELLED!" + kPause +  //
                kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "id.inp" + kSerialField + "000007" +
                kDescriptionPrompt + "d" + id_warning + key_display(hex_id.issuer_id, sound.modulus, {0x03}, inp_file(sound, hex_id)) +
                kProceed + "N\n\nCANCELLED!" + kPause +  //
                kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "bank.sip" + kSerialField + "123456" +
                kDescriptionPrompt + "d" + key_display(kIssuerId, sound.modulus, {0x03}, sip_file(sound)) + kProceed + kSigned +
                kPause +  //
                kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "id.inp" + kSerialField + "000007" +
                kDescriptionPrompt + "d" + id_warning + kWarning +
                "the same modulus is already certified under serial 123456" +
                key_display(hex_id.issuer_id, sound.modulus, {0x03}, inp_file(sound, hex_id)) + kProceed + "N\n\nCANCELLED!" + kPause +
                kMenu + kBye);
  EXPECT_EQ(store().size(), 1024u);
}

// A MOD line longer than the longest modulus is no key: the file is refused
// as invalid, not certified as its first 248 bytes.
TEST_F(KeyChecksE2e, ModulusLineLongerThan248BytesIsRefused) {
  const ByteVec& key = weak_key_fixtures().sound_1984;
  put("long.txt", "BIN 476173\nMOD " + hex_of(key) + "0123\nEXP 03\n");  // 500 digits
  const RunResult r = run("8long.txt\rkxk");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "long.txt" +
                       "\n>>>> long.txt, line 2: MOD takes 128 to 496 hexadecimal digits in steps of 16, not "
                       "more than 496" +
                       kInvalidFormat + kPause + kMenu + kBye);
  EXPECT_FALSE(has_store());
}

// A damaged certif.bin cannot be screened against: 11 before the serial
// number, as the lookups give it, and the store is left as it was.
TEST_F(KeyChecksE2e, DamagedStoreEndsTheImport) {
  put("k.txt", text_file(weak_key_fixtures().sound_512, "03"));
  const std::string damaged(1024 + 100, '\x01');
  put("certif.bin", damaged);
  const RunResult r = run("8k.txt\rkxk");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, kMenu + "8" + kImportIssuerKeyHeading + kFileNamePrompt + "k.txt" + kCorrupted + kPause + kMenu +
                       kBye);
  EXPECT_EQ(store(), damaged);
}

}  // namespace
