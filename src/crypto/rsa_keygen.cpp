// RSA key pairs for new CA keys on mbed TLS. Each pair gets its own
// CTR_DRBG seeded from the operating system's entropy, and the private
// exponent handed back is e^-1 mod (p-1)(q-1), not mbed TLS's mod lcm.
#include "crypto/rsa_keygen.h"

#include <climits>
#include <initializer_list>

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

namespace {

// Separates this generator's DRBG output from any other user of the library.
constexpr unsigned char kPersonalization[] = "sigilmaker CA key pair";

// refused tells the parameters that get kRsaBadInput before mbed TLS is asked.
// An even exponent admits no key pair, and mbed TLS would draw primes for it
// forever; mbed TLS takes the exponent as an int; outputs are whole bytes.
bool refused(int bits, std::uint32_t e) {
  return e < 3 || e % 2 == 0 || e > static_cast<std::uint32_t>(INT_MAX) || bits < 128 || bits % 8 != 0;
}

}  // namespace

CryptoResult generate_rsa_key_pair(int bits, std::uint32_t public_exponent, std::uint8_t* modulus,
                          std::uint8_t* private_exponent) {
  if (refused(bits, public_exponent) || modulus == nullptr || private_exponent == nullptr) return crypto_result(kRsaBadInput, ResultCode::kKeyGenerationFailed);
  const auto bytes = static_cast<std::size_t>(bits / 8);

  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_rsa_context rsa;
  mbedtls_mpi n, p, q, e, phi, q1, d;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  for (mbedtls_mpi* x : {&n, &p, &q, &e, &phi, &q1, &d}) mbedtls_mpi_init(x);

  int ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kPersonalization, sizeof kPersonalization - 1);
  if (ret == 0)
    ret = mbedtls_rsa_gen_key(&rsa, mbedtls_ctr_drbg_random, &drbg, static_cast<unsigned>(bits),
                              static_cast<int>(public_exponent));
  if (ret == 0) ret = mbedtls_rsa_export(&rsa, &n, &p, &q, nullptr, &e);
  // The first modulus byte must have its top bit set; never hand back a short n.
  if (ret == 0 && mbedtls_mpi_bitlen(&n) != static_cast<std::size_t>(bits)) ret = MBEDTLS_ERR_RSA_KEY_GEN_FAILED;
  if (ret == 0) ret = mbedtls_mpi_sub_int(&phi, &p, 1);
  if (ret == 0) ret = mbedtls_mpi_sub_int(&q1, &q, 1);
  if (ret == 0) ret = mbedtls_mpi_mul_mpi(&phi, &phi, &q1);
  if (ret == 0) ret = mbedtls_mpi_inv_mod(&d, &e, &phi);
  if (ret == 0 && mbedtls_mpi_size(&d) > bytes) ret = MBEDTLS_ERR_RSA_KEY_GEN_FAILED;
  // Both writes fit now, so the outputs change only on success.
  if (ret == 0) ret = mbedtls_mpi_write_binary(&n, modulus, bytes);
  if (ret == 0) ret = mbedtls_mpi_write_binary(&d, private_exponent, bytes);

  for (mbedtls_mpi* x : {&n, &p, &q, &e, &phi, &q1, &d}) mbedtls_mpi_free(x);
  mbedtls_rsa_free(&rsa);
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  return crypto_result(ret, ResultCode::kKeyGenerationFailed);
}
