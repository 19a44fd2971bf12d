// The public-number Montgomery multiplication against mbed TLS: for odd
// moduli of every length class up to 248 bytes and unreduced second factors
// up to 2^1984, r * 2^1984 = a * b (mod n).
#include <gtest/gtest.h>
#include <mbedtls/bignum.h>

#include <random>
#include <vector>

#include "crypto/montgomery.h"

namespace {

// Multiplies with montgomery_multiply and with mbed TLS from the same big-endian bytes and
// compares the results. Each case goes through expect_product, which prepares the modulus, loads
// both factors, multiplies and stores the result before mbed TLS reads anything back. The random
// and extreme tests only choose operands for it; the last test calls montgomery_prepare alone, for
// the moduli it must turn down. Mpi ties an mbed TLS number to a scope, so it is freed even when
// an ASSERT leaves the function early.
struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
};

// ASSERT_EQ returns from the function it stands in, so this helper must return void.
void read(Mpi& x, const std::vector<std::uint8_t>& bytes) {
  ASSERT_EQ(mbedtls_mpi_read_binary(&x.v, bytes.data(), bytes.size()), 0);
}

// expect_product checks one multiplication: a < n, b any 248-byte number.
void expect_product(const std::vector<std::uint8_t>& n_bytes, const std::vector<std::uint8_t>& a_bytes,
                    const std::vector<std::uint8_t>& b_bytes) {
  MontgomeryModulus m;
  ASSERT_TRUE(montgomery_prepare(m, n_bytes.data(), static_cast<int>(n_bytes.size())));
  MontgomeryLimbs a, b, r;
  montgomery_load(a, a_bytes.data(), static_cast<int>(a_bytes.size()));
  montgomery_load(b, b_bytes.data(), static_cast<int>(b_bytes.size()));
  montgomery_multiply(r, a, b, m);
  std::vector<std::uint8_t> r_bytes(kMontgomeryMaxBytes);
  montgomery_store(r_bytes.data(), kMontgomeryMaxBytes, r);

  Mpi n, x, y, got, want, rr;
  read(n, n_bytes);
  read(x, a_bytes);
  read(y, b_bytes);
  read(got, r_bytes);
  // The congruence below would also hold for r + n, so full reduction needs its own check.
  EXPECT_LT(mbedtls_mpi_cmp_mpi(&got.v, &n.v), 0);
  ASSERT_EQ(mbedtls_mpi_mul_mpi(&want.v, &x.v, &y.v), 0);
  ASSERT_EQ(mbedtls_mpi_mod_mpi(&want.v, &want.v, &n.v), 0);
  // Multiplying the result by R avoids computing an inverse of R; got no longer holds r after
  // this.
  ASSERT_EQ(mbedtls_mpi_shift_l(&got.v, 64 * kMontgomeryLimbs), 0);
  ASSERT_EQ(mbedtls_mpi_mod_mpi(&rr.v, &got.v, &n.v), 0);
  EXPECT_EQ(mbedtls_mpi_cmp_mpi(&rr.v, &want.v), 0);
}

TEST(Montgomery, RandomNumbersAgainstMbedTls) {
  std::mt19937_64 random(20171536);
  const int lengths[] = {1, 7, 8, 9, 63, 64, 65, 128, 200, 247, 248};
  for (int length : lengths) {
    SCOPED_TRACE(length);
    for (int round = 0; round < 25; ++round) {
      std::vector<std::uint8_t> n(static_cast<std::size_t>(length)), a(n.size()), b(kMontgomeryMaxBytes);
      for (auto& v : n) v = static_cast<std::uint8_t>(random());
      for (auto& v : b) v = static_cast<std::uint8_t>(random());
      n.back() |= 1;
      // A zero first byte would shorten the modulus and make the remainder below divide by zero.
      if (n.front() == 0) n.front() = 1;
      // Modulus 1 is refused by montgomery_prepare.
      if (length == 1 && n[0] == 1) n[0] = 3;
      for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(random());
      // A smaller first byte settles it whatever follows: with n[0] = 5, 12 becomes 2.
      a[0] = static_cast<std::uint8_t>(a[0] % n[0]);  // a < n
      expect_product(n, a, b);
    }
  }
}

TEST(Montgomery, Extremes) {
  const std::vector<std::uint8_t> all_ones(kMontgomeryMaxBytes, 0xFF);  // 2^1984 - 1, odd
  std::vector<std::uint8_t> below = all_ones;
  below.back() = 0xFE;
  // Here b equals n, so the result must be 0 and not n.
  expect_product(all_ones, below, all_ones);                   // largest a, largest b
  expect_product(all_ones, {0x00}, all_ones);                  // zero
  expect_product({0x03}, {0x02}, all_ones);                    // smallest modulus
  // This modulus is 2^71 + 1: its low 64-bit limb is 1 and the next is 0x80.
  expect_product({0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, {0x01}, all_ones);
}

TEST(Montgomery, RefusesModuliItCannotTake) {
  MontgomeryModulus m;
  const std::vector<std::uint8_t> even = {0x01, 0x00}, one = {0x00, 0x01}, zero = {0x00}, long_one(249, 0x01);
  EXPECT_FALSE(montgomery_prepare(m, even.data(), 2));
  EXPECT_FALSE(montgomery_prepare(m, one.data(), 2));
  EXPECT_FALSE(montgomery_prepare(m, zero.data(), 1));
  EXPECT_FALSE(montgomery_prepare(m, long_one.data(), 249));
  std::vector<std::uint8_t> padded(260, 0);  // leading zeros do not count
  padded.back() = 0x05;
  EXPECT_TRUE(montgomery_prepare(m, padded.data(), 260));
}

}  // namespace
