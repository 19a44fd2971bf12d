// AES against FIPS-197 Appendix C and CBC against NIST SP 800-38A F.2.1/F.2.2,
// plus the properties the custody code relies on: read-only IV, whole blocks,
// in-place operation, and no failure on a wrong key.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "crypto/aes_cbc.h"
#include "support/hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct BlockCase {
  const char* name;
  int bits;
  std::string_view key, plain, cipher;
};

constexpr BlockCase kFips197[] = {
    {"C.1 AES-128", 128, "000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
     "69C4E0D86A7B0430D8CDB78070B4C55A"},
    {"C.2 AES-192", 192, "000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
     "DDA97CA4864CDFE06EAF70A0EC0D7191"},
    {"C.3 AES-256", 256, "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF", "8EA2B7CA516745BFEAFC49904B496089"},
};

TEST(Aes, Fips197Blocks) {
  for (const auto& c : kFips197) {
    SCOPED_TRACE(c.name);
    AesKeySchedule schedule;
    ASSERT_TRUE(aes_set_key(schedule, from_hex(c.key).data(), c.bits));
    EXPECT_EQ(schedule.rounds, c.bits / 32 + 6);
    Bytes out(16);
    aes_encrypt_block(schedule, from_hex(c.plain).data(), out.data());
    EXPECT_EQ(out, from_hex(c.cipher));
    aes_decrypt_block(schedule, from_hex(c.cipher).data(), out.data());
    EXPECT_EQ(out, from_hex(c.plain));

    Bytes block = from_hex(c.plain);  // in place
    aes_encrypt_block(schedule, block.data(), block.data());
    EXPECT_EQ(block, from_hex(c.cipher));
    aes_decrypt_block(schedule, block.data(), block.data());
    EXPECT_EQ(block, from_hex(c.plain));
    aes_wipe(schedule);
  }
}

TEST(Aes, OtherKeySizesAreRefusedAndTheScheduleIsUnusable) {
  const Bytes key(64, 0x42);
  for (int bits : {0, 64, 127, 129, 160, 512, -128}) {
    SCOPED_TRACE(bits);
    AesKeySchedule schedule;
    EXPECT_FALSE(aes_set_key(schedule, key.data(), bits));
    EXPECT_EQ(schedule.rounds, 0);
    // Unusable means nothing of the plaintext survives an in-place encryption.
    Bytes block(32, 0x5A);
    aes_cbc_encrypt(schedule, key.data(), block.data(), block.data(), 32);
    EXPECT_EQ(block, Bytes(32, 0));
  }
}

TEST(Aes, WipeZeroesTheWholeSchedule) {
  AesKeySchedule schedule;
  ASSERT_TRUE(aes_set_key(schedule, from_hex(kFips197[2].key).data(), 256));
  aes_wipe(schedule);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&schedule);
  EXPECT_EQ(Bytes(raw, raw + sizeof schedule), Bytes(sizeof schedule, 0));
}

// SP 800-38A F.2.1 (encrypt) and F.2.2 (decrypt), CBC-AES128.
constexpr std::string_view kCbcKey = "2B7E151628AED2A6ABF7158809CF4F3C";
constexpr std::string_view kCbcIv = "000102030405060708090A0B0C0D0E0F";
constexpr std::string_view kCbcPlain =
    "6BC1BEE22E409F96E93D7E117393172A AE2D8A571E03AC9C9EB76FAC45AF8E51"
    "30C81C46A35CE411E5FBC1191A0A52EF F69F2445DF4F9B17AD2B417BE66C3710";
constexpr std::string_view kCbcCipher =
    "7649ABAC8119B246CEE98E9B12E9197D 5086CB9B507219EE95DB113A917678B2"
    "73BED6B8E3C1743B7116E69E22229516 3FF1CAA1681FAC09120ECA307586E1A7";

class AesCbc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(aes_set_key(schedule_, from_hex(kCbcKey).data(), 128)); }
  void TearDown() override { aes_wipe(schedule_); }
  AesKeySchedule schedule_;
};

using CbcFunction = void (*)(const AesKeySchedule&, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int);

struct CbcCase {
  const char* name;
  CbcFunction run;
  std::string_view in, out;
};

const CbcCase kCbcCases[] = {
    {"F.2.1 encrypt", aes_cbc_encrypt, kCbcPlain, kCbcCipher},
    {"F.2.2 decrypt", aes_cbc_decrypt, kCbcCipher, kCbcPlain},
};

TEST_F(AesCbc, Sp80038aSeparateBuffersAndInPlace) {
  for (const auto& c : kCbcCases) {
    SCOPED_TRACE(c.name);
    const Bytes iv = from_hex(kCbcIv);
    Bytes iv_buffer = iv;
    const Bytes in = from_hex(c.in);
    const int length = static_cast<int>(in.size());

    Bytes input = in, output(in.size(), 0xEE);
    c.run(schedule_, iv_buffer.data(), input.data(), output.data(), length);
    EXPECT_EQ(output, from_hex(c.out));
    EXPECT_EQ(input, in) << "input changed";
    EXPECT_EQ(iv_buffer, iv) << "IV changed";

    Bytes buffer = in;
    c.run(schedule_, iv_buffer.data(), buffer.data(), buffer.data(), length);
    EXPECT_EQ(buffer, from_hex(c.out));
    EXPECT_EQ(iv_buffer, iv) << "IV changed";

    // The same IV buffer, used again, must give the same bytes again.
    c.run(schedule_, iv_buffer.data(), input.data(), output.data(), length);
    EXPECT_EQ(output, from_hex(c.out));
  }
}

// Buffers are 64 bytes of the vector plus a guard; a partial block is
// processed as a whole one and nothing past it is written.
TEST_F(AesCbc, LengthsRoundUpToWholeBlocks) {
  struct {
    int length;
    std::size_t touched;
  } const kLengths[] = {{20, 32}, {1, 16}, {16, 16}, {17, 32}, {64, 64}, {0, 0}, {-1, 0}, {-16, 0}};
  for (const auto& c : kCbcCases) {
    for (const auto& l : kLengths) {
      SCOPED_TRACE(std::string(c.name) + ", length " + std::to_string(l.length));
      Bytes input = from_hex(c.in);
      input.resize(80, 0x77);
      Bytes output(80, 0xEE);
      c.run(schedule_, from_hex(kCbcIv).data(), input.data(), output.data(), l.length);
      Bytes want = from_hex(c.out);
      want.resize(l.touched);
      want.resize(80, 0xEE);
      EXPECT_EQ(output, want);
    }
  }
}

TEST_F(AesCbc, WrongKeyOrIvDecryptsToOtherBytes) {
  const Bytes cipher = from_hex(kCbcCipher);
  const Bytes plain = from_hex(kCbcPlain);

  AesKeySchedule other;
  Bytes other_key = from_hex(kCbcKey);
  other_key[15] ^= 0x01;
  ASSERT_TRUE(aes_set_key(other, other_key.data(), 128));
  Bytes out(cipher.size());
  aes_cbc_decrypt(other, from_hex(kCbcIv).data(), cipher.data(), out.data(), static_cast<int>(cipher.size()));
  aes_wipe(other);
  for (std::size_t b = 0; b < out.size(); b += 16)
    EXPECT_NE(Bytes(out.begin() + b, out.begin() + b + 16), Bytes(plain.begin() + b, plain.begin() + b + 16))
        << "block " << b / 16;

  // A wrong IV spoils only the first block: CBC chains on the ciphertext.
  Bytes iv = from_hex(kCbcIv);
  iv[0] ^= 0x80;
  aes_cbc_decrypt(schedule_, iv.data(), cipher.data(), out.data(), static_cast<int>(cipher.size()));
  Bytes want = plain;
  want[0] ^= 0x80;
  EXPECT_EQ(out, want);
}

// A schedule that simply goes out of scope, without aes_wipe (an early
// return), leaves no round key behind: its storage is all zeros afterwards.
TEST(AesKeySchedule, WipesItselfWhenDestroyed) {
  alignas(AesKeySchedule) unsigned char storage[sizeof(AesKeySchedule)];
  auto* schedule = new (storage) AesKeySchedule;
  const Bytes key = from_hex("2B7E151628AED2A6ABF7158809CF4F3C");
  ASSERT_TRUE(aes_set_key(*schedule, key.data(), 128));
  const Bytes zeros(sizeof storage, 0);
  ASSERT_NE(Bytes(storage, storage + sizeof storage), zeros);
  schedule->~AesKeySchedule();
  EXPECT_EQ(Bytes(storage, storage + sizeof storage), zeros);
}

}  // namespace
