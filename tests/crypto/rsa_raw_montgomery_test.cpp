// rsa_raw's own Montgomery arithmetic checked against mbed TLS's
// exponentiation on random numbers of every length from 1 to 248 bytes, and
// on shapes where carries and the final subtraction are at their limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <mbedtls/bignum.h>

#include "crypto/rsa_raw.h"
#include "support/mbedtls_reference.h"
#include "support/result_compare.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void expect_agreement(const Bytes& input, const Bytes& modulus, const Bytes& exponent) {
  Bytes out(modulus.size(), 0xEE);
  ASSERT_EQ(rsa_raw(input.data(), modulus.data(), static_cast<int>(modulus.size()), exponent.data(),
                    static_cast<int>(exponent.size()), out.data()),
            RsaRawResult::kOk);
  EXPECT_EQ(out, mbedtls_power_mod(input, modulus, exponent));
}

class Numbers {
 public:
  explicit Numbers(unsigned seed) : prng_(seed) {}
  std::uint8_t byte() { return static_cast<std::uint8_t>(prng_()); }
  int below(int n) { return static_cast<int>(prng_() % static_cast<unsigned>(n)); }
  Bytes random(int length) {
    Bytes b(static_cast<std::size_t>(length));
    for (auto& x : b) x = byte();
    return b;
  }
  // odd_modulus: random, odd, and not 1; its first byte is random, so the top
  // limb runs from nearly empty to full.
  Bytes odd_modulus(int length) {
    Bytes n = random(length < 1 ? 1 : length);
    n.back() |= 1;
    if (n.size() == 1 && n[0] == 1) n[0] = 3;
    return n;
  }
  // below_modulus: a random number under n of the same length.
  Bytes below_modulus(const Bytes& n) {
    Bytes a = random(static_cast<int>(n.size()));
    std::size_t i = 0;
    while (i < n.size() && n[i] == 0) a[i++] = 0;
    if (i < n.size()) a[i] = static_cast<std::uint8_t>(n[i] == 0 ? 0 : byte() % n[i]);
    return a;
  }

 private:
  std::mt19937 prng_;
};

TEST(RsaRawMontgomery, RandomNumbersOfEveryLength) {
  Numbers numbers(20240601);
  for (int length = 1; length <= kRsaMaxBytes; ++length) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("length " + std::to_string(length) + ", round " + std::to_string(round));
      const Bytes n = numbers.odd_modulus(length);
      const Bytes a = numbers.below_modulus(n);
      // Exponents as long as the modulus (signing), and of every shorter length.
      const int exponent_length = round == 0 ? length : numbers.below(length + 1);
      expect_agreement(a, n, numbers.random(exponent_length));
    }
  }
}

TEST(RsaRawMontgomery, ExtremeShapes) {
  Numbers numbers(7);
  for (int length : {1, 2, 7, 8, 9, 16, 63, 64, 65, 128, 247, 248}) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes all_ones(static_cast<std::size_t>(length), 0xFF);
    Bytes top_and_one(static_cast<std::size_t>(length), 0x00);  // 2^(8L-1) + 1
    top_and_one[0] |= 0x80;
    top_and_one.back() |= 0x01;
    Bytes leading_zeros = numbers.odd_modulus(length);  // half the bytes zero at the front
    for (int i = 0; i < length / 2; ++i) leading_zeros[static_cast<std::size_t>(i)] = 0;
    if (length == 1) leading_zeros = {3};

    for (const Bytes& n : {all_ones, top_and_one, leading_zeros}) {
      if (n.size() == 1 && n[0] == 1) continue;
      Bytes n_minus_1 = n;
      n_minus_1.back() ^= 1;
      const Bytes zero(n.size(), 0);
      Bytes one(n.size(), 0);
      one.back() = 1;
      for (const Bytes& a : {n_minus_1, zero, one, numbers.below_modulus(n)}) {
        expect_agreement(a, n, all_ones);                        // every bit set
        expect_agreement(a, n, zero);                            // zero, full length
        expect_agreement(a, n, Bytes{});                         // zero, no bytes
        expect_agreement(a, n, numbers.random(length));          // random, full length
        if (length >= 5) expect_agreement(a, n, Bytes{0x00, 0x00, 0x01, 0x00, 0x01});  // 65537 after zero bytes
      }
    }
  }
}

}  // namespace
