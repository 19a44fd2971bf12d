// CA key fixtures: record images laid out field by field from the layout,
// with mbed TLS's SHA-1 and AES-CBC called directly, so that a fault in the
// keystore or custody code cannot hide in both the fixture and the result.
#include "support/ca_key_fixtures.h"

#include <gtest/gtest.h>
#include <mbedtls/aes.h>
#include <mbedtls/sha1.h>

#include <cstring>

#include "base/installation.h"
#include "crypto/rsa_keygen.h"
#include "crypto/rsa_raw.h"
#include "custody/custodians.h"
#include "support/hex.h"
#include "support/result_compare.h"
#include "support/scripted_terminal.h"

namespace {

// Builds, opens and checks 1024-byte CA key records for tests. Building writes the clear fields at
// fixed offsets, hashes bytes 0 to 1003 into the seal, and only then encrypts the 256-byte private
// area in place. Checking runs the other way: it decrypts that area, tries the key pair on a
// message and recomputes the seal over the restored clear image. Both directions derive the
// custody key and check values from the same passphrase digests, so a test must supply the same
// passphrases in the same order.
std::array<std::uint8_t, 20> digest_of(const std::uint8_t* bytes, std::size_t n) {
  std::array<std::uint8_t, 20> out{};
  mbedtls_sha1_ret(bytes, n, out.data());
  return out;
}

// Low byte first: a key length of 512, 0x0200, is stored as 00 02.
void put_le16(std::uint8_t* p, int v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Drops leading zero bytes, so 3 gives 03 and 65537 gives 01 00 01. Zero still gives one byte, 00.
std::vector<std::uint8_t> shortest_be(std::uint32_t e) {
  std::vector<std::uint8_t> out;
  int n = e >= 0x1000000 ? 4 : e >= 0x10000 ? 3 : e >= 0x100 ? 2 : 1;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(e >> (8 * i)));
  return out;
}

// Works on exactly 256 bytes, 16 whole AES blocks, so no padding is added and the size stays the
// same. The result goes through a local buffer and then replaces the input in area.
void cbc(bool encrypt, const std::array<std::uint8_t, 16>& key, std::uint8_t* area) {
  mbedtls_aes_context aes;
  mbedtls_aes_init(&aes);
  if (encrypt)
    mbedtls_aes_setkey_enc(&aes, key.data(), 128);
  else
    mbedtls_aes_setkey_dec(&aes, key.data(), 128);
  unsigned char iv[16];
  std::memcpy(iv, kCustodyIv.data(), 16);  // mbed TLS updates the IV it is given
  std::uint8_t out[256];
  mbedtls_aes_crypt_cbc(&aes, encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, 256, iv, area, out);
  std::memcpy(area, out, 256);
  mbedtls_aes_free(&aes);
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace

// The pair is decoded on the first call and then shared by reference, so a test that wants a
// variant has to copy it first.
const CaKeyMaterial& test_key_512_e3() {
  static const CaKeyMaterial key{
      bytes_of(hex_bytes("CDDDCEECEE18CAFBE6464DCC3E7305CE6BC1E0F1EA3CD7A05C01A42933173EC8"
                         "1B70B85FF0DC8A2EA3E78C6EDE3D5ECFBC4D1A9F7D40D0CCACBAC42C6E671D65")),
      bytes_of(hex_bytes("893E89F34965DCA7EED98932D44CAE899D2BEB4BF17DE51592ABC2C6220F7F2E"
                         "DF201A0B35B8CB8657D2F929A09C2C4E439BE51D658AAD74E3A380931DB0CCEB"))};
  return key;
}

const CaKeyMaterial& test_key_512_e65537() {
  static const CaKeyMaterial key{
      bytes_of(hex_bytes("A7BF7BDEA814CA61A480FC83ACF1CB099297E55CFF8EB50BE19BB2B03987A217"
                         "9E5AF820675CF7ABA399107EA8AC73F8F174605BC94273E2632C014864129C97")),
      bytes_of(hex_bytes("9625F2552133C2D6D56D5318F5A353EE94957B8ADB80BC130F74D2E3A40B008D"
                         "19DD40A0ABF4D90875174627381D87EEDA946468F6AA6D5582BE6B2FFB3E87E9"))};
  return key;
}

// Both vectors get their full size first because the generator writes through bare pointers and
// cannot grow them. Whatever out held before is replaced.
int generate_key_material(int bits, std::uint32_t exponent, CaKeyMaterial& out) {
  out.modulus.assign(static_cast<std::size_t>(bits / 8), 0);
  out.private_exponent.assign(static_cast<std::size_t>(bits / 8), 0);
  return generate_rsa_key_pair(bits, exponent, out.modulus.data(), out.private_exponent.data()).library_code;
}

// XOR makes the order of the passphrases irrelevant to the key, yet each one changes it. Digest
// bytes 16 to 19 stay out of the key and serve as the check value.
std::array<std::uint8_t, 16> custody_key_of(const std::vector<std::string>& passphrases) {
  std::array<std::uint8_t, 16> key{};
  for (const auto& p : passphrases) {
    auto d = digest_of(reinterpret_cast<const std::uint8_t*>(p.data()), p.size());
    for (int i = 0; i < 16; ++i) key[i] ^= d[i];
  }
  return key;
}

std::array<std::uint8_t, 4> check_value_of(const std::string& passphrase) {
  auto d = digest_of(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size());
  return {d[16], d[17], d[18], d[19]};
}

// For a 512-bit modulus and exponent 3 the hash input is 5 + 1 + 64 + 1 = 71 bytes; with 65537 it
// is 73, as the exponent takes three bytes.
std::array<std::uint8_t, 20> expected_capk_checksum(const std::array<std::uint8_t, 5>& rid, std::uint8_t index,
                                                    const std::vector<std::uint8_t>& modulus, std::uint32_t exponent) {
  std::vector<std::uint8_t> data(rid.begin(), rid.end());
  data.push_back(index);
  data.insert(data.end(), modulus.begin(), modulus.end());
  auto e = shortest_be(exponent);
  data.insert(data.end(), e.begin(), e.end());
  return digest_of(data.data(), data.size());
}

// Bytes not written here keep what a default CaKeyRecord holds. The modulus must fit 248 bytes
// (offsets 9 to 256) and the private exponent 256 (offsets 277 to 532); neither copy checks this.
CaKeyRecord build_ca_key_record(const CaKeySpec& spec, const CaKeyMaterial& key) {
  CaKeyRecord r;
  std::uint8_t* b = r.bytes.data();
  const int bytes = static_cast<int>(key.modulus.size());
  b[0] = 1;
  b[1] = spec.index;
  put_le16(b + 2, bytes * 8);
  put_le32(b + 4, spec.exponent);
  b[8] = static_cast<std::uint8_t>(spec.passphrases.size());
  std::memcpy(b + 9, key.modulus.data(), key.modulus.size());
  // The RID is read at this moment, so a test that needs a certain RID must set it before building
  // the record.
  auto sum = expected_capk_checksum(installation_rid(), spec.index, key.modulus, spec.exponent);
  std::memcpy(b + 257, sum.data(), 20);
  std::memcpy(b + 277, key.private_exponent.data(), key.private_exponent.size());
  b[533] = spec.expiry_month;
  b[534] = spec.expiry_year;
  // There are five slots of four bytes at offsets 535 to 554, and a sixth value would run into the
  // unused area. The third passphrase, k = 2, lands at 543.
  for (std::size_t k = 0; k < spec.passphrases.size() && k < 5; ++k) {
    auto check = check_value_of(spec.passphrases[k]);
    std::memcpy(b + 535 + 4 * k, check.data(), 4);
  }
  // The seal has to be taken while the private exponent is still in the clear. Encrypting first
  // would seal the ciphertext, and expect_stored_ca_key would compute a different digest.
  auto seal = digest_of(b, 1004);
  std::memcpy(b + 1004, seal.data(), 20);
  cbc(true, custody_key_of(spec.passphrases), b + 277);
  return r;
}

// Works on a copy, so the record stays encrypted. Wrong passphrases raise no error here; they
// merely yield different bytes.
std::array<std::uint8_t, 256> decrypt_private_area(const CaKeyRecord& record,
                                                   const std::vector<std::string>& passphrases) {
  std::array<std::uint8_t, 256> area{};
  std::memcpy(area.data(), record.bytes.data() + 277, 256);
  cbc(false, custody_key_of(passphrases), area.data());
  return area;
}

std::string passphrase_keys(const std::vector<std::string>& passphrases) {
  std::string keys;
  for (const auto& p : passphrases) keys += p + "\r";
  return keys;
}

// The passphrases "a" and "b" become a, Enter, a, Enter, b, Enter, b, Enter, with a carriage
// return as Enter.
std::string enrolment_keys(const std::vector<std::string>& passphrases) {
  std::string keys;
  for (const auto& p : passphrases) keys += p + "\r" + p + "\r";
  return keys;
}

// The explicit length matters because the image contains zero bytes, which would end a C string
// early.
std::string record_bytes(const CaKeyRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

// Input longer than a record is cut off; shorter input fills only the front of the image.
CaKeyRecord record_from_bytes(std::string_view bytes) {
  CaKeyRecord r;
  std::memcpy(r.bytes.data(), bytes.data(), bytes.size() < r.bytes.size() ? bytes.size() : r.bytes.size());
  return r;
}

void write_ca_store(const std::vector<CaKeyRecord>& records, std::string_view tail, const std::string& dir) {
  std::string bytes;
  for (const auto& r : records) bytes += record_bytes(r);
  bytes += tail;
  write_file(dir + "/cak.bin", bytes);
}

void expect_stored_ca_key(const std::string& bytes, const ExpectedCaKey& c, const std::array<std::uint8_t, 5>& rid) {
  // A fatal check, since every later line indexes into the image by fixed offset.
  ASSERT_EQ(bytes.size(), 1024u);
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // Must not exceed 248, a key of 1984 bits, or the unsigned 248 - length below would wrap around.
  const std::size_t length = static_cast<std::size_t>(c.bits / 8);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], c.index);
  EXPECT_EQ(b[2] | (b[3] << 8), c.bits);
  EXPECT_EQ(static_cast<std::uint32_t>(b[4] | (b[5] << 8) | (b[6] << 16) | (b[7] << 24)), c.exponent);
  EXPECT_EQ(b[8], c.passphrases.size());
  // The modulus fills exactly keylen/8 bytes, its top bit set; the rest is zero.
  EXPECT_GE(b[9], 0x80);
  // With 512 bits the modulus ends at offset 72, leaving 184 zero bytes up to the checksum at 257.
  EXPECT_TRUE(all_zero(b + 9 + length, 248 - length));
  std::vector<std::uint8_t> modulus(b + 9, b + 9 + length);
  // The test cannot know a freshly generated modulus, so the checksum is recomputed from the
  // stored one.
  const auto checksum = expected_capk_checksum(rid, c.index, modulus, c.exponent);
  EXPECT_EQ(hex_of(b + 257, 20), hex_of(checksum.data(), 20));
  EXPECT_EQ(b[533], c.month);
  EXPECT_EQ(b[534], c.year);
  for (std::size_t k = 0; k < 5; ++k) {
    // Failure messages count custodians from 1, while k counts from 0.
    SCOPED_TRACE(k + 1);
    if (k < c.passphrases.size()) {
      const auto check = check_value_of(c.passphrases[k]);
      EXPECT_EQ(hex_of(b + 535 + 4 * k, 4), hex_of(check.data(), 4));
    } else {
      EXPECT_TRUE(all_zero(b + 535 + 4 * k, 4));
    }
  }
  EXPECT_TRUE(all_zero(b + 555, 449));

  // The private area opens with the custodians' key to d followed by zeros,
  // and is stored as something else.
  const CaKeyRecord record = record_from_bytes(bytes);
  const auto area = decrypt_private_area(record, c.passphrases);
  EXPECT_NE(std::memcmp(area.data(), b + 277, 256), 0);
  EXPECT_TRUE(all_zero(area.data() + length, 256 - length));
  // (m^e)^d mod n gives m back: d belongs to this modulus and exponent.
  std::vector<std::uint8_t> message(length, 0x5A);
  // The leading 01 keeps the message below a modulus whose top byte is at least 80, as raw RSA
  // needs for the round trip to return it.
  message[0] = 0x01;
  // Four big-endian bytes serve for any exponent, because leading zeros do not change its value.
  std::uint8_t e_bytes[4] = {static_cast<std::uint8_t>(c.exponent >> 24), static_cast<std::uint8_t>(c.exponent >> 16),
                             static_cast<std::uint8_t>(c.exponent >> 8), static_cast<std::uint8_t>(c.exponent)};
  std::vector<std::uint8_t> cipher(length), back(length);
  ASSERT_EQ(rsa_raw(message.data(), modulus.data(), static_cast<int>(length), e_bytes, 4, cipher.data()),
            RsaRawResult::kOk);
  ASSERT_EQ(rsa_raw(cipher.data(), modulus.data(), static_cast<int>(length), area.data(), static_cast<int>(length),
                    back.data()),
            RsaRawResult::kOk);
  EXPECT_EQ(back, message);

  // The seal covers bytes 0..1003 with the private area in the clear.
  std::uint8_t clear[1004];
  // Stops before the seal, which does not cover itself, and puts the decrypted area back over the
  // ciphertext.
  std::memcpy(clear, b, 1004);
  std::memcpy(clear + 277, area.data(), 256);
  std::uint8_t seal[20];
  mbedtls_sha1_ret(clear, sizeof clear, seal);
  EXPECT_EQ(hex_of(b + 1004, 20), hex_of(seal, 20));
}
