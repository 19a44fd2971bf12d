// CA key-pair generation: generate_rsa_key_pair against OpenSSL's RSA key
// generation, same size and public exponent. The time of one pair varies a
// lot (prime search), so the comparison is of medians over many pairs.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include "crypto/rsa_keygen.h"
#include "crypto/rsa_raw_kernel.h"
#include "paired.h"

namespace {

bool openssl_key_pair(int bits, unsigned exponent) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  BIGNUM* e = BN_new();
  EVP_PKEY* key = nullptr;
  bool ok = ctx != nullptr && e != nullptr && BN_set_word(e, exponent) == 1 && EVP_PKEY_keygen_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) == 1 && EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1 &&
            EVP_PKEY_keygen(ctx, &key) == 1;
  EVP_PKEY_free(key);
  BN_free(e);
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// mbedtls_key_pair is what generate_rsa_key_pair did before: mbed TLS's own
// key generation, with a fresh CTR_DRBG.
bool mbedtls_key_pair(int bits, unsigned exponent) {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_rsa_context rsa;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  const bool ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) == 0 &&
                  mbedtls_rsa_gen_key(&rsa, mbedtls_ctr_drbg_random, &drbg, static_cast<unsigned>(bits),
                                      static_cast<int>(exponent)) == 0;
  mbedtls_rsa_free(&rsa);
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  return ok;
}

void BM_KeyPairGeneration(benchmark::State& state) {
  const int bits = 1984;
  const auto exponent = static_cast<unsigned>(state.range(0));
  const bool before = state.range(1) == 1;  // mbed TLS's own generation, as before
  std::array<std::uint8_t, 248> modulus{}, d{};
  bool ok = true;
  char what[96];
  std::snprintf(what, sizeof what, "%skey-pair generation, 1984 bits, e = %u", before ? "before: " : "", exponent);
  // The primes' Fermat test runs on rsa_raw, so its kernel is named too.
  char ours_label[64];
  std::snprintf(ours_label, sizeof ours_label, "generate_rsa_key_pair (%s)", rsa_raw_kernel_name(rsa_raw_kernel()));
  run_interleaved(
      state, what, before ? "mbedtls_rsa_gen_key" : ours_label, "EVP_PKEY_keygen (RSA)",
      before ? Goal{Goal::kNone, 0} : Goal{Goal::kCeiling, 1.0},
      [&] {
        ok = ok && (before ? mbedtls_key_pair(bits, exponent)
                           : generate_rsa_key_pair(bits, exponent, modulus.data(), d.data()).ok());
      },
      [&] { ok = ok && openssl_key_pair(bits, exponent); });
  if (!ok) state.SkipWithError("a key-pair generation failed");
}
BENCHMARK(BM_KeyPairGeneration)
    ->Args({65537, 0})
    ->Args({3, 0})
    ->Iterations(101)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyPairGeneration)
    ->Args({65537, 1})
    ->Args({3, 1})
    ->Iterations(31)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
