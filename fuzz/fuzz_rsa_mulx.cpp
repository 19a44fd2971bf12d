// Differential fuzzing of rsa_raw's two Montgomery kernels: the portable one
// and the mulx/adx one (where the processor has it) against each other and
// against mbed TLS's exponentiation, on every modulus length up to 248 bytes
// and so every limb count. Any difference aborts.
//
// Input: length byte, exponent length byte, shape byte, then the bytes of
// modulus, base and exponent in turn. Shape bit 0 sets the modulus's top bit
// (every key has it); bit 1 fills what the input leaves out with 0xFF rather
// than zero, reaching all-ones limbs and their long carries; bit 2 makes the
// base n - 1.
#include <mbedtls/bignum.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "crypto/rsa_raw.h"
#include "crypto/rsa_raw_kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int length = 1 + data[0] % kRsaMaxBytes;
  const int exponent_length = data[1] % (length + 1);
  const std::uint8_t shape = data[2];
  data += 3;
  size -= 3;
  const std::uint8_t fill = (shape & 2) != 0 ? 0xFF : 0x00;
  std::uint8_t modulus[kRsaMaxBytes], input[kRsaMaxBytes], exponent[kRsaMaxBytes];
  auto take = [&](std::uint8_t* out, int n) {
    const int k = static_cast<int>(size < static_cast<std::size_t>(n) ? size : static_cast<std::size_t>(n));
    std::memcpy(out, data, static_cast<std::size_t>(k));
    std::memset(out + k, fill, static_cast<std::size_t>(n - k));
    data += k;
    size -= static_cast<std::size_t>(k);
  };
  take(modulus, length);
  take(input, length);
  take(exponent, exponent_length);
  modulus[length - 1] |= 1;  // odd: the Montgomery path
  if ((shape & 1) != 0) modulus[0] |= 0x80;
  if ((shape & 4) != 0) {
    std::memcpy(input, modulus, static_cast<std::size_t>(length));
    input[length - 1] ^= 1;
  }

  mbedtls_mpi n, x, e, y;
  for (mbedtls_mpi* v : {&n, &x, &e, &y}) mbedtls_mpi_init(v);
  mbedtls_mpi_read_binary(&n, modulus, static_cast<std::size_t>(length));
  mbedtls_mpi_read_binary(&x, input, static_cast<std::size_t>(length));
  mbedtls_mpi_read_binary(&e, exponent, static_cast<std::size_t>(exponent_length));
  const bool in_range = mbedtls_mpi_cmp_mpi(&x, &n) < 0;
  std::uint8_t theirs[kRsaMaxBytes];
  if (in_range && (mbedtls_mpi_exp_mod(&y, &x, &e, &n, nullptr) != 0 || mbedtls_mpi_mod_mpi(&y, &y, &n) != 0 ||
                   mbedtls_mpi_write_binary(&y, theirs, static_cast<std::size_t>(length)) != 0))
    std::abort();
  for (mbedtls_mpi* v : {&n, &x, &e, &y}) mbedtls_mpi_free(v);

  for (RsaKernel kernel : {RsaKernel::kPortable, RsaKernel::kMulxAdx}) {
    if (!rsa_raw_kernel_available(kernel)) continue;
    std::uint8_t ours[kRsaMaxBytes];
    const RsaRawResult result = rsa_raw_with_kernel(kernel, input, modulus, length, exponent, exponent_length, ours);
    if (result != (in_range ? RsaRawResult::kOk : RsaRawResult::kInputNotBelowModulus)) std::abort();
    if (in_range && std::memcmp(ours, theirs, static_cast<std::size_t>(length)) != 0) std::abort();
  }
  return 0;
}
