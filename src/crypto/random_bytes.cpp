// Custody's random source: mbed TLS's CTR_DRBG over its entropy collector.
#include "crypto/random_bytes.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>

namespace {

// Separates custody's DRBG output from the key generator's.
constexpr unsigned char kPersonalization[] = "sigilmaker custody";

}  // namespace

int random_bytes(std::uint8_t* out, std::size_t n) {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  int ret = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, kPersonalization, sizeof kPersonalization - 1);
  // One request may not exceed the generator's limit; custody asks for far
  // less, but a longer request is served in pieces rather than refused.
  for (std::size_t done = 0; ret == 0 && done < n;) {
    const std::size_t piece = n - done < MBEDTLS_CTR_DRBG_MAX_REQUEST ? n - done : MBEDTLS_CTR_DRBG_MAX_REQUEST;
    ret = mbedtls_ctr_drbg_random(&drbg, out + done, piece);
    done += piece;
  }
  if (ret != 0 && n != 0) mbedtls_platform_zeroize(out, n);
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  return ret;
}
