// The raw RSA operation on mbed TLS integers. It serves signing with a CA
// private exponent, so every integer is freed (which zeroizes it) on every
// path, and the caller's output changes only once the result is known.
#include "crypto/rsa_raw.h"

#include <mbedtls/bignum.h>

namespace {

// power_mod computes base^exponent mod modulus by left-to-right square and
// multiply. mbedtls_mpi_exp_mod needs an odd modulus (Montgomery), but the
// operation is defined for even moduli too, so those come here. base < modulus.
int power_mod(mbedtls_mpi& result, const mbedtls_mpi& base, const mbedtls_mpi& exponent,
              const mbedtls_mpi& modulus) {
  int ret = mbedtls_mpi_lset(&result, 1);
  for (std::size_t bit = mbedtls_mpi_bitlen(&exponent); ret == 0 && bit-- > 0;) {
    ret = mbedtls_mpi_mul_mpi(&result, &result, &result);
    if (ret == 0) ret = mbedtls_mpi_mod_mpi(&result, &result, &modulus);
    if (ret == 0 && mbedtls_mpi_get_bit(&exponent, bit) == 1) {
      ret = mbedtls_mpi_mul_mpi(&result, &result, &base);
      if (ret == 0) ret = mbedtls_mpi_mod_mpi(&result, &result, &modulus);
    }
  }
  // An exponent of 0 leaves 1, which the modulus 1 still has to reduce.
  if (ret == 0) ret = mbedtls_mpi_mod_mpi(&result, &result, &modulus);
  return ret;
}

}  // namespace

int rsa_raw(const std::uint8_t* input, const std::uint8_t* modulus, int modulus_length, const std::uint8_t* exponent,
            int exponent_length, std::uint8_t* output) {
  // The order and the mix of signed and unsigned comparisons decide which code
  // a pair of bad lengths gets; callers and their tests rely on it.
  if (exponent_length > modulus_length) return -1;
  if (static_cast<unsigned>(modulus_length) > static_cast<unsigned>(kRsaMaxBytes)) return -2;
  if (static_cast<unsigned>(exponent_length) > static_cast<unsigned>(kRsaMaxBytes)) return -3;
  if (modulus_length == 0) return -4;  // every input is "not below" an empty modulus

  const auto length = static_cast<std::size_t>(modulus_length);
  mbedtls_mpi base, mod, exp, result;
  mbedtls_mpi_init(&base);
  mbedtls_mpi_init(&mod);
  mbedtls_mpi_init(&exp);
  mbedtls_mpi_init(&result);

  int ret = mbedtls_mpi_read_binary(&base, input, length);
  if (ret == 0) ret = mbedtls_mpi_read_binary(&mod, modulus, length);
  if (ret == 0) ret = mbedtls_mpi_read_binary(&exp, exponent, static_cast<std::size_t>(exponent_length));
  if (ret == 0 && mbedtls_mpi_cmp_mpi(&base, &mod) >= 0) ret = -4;
  if (ret == 0) {
    if (mbedtls_mpi_get_bit(&mod, 0) == 1) {
      ret = mbedtls_mpi_exp_mod(&result, &base, &exp, &mod, nullptr);
      // Reduce once more so that the modulus 1 gives 0 whatever the exponent.
      if (ret == 0) ret = mbedtls_mpi_mod_mpi(&result, &result, &mod);
    } else {
      ret = power_mod(result, base, exp, mod);
    }
  }
  if (ret == 0) ret = mbedtls_mpi_write_binary(&result, output, length);

  mbedtls_mpi_free(&base);
  mbedtls_mpi_free(&mod);
  mbedtls_mpi_free(&exp);
  mbedtls_mpi_free(&result);
  return ret;
}
