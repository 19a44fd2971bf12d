// Argon2id and AES-256-GCM as custody uses them. Argon2id against the
// reference implementation's own test vectors (its test.c, version 1.3) and
// vectors computed with Python's argon2 module (python3-argon2); GCM against
// test case 16 of McGrew and Viega's published GCM test vectors. Then every
// change that must make a sealed secret refuse to open.
#include <gtest/gtest.h>

#include <string_view>

#include "crypto/passphrase_seal.h"
#include "support/hex.h"

namespace {

// Drives derive_passphrase_key, seal_under_key and open_under_key with fixed vectors, then with
// inputs they must refuse. The derivation tests go through derived_hex, and the opening tests
// through GcmInputs::open. Both helpers fill the output with 0xEE before the call, so zeros found
// after a refusal were written by the call itself and are not left over from initialization.
// Expected bytes are kept as upper-case hex and compared as text.
struct DerivationCase {
  const char* name;
  std::string_view passphrase, salt_hex;
  Argon2Parameters parameters;
  std::string_view key;
};

// Parameters are in the order memory in KiB, passes, lanes. The first two rows differ only in
// lanes, yet give different keys, so a lane count that is ignored shows up. The 8-byte salts sit
// right at the lower limit, as 7 bytes are refused further down.
constexpr DerivationCase kDerivations[] = {
    {"reference t=2 m=256 p=1", "password", "732BA0CA61B33FE8", {256, 2, 1},
     "9DFEB910E80BAD0311FEE20F9C0E2B12C17987B4CAC90C2EF54D5B3021C68BFE"},
    {"reference t=2 m=256 p=2", "password", "732BA0CA61B33FE8", {256, 2, 2},
     "6D093C501FD5999645E0EA3BF620D7B8BE7FD2DB59C20D9FFF9539DA2BF57037"},
    {"custody's 17-byte salt", "Custodian three", "000102030405060708090A0B0C0D0E0F03", {32, 1, 1},
     "EDFE29C963DFA10C974FD567908808A933E6CA24D5BD69F59AB68A51080DCF05"},
    {"empty passphrase", "", "732BA0CA61B33FE8", {64, 3, 2},
     "2F93E329C820C1BA39600AC593A20266866120A5D7FFA3EE79E599959212CA06"},
};

// Returns the key as hex whatever the status, so a caller expecting a refusal can also check what
// was left in the key. The status mismatch is reported by EXPECT_EQ, which lets the key comparison
// still run.
std::string derived_hex(std::string_view passphrase, const Argon2Parameters& p, const ByteVec& salt,
                        SealStatus want = SealStatus::kOk) {
  PassphraseKey key;
  key.bytes.fill(0xEE);
  const SealResult r = derive_passphrase_key(passphrase, p, salt, key);
  EXPECT_EQ(r.status, want);
  return hex_of(key.data(), key.size());
}

TEST(PassphraseKey, Argon2idVectors) {
  for (const DerivationCase& c : kDerivations) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(derived_hex(c.passphrase, c.parameters, from_hex(c.salt_hex)), c.key);
  }
}

// Any change to the memory, passes or lanes in kArgon2Defaults changes this key, so the test fails
// even if the new values are within bounds.
TEST(PassphraseKey, TheDefaultsAreArgon2idOf64MiBAnd4Passes) {
  // The one derivation at full cost in the tests (about a second on a busy machine).
  EXPECT_EQ(derived_hex("correct horse battery staple", kArgon2Defaults, from_hex("000102030405060708090A0B0C0D0E0F03")),
            "CEF8BF17137EAB8C563C7555EEB5567B88AAD4A28EFF88E7F7620E2669C30D1F");
}

TEST(PassphraseKey, ParametersOutOfBoundsAreRefusedAndTheKeyWiped) {
  struct Case { const char* name; Argon2Parameters p; std::size_t salt; };
  // Each row breaks one bound and keeps the others. For example, 17 lanes come with 1024 KiB, well
  // above the 136 KiB they need, so only the lane count can cause the refusal.
  const Case cases[] = {
      {"no lane", {64, 1, 0}, 16},
      {"17 lanes", {1024, 1, 17}, 16},
      {"under 8 KiB a lane", {15, 1, 2}, 16},
      {"no pass", {64, 0, 1}, 16},
      {"passes beyond the bound", {64, kArgon2MaxPasses + 1, 1}, 16},
      {"memory beyond the bound", {kArgon2MaxMemoryKib + 1, 1, 1}, 16},
      {"salt of 7 bytes", {64, 1, 1}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the length of the salt matters here. The 64 zeros are the 32 key bytes in hex.
    EXPECT_EQ(derived_hex("password", c.p, ByteVec(c.salt, 0x11), SealStatus::kBadParameters), std::string(64, '0'));
  }
  // Two lanes need 2 * 8 = 16 KiB, so this is the smallest memory accepted; the row with 15 above
  // is one short.
  EXPECT_TRUE(argon2_parameters_valid({16, 1, 2}));
  // The upper bounds are inclusive, even all three at once.
  EXPECT_TRUE(argon2_parameters_valid({kArgon2MaxMemoryKib, kArgon2MaxPasses, kArgon2MaxLanes}));
  EXPECT_TRUE(argon2_parameters_valid(kArgon2Defaults));
}

// GCM test case 16: AES-256, 96-bit IV, 60 bytes with 20 bytes of associated data.
constexpr std::string_view kGcmKey = "FEFFE9928665731C6D6A8F9467308308FEFFE9928665731C6D6A8F9467308308";
constexpr std::string_view kGcmNonce = "CAFEBABEFACEDBADDECAF888";
// 60 bytes are three AES blocks and 12 bytes, so the last block is a partial one.
constexpr std::string_view kGcmPlain =
    "D9313225F88406E5A55909C5AFF5269A86A7A9531534F7DA2E4C303D8A318A721C3C0C95956809532FCF0E2449A6B525B16AEDF5AA0DE657BA637B39";
constexpr std::string_view kGcmAssociated = "FEEDFACEDEADBEEFFEEDFACEDEADBEEFABADDAD2";
constexpr std::string_view kGcmSealed =
    "522DC1F099567D07F47F37A32A84427D643A8CDCBFE5C0C97598A2BD2555D1AA8CB08E48590DBB3DA7B08B1056828838C5F61E6393BA7A0ABCC9F662";
constexpr std::string_view kGcmTag = "76FC6ECE0F4E1768CDDF8853BB2D551B";

// Default members hold the valid vector, so a test can alter one field and leave the rest right.
struct GcmInputs {
  ByteVec key = from_hex(kGcmKey), nonce = from_hex(kGcmNonce), associated = from_hex(kGcmAssociated),
          sealed = from_hex(kGcmSealed), tag = from_hex(kGcmTag);

  SealResult open(ByteVec& plain) const {
    PassphraseKey k;
    std::copy(key.begin(), key.end(), k.bytes.begin());
    // GCM ciphertext is as long as its plaintext, so sealed.size() is the room needed.
    plain.assign(sealed.size(), 0xEE);
    // The nonce and tag go in as bare pointers without a length, so they must keep their full
    // size; the associated data may be shortened.
    return open_under_key(k, nonce.data(), associated, sealed, tag.data(), plain.data());
  }
};

TEST(ShareSeal, Gcm256Vector) {
  const GcmInputs in;
  PassphraseKey key;
  std::copy(in.key.begin(), in.key.end(), key.bytes.begin());
  const ByteVec plain = from_hex(kGcmPlain);
  ByteVec sealed(plain.size()), tag(kGcmTagSize);
  ASSERT_TRUE(seal_under_key(key, in.nonce.data(), in.associated, plain, sealed.data(), tag.data()).ok());
  EXPECT_EQ(hex_of(sealed), kGcmSealed);
  EXPECT_EQ(hex_of(tag), kGcmTag);
  // This opens the published ciphertext, not the bytes just sealed, so a mistake shared by sealing
  // and opening cannot cancel out.
  ByteVec opened;
  ASSERT_TRUE(in.open(opened).ok());
  EXPECT_EQ(hex_of(opened), kGcmPlain);
}

TEST(ShareSeal, AnyChangeIsNotRecognizedAndNothingIsHandedOut) {
  struct Change { const char* name; void (*apply)(GcmInputs&); };
  // Lambdas without captures convert to the plain function pointer in Change. The flips in the key
  // and tag hit their last byte, so a comparison that stops early would be noticed.
  const Change changes[] = {
      {"key", [](GcmInputs& g) { g.key[31] ^= 0x01; }},
      {"nonce", [](GcmInputs& g) { g.nonce[0] ^= 0x80; }},
      {"associated data", [](GcmInputs& g) { g.associated[19] ^= 0x01; }},
      {"associated data cut short", [](GcmInputs& g) { g.associated.pop_back(); }},
      {"no associated data", [](GcmInputs& g) { g.associated.clear(); }},
      {"ciphertext", [](GcmInputs& g) { g.sealed[30] ^= 0x04; }},
      {"tag", [](GcmInputs& g) { g.tag[15] ^= 0x01; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps the changes from piling up.
    GcmInputs in;
    c.apply(in);
    ByteVec plain;
    const SealResult r = in.open(plain);
    EXPECT_EQ(r.status, SealStatus::kNotRecognized);
    // All 60 bytes must be zero: neither the 0xEE fill nor any decrypted text may remain.
    EXPECT_EQ(plain, ByteVec(plain.size(), 0)) << "wiped";
  }
}

}  // namespace
