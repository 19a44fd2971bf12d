// RSA key pairs for new CA keys on mbed TLS. Each pair gets its own
// CTR_DRBG seeded from the operating system's entropy; the primes come from
// rsa_primes (a sieve fitted to the exponent, so e = 3 costs no more than
// 65537), and the private exponent handed back is e^-1 mod (p-1)(q-1).
#include "crypto/rsa_keygen.h"

#include <climits>
#include <initializer_list>

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include "crypto/rsa_primes.h"

namespace {

// Separates this generator's DRBG output from any other user of the library.
constexpr unsigned char kPersonalization[] = "sigilmaker CA key pair";

// A second prime too close to the first, or a private exponent too short,
// sends the search back for another q; neither comes once in 2^60 pairs,
// so a handful of tries is plenty, and the loop still ends.
constexpr int kMaxTries = 16;

// refused tells the parameters that get kRsaBadInput before any prime is
// drawn. An even exponent admits no key pair, and a search for primes
// with p - 1 coprime to it would never end; exponents stay within an int as
// they were for mbed TLS; outputs are whole bytes.
bool refused(int bits, std::uint32_t e) {
  return e < 3 || e % 2 == 0 || e > static_cast<std::uint32_t>(INT_MAX) || bits < 128 || bits % 8 != 0;
}

// far_apart: |p - q| above 2^(bits/2 - 100) (its bit length above
// bits/2 - 99, the test mbed TLS made), so that n cannot be factored by
// searching near its square root; keys below 200 bits need only p != q.
bool far_apart(const mbedtls_mpi& difference, int bits) {
  const std::size_t least = bits >= 200 ? static_cast<std::size_t>(bits / 2 - 99) : 0;
  return mbedtls_mpi_bitlen(&difference) > least;
}

}  // namespace

CryptoResult generate_rsa_key_pair(int bits, std::uint32_t public_exponent, std::uint8_t* modulus,
                          std::uint8_t* private_exponent) {
  if (refused(bits, public_exponent) || modulus == nullptr || private_exponent == nullptr) return crypto_result(kRsaBadInput, ResultCode::kKeyGenerationFailed);
  const auto bytes = static_cast<std::size_t>(bits / 8);
  const ExponentFactors factors = exponent_factors(public_exponent);

  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_mpi n, p, q, e, phi, q1, d;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  for (mbedtls_mpi* x : {&n, &p, &q, &e, &phi, &q1, &d}) mbedtls_mpi_init(x);

  int ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kPersonalization, sizeof kPersonalization - 1);
  if (ret == 0) ret = mbedtls_mpi_lset(&e, static_cast<mbedtls_mpi_sint>(public_exponent));
  if (ret == 0) ret = generate_rsa_prime(p, bits / 2, factors, drbg).library_code;
  bool done = false;
  for (int tries = 0; ret == 0 && !done && tries < kMaxTries; ++tries) {
    ret = generate_rsa_prime(q, bits / 2, factors, drbg).library_code;
    if (ret == 0) ret = mbedtls_mpi_sub_mpi(&phi, &p, &q);
    if (ret != 0 || !far_apart(phi, bits)) continue;
    ret = mbedtls_mpi_mul_mpi(&n, &p, &q);
    // Two top bits set in each prime make n exactly bits long; never hand back a short n.
    if (ret == 0 && mbedtls_mpi_bitlen(&n) != static_cast<std::size_t>(bits)) ret = MBEDTLS_ERR_RSA_KEY_GEN_FAILED;
    if (ret == 0) ret = mbedtls_mpi_sub_int(&phi, &p, 1);
    if (ret == 0) ret = mbedtls_mpi_sub_int(&q1, &q, 1);
    if (ret == 0) ret = mbedtls_mpi_mul_mpi(&phi, &phi, &q1);
    if (ret == 0) ret = mbedtls_mpi_inv_mod(&d, &e, &phi);
    // A short d is open to attacks on small private exponents.
    done = ret == 0 && mbedtls_mpi_bitlen(&d) > static_cast<std::size_t>(bits / 2);
  }
  if (ret == 0 && !done) ret = MBEDTLS_ERR_RSA_KEY_GEN_FAILED;
  if (ret == 0 && mbedtls_mpi_size(&d) > bytes) ret = MBEDTLS_ERR_RSA_KEY_GEN_FAILED;
  // Both writes fit now, so the outputs change only on success.
  if (ret == 0) ret = mbedtls_mpi_write_binary(&n, modulus, bytes);
  if (ret == 0) ret = mbedtls_mpi_write_binary(&d, private_exponent, bytes);

  for (mbedtls_mpi* x : {&n, &p, &q, &e, &phi, &q1, &d}) mbedtls_mpi_free(x);
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  return crypto_result(ret, ResultCode::kKeyGenerationFailed);
}
