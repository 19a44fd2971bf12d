// The primes behind generated key pairs, recovered from (n, e, d): prime by
// mbed TLS's own test, each of half the key's bits, far apart, and with p - 1
// and q - 1 coprime to e.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa_internal.h>

#include "crypto/rsa_keygen.h"

namespace {

struct Mpis {
  mbedtls_mpi n, e, d, p, q, t, g, trimmed;
  Mpis() {
    for (mbedtls_mpi* x : all()) mbedtls_mpi_init(x);
  }
  ~Mpis() {
    for (mbedtls_mpi* x : all()) mbedtls_mpi_free(x);
  }
  std::array<mbedtls_mpi*, 8> all() { return {&n, &e, &d, &p, &q, &t, &g, &trimmed}; }
};

TEST(RsaKeygenPrimes, PrimesOfAGeneratedPair) {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  ASSERT_EQ(mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0), 0);

  constexpr int kBits = 1024;
  for (std::uint32_t e : {3u, 17u, 65537u}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("e = " + std::to_string(e) + ", round " + std::to_string(round));
      std::array<std::uint8_t, kBits / 8> modulus{}, d{};
      ASSERT_TRUE(generate_rsa_key_pair(kBits, e, modulus.data(), d.data()).ok());
      Mpis x;
      ASSERT_EQ(mbedtls_mpi_read_binary(&x.n, modulus.data(), modulus.size()), 0);
      ASSERT_EQ(mbedtls_mpi_read_binary(&x.d, d.data(), d.size()), 0);
      ASSERT_EQ(mbedtls_mpi_lset(&x.e, e), 0);
      ASSERT_EQ(mbedtls_rsa_deduce_primes(&x.n, &x.e, &x.d, &x.p, &x.q), 0);

      for (mbedtls_mpi* prime : {&x.p, &x.q}) {
        // Copied first: mbed TLS 2.28's Miller-Rabin gives up on a number that
        // carries unused high limbs, which the deduced q does.
        ASSERT_EQ(mbedtls_mpi_copy(&x.trimmed, prime), 0);
        EXPECT_EQ(mbedtls_mpi_is_prime_ext(&x.trimmed, 40, mbedtls_ctr_drbg_random, &drbg), 0);
        EXPECT_EQ(mbedtls_mpi_bitlen(prime), static_cast<std::size_t>(kBits / 2));
        ASSERT_EQ(mbedtls_mpi_sub_int(&x.t, prime, 1), 0);
        ASSERT_EQ(mbedtls_mpi_gcd(&x.g, &x.t, &x.e), 0);
        EXPECT_EQ(mbedtls_mpi_cmp_int(&x.g, 1), 0) << "prime - 1 shares a factor with e";
      }
      // At least 2^(bits/2 - 100) apart.
      ASSERT_EQ(mbedtls_mpi_sub_mpi(&x.t, &x.p, &x.q), 0);
      EXPECT_GT(mbedtls_mpi_bitlen(&x.t), static_cast<std::size_t>(kBits / 2 - 99));
    }
  }
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
}

}  // namespace
