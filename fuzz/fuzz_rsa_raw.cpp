// Differential fuzzing of the raw RSA operation: our fixed-window Montgomery
// exponentiation against mbed TLS's on the same numbers, every length up to
// 248 bytes. Any difference aborts.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <mbedtls/bignum.h>

#include "crypto/rsa_raw.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int length = 1 + data[0] % kRsaMaxBytes;
  const int exponent_length = data[1] % (length + 1);
  data += 2;
  size -= 2;
  std::uint8_t modulus[kRsaMaxBytes] = {}, input[kRsaMaxBytes] = {}, exponent[kRsaMaxBytes] = {};
  // The bytes fill modulus, input and exponent in turn; what is missing stays zero.
  auto take = [&](std::uint8_t* out, int n) {
    const int k = static_cast<int>(size < static_cast<std::size_t>(n) ? size : static_cast<std::size_t>(n));
    std::memcpy(out, data, static_cast<std::size_t>(k));
    data += k;
    size -= static_cast<std::size_t>(k);
  };
  take(modulus, length);
  take(input, length);
  take(exponent, exponent_length);
  modulus[length - 1] |= 1;  // odd: the moduli of RSA keys, which take the Montgomery path

  std::uint8_t ours[kRsaMaxBytes];
  const RsaRawResult result = rsa_raw(input, modulus, length, exponent, exponent_length, ours);

  mbedtls_mpi n, x, e, y;
  for (mbedtls_mpi* v : {&n, &x, &e, &y}) mbedtls_mpi_init(v);
  mbedtls_mpi_read_binary(&n, modulus, static_cast<std::size_t>(length));
  mbedtls_mpi_read_binary(&x, input, static_cast<std::size_t>(length));
  mbedtls_mpi_read_binary(&e, exponent, static_cast<std::size_t>(exponent_length));
  if (mbedtls_mpi_cmp_mpi(&x, &n) >= 0) {
    if (result != RsaRawResult::kInputNotBelowModulus) std::abort();
  } else {
    if (result != RsaRawResult::kOk) std::abort();
    std::uint8_t theirs[kRsaMaxBytes];
    if (mbedtls_mpi_exp_mod(&y, &x, &e, &n, nullptr) != 0 || mbedtls_mpi_mod_mpi(&y, &y, &n) != 0 ||
        mbedtls_mpi_write_binary(&y, theirs, static_cast<std::size_t>(length)) != 0)
      std::abort();
    if (std::memcmp(ours, theirs, static_cast<std::size_t>(length)) != 0) std::abort();
  }
  for (mbedtls_mpi* v : {&n, &x, &e, &y}) mbedtls_mpi_free(v);
  return 0;
}
