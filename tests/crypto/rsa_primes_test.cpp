// The prime search under the key generator: the sieve against trial division
// by mbed TLS's arithmetic, the exponent's factors, and the primes it hands
// back checked by mbed TLS's own test.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include "crypto/rsa_primes.h"
#include "support/mbedtls_reference.h"
#include "support/result_compare.h"

namespace {

// The odd primes below the sieve's bound, by a sieve of the test's own.
std::vector<mbedtls_mpi_sint> odd_primes_below_bound() {
  std::vector<bool> composite(kSievePrimeBound, false);
  std::vector<mbedtls_mpi_sint> primes;
  for (std::uint32_t c = 3; c < kSievePrimeBound; c += 2) {
    if (composite[c]) continue;
    primes.push_back(c);
    for (std::uint64_t m = std::uint64_t{c} * c; m < kSievePrimeBound; m += 2 * c) composite[m] = true;
  }
  return primes;
}

// A random odd start of exactly bits bits with its two top bits set, as the
// search draws them, from a fixed seed.
std::vector<std::uint8_t> random_start(int bits, std::uint64_t seed) {
  const int length = (bits + 7) / 8;
  const int top = bits - 8 * (length - 1);
  std::mt19937_64 prng(seed);
  std::vector<std::uint8_t> start(static_cast<std::size_t>(length));
  for (auto& b : start) b = static_cast<std::uint8_t>(prng());
  start[0] = static_cast<std::uint8_t>(start[0] & (0xFF >> (8 - top)));
  if (top >= 2) {
    start[0] = static_cast<std::uint8_t>(start[0] | 3 << (top - 2));
  } else {
    start[0] |= 1;
    start[1] |= 0x80;
  }
  start.back() |= 1;
  return start;
}

struct SieveCase {
  const char* name;
  int bits;
  std::uint32_t e;
  int window;
  // When above 0, the start is moved so that start + 2 one_at is 1 modulo
  // the exponent's largest prime factor, which a window otherwise rarely
  // meets for a large one.
  int one_at;
};

constexpr SieveCase kSieveCases[] = {
    {"64 bits, e = 65537", 64, 65537, kSieveWindow, 0},
    {"64 bits, e = 65537 with a start 1 mod e", 64, 65537, kSieveWindow, 777},
    {"500 bits (leading byte half used), e = 3", 500, 3, 2048, 0},
    {"576 bits, e = 2^32 - 1 (3 5 17 257 65537)", 576, 0xFFFFFFFF, 2048, 1500},
    {"704 bits, e = 63 (square factor)", 704, 63, 1024, 0},
    {"992 bits, e = 65537", 992, 65537, 1024, 1023},
    {"65 bits (leading byte one bit), e = 3", 65, 3, kSieveWindow, 0},
};

// A candidate passes when trial division by every odd prime below the bound
// leaves a remainder and gcd(candidate - 1, e) = 1.
TEST(RsaPrimes, SieveKeepsExactlyTheCandidatesTrialDivisionKeeps) {
  const auto primes = odd_primes_below_bound();
  for (const SieveCase& c : kSieveCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> start = random_start(c.bits, 0x5eed0000u + static_cast<std::uint64_t>(c.bits));
    Mpi x, e, less, g, step;
    ASSERT_EQ(mbedtls_mpi_read_binary(&x.v, start.data(), start.size()), 0);
    ASSERT_EQ(mbedtls_mpi_lset(&e.v, c.e), 0);
    if (c.one_at > 0) {
      const ExponentFactors f = exponent_factors(c.e);
      const std::uint64_t big = f.primes[f.count - 1];
      mbedtls_mpi_uint r = 0;
      ASSERT_EQ(mbedtls_mpi_add_int(&less.v, &x.v, 2 * c.one_at), 0);
      ASSERT_EQ(mbedtls_mpi_mod_int(&r, &less.v, static_cast<mbedtls_mpi_sint>(big)), 0);
      const std::uint64_t j = (1 + big - r) % big * ((big + 1) / 2) % big;
      ASSERT_EQ(mbedtls_mpi_add_int(&x.v, &x.v, static_cast<mbedtls_mpi_sint>(2 * j)), 0);
      ASSERT_EQ(mbedtls_mpi_write_binary(&x.v, start.data(), start.size()), 0) << "the move left the size";
    }

    std::vector<std::uint8_t> passed(static_cast<std::size_t>(c.window), 0xAA);
    ASSERT_TRUE(
        sieve_window(start.data(), static_cast<int>(start.size()), exponent_factors(c.e), passed.data(), c.window));

    int kept = 0;
    for (int k = 0; k < c.window; ++k) {
      ASSERT_EQ(mbedtls_mpi_add_int(&step.v, &x.v, 2 * k), 0);
      bool small_factor = false;
      for (std::size_t i = 0; i < primes.size() && !small_factor; ++i) {
        mbedtls_mpi_uint r = 1;
        ASSERT_EQ(mbedtls_mpi_mod_int(&r, &step.v, primes[i]), 0);
        small_factor = r == 0;
      }
      ASSERT_EQ(mbedtls_mpi_sub_int(&less.v, &step.v, 1), 0);
      ASSERT_EQ(mbedtls_mpi_gcd(&g.v, &less.v, &e.v), 0);
      const bool fits = mbedtls_mpi_cmp_int(&g.v, 1) == 0;
      if (k == c.one_at && c.one_at > 0) {
        EXPECT_FALSE(fits) << "the start was not moved";
      }
      const std::uint8_t want = !small_factor && fits ? 1 : 0;
      EXPECT_EQ(passed[static_cast<std::size_t>(k)], want) << "k = " << k;
      kept += want;
    }
    EXPECT_GT(kept, 0);
  }
}

// Lengths the word buffer cannot take, and windows beyond the caller's
// buffer, are refused before anything is written.
TEST(RsaPrimes, SieveRefusesLengthsAndWindowsOutOfRange) {
  const std::vector<std::uint8_t> start(kRsaPrimeMaxBytes + 1, 0xFF);
  const ExponentFactors f = exponent_factors(3);
  struct Refused {
    int length, window;
  };
  for (const Refused& r : {Refused{kRsaPrimeMaxBytes + 1, 16}, Refused{0, 16}, Refused{8, 0},
                           Refused{8, kSieveWindow + 1}}) {
    SCOPED_TRACE(std::to_string(r.length) + " bytes, window " + std::to_string(r.window));
    std::vector<std::uint8_t> passed(kSieveWindow + 1, 0xAA);
    EXPECT_FALSE(sieve_window(start.data(), r.length, f, passed.data(), r.window));
    EXPECT_EQ(passed, std::vector<std::uint8_t>(kSieveWindow + 1, 0xAA));
  }
}

struct FactorCase {
  std::uint32_t e;
  std::vector<std::uint32_t> primes;
};

TEST(RsaPrimes, ExponentFactors) {
  const FactorCase cases[] = {
      {3, {3}},
      {9, {3}},
      {65537, {65537}},
      {63, {3, 7}},
      {0xFFFFFFFF, {3, 5, 17, 257, 65537}},
      {2147483647, {2147483647}},
      {4294967291, {4294967291}},             // the largest prime below 2^32
      {4292870399, {65519, 65521}},            // two primes near 2^16
      {3 * 5 * 7 * 11 * 13 * 17 * 19 * 23 * 29u, {3, 5, 7, 11, 13, 17, 19, 23, 29}},  // the most there can be
  };
  for (const FactorCase& c : cases) {
    SCOPED_TRACE(c.e);
    const ExponentFactors f = exponent_factors(c.e);
    EXPECT_EQ(f.value, c.e);
    EXPECT_EQ(std::vector<std::uint32_t>(f.primes, f.primes + f.count), c.primes);
  }
}

// Primes of sizes the key sizes never give (an odd count of bits, a single
// bit in the leading byte) as well as those they do.
TEST(RsaPrimes, PrimesOfEverySizeFitTheExponent) {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  ASSERT_EQ(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0), 0);
  for (int bits : {64, 65, 66, 500, 576, 992}) {
    for (std::uint32_t e : {3u, 65537u, 0xFFFFFFFFu}) {
      SCOPED_TRACE("bits " + std::to_string(bits) + ", e = " + std::to_string(e));
      Mpi p, less, g, exponent;
      ASSERT_EQ(generate_rsa_prime(p.v, bits, exponent_factors(e), drbg), 0);
      EXPECT_EQ(mbedtls_mpi_bitlen(&p.v), static_cast<std::size_t>(bits));
      EXPECT_EQ(mbedtls_mpi_get_bit(&p.v, static_cast<std::size_t>(bits - 2)), 1) << "second bit from the top";
      EXPECT_EQ(mbedtls_mpi_is_prime_ext(&p.v, 40, mbedtls_ctr_drbg_random, &drbg), 0);
      ASSERT_EQ(mbedtls_mpi_sub_int(&less.v, &p.v, 1), 0);
      ASSERT_EQ(mbedtls_mpi_lset(&exponent.v, e), 0);
      ASSERT_EQ(mbedtls_mpi_gcd(&g.v, &less.v, &exponent.v), 0);
      EXPECT_EQ(mbedtls_mpi_cmp_int(&g.v, 1), 0) << "p - 1 shares a factor with e";
    }
  }
  Mpi p;
  EXPECT_EQ(generate_rsa_prime(p.v, 63, exponent_factors(3), drbg), MBEDTLS_ERR_MPI_BAD_INPUT_DATA);
  EXPECT_EQ(generate_rsa_prime(p.v, 8 * kRsaPrimeMaxBytes + 1, exponent_factors(3), drbg),
            MBEDTLS_ERR_MPI_BAD_INPUT_DATA);
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
}

}  // namespace
