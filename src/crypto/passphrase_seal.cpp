// Argon2id through libargon2 and AES-256-GCM through mbed TLS; every result
// of either library is checked and named.
#include "crypto/passphrase_seal.h"

#include <argon2.h>
#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>

namespace {

// Gcm holds one GCM context, freed (and so wiped by mbed TLS) on every way out.
struct Gcm {
  // Initialised before any call that can fail, so the destructor has a valid context to free even
  // when setting the key fails.
  Gcm() { mbedtls_gcm_init(&context); }
  ~Gcm() { mbedtls_gcm_free(&context); }
  // A copy would share the cipher state the context points to, and two destructors would free it.
  Gcm(const Gcm&) = delete;
  Gcm& operator=(const Gcm&) = delete;
  mbedtls_gcm_context context;
};

SealResult cipher_result(int ret) {
  return ret == 0 ? SealResult{} : SealResult{SealStatus::kCipherFailed, ret};
}

}  // namespace

bool argon2_parameters_valid(const Argon2Parameters& p) {
  // The lane bound is tested before the product, so 8 * lanes is at most 128 and cannot wrap; 4
  // lanes, for example, need at least 32 KiB.
  return p.lanes >= 1 && p.lanes <= kArgon2MaxLanes && p.memory_kib >= 8 * p.lanes &&
         p.memory_kib <= kArgon2MaxMemoryKib && p.passes >= 1 && p.passes <= kArgon2MaxPasses;
}

SealResult derive_passphrase_key(std::string_view passphrase, const Argon2Parameters& parameters,
                                 std::span<const std::uint8_t> salt, PassphraseKey& key) {
  // Wiped before the checks, so refused parameters cannot leave an earlier key in place for the
  // caller to use.
  key.wipe();
  // Refusing here keeps an oversized memory request from ever reaching libargon2, which would try
  // to allocate it.
  if (!argon2_parameters_valid(parameters) || salt.size() < kArgon2MinSalt) return {SealStatus::kBadParameters, 0};
  const int ret = argon2id_hash_raw(parameters.passes, parameters.memory_kib, parameters.lanes, passphrase.data(),
                                    passphrase.size(), salt.data(), salt.size(), key.data(), key.size());
  if (ret != ARGON2_OK) {
    key.wipe();
    return {SealStatus::kDerivationFailed, ret};
  }
  return {};
}

SealResult seal_under_key(const PassphraseKey& key, const std::uint8_t nonce[kGcmNonceSize],
                          std::span<const std::uint8_t> associated, std::span<const std::uint8_t> plain,
                          std::uint8_t* sealed, std::uint8_t tag[kGcmTagSize]) {
  // Empty plain may come with a null sealed: the tag then covers the associated data alone.
  if (nonce == nullptr || tag == nullptr || (sealed == nullptr && !plain.empty())) return {SealStatus::kBadParameters, 0};
  Gcm gcm;
  // mbed TLS counts the key in bits, hence 8 * 32 = 256.
  int ret = mbedtls_gcm_setkey(&gcm.context, MBEDTLS_CIPHER_ID_AES, key.data(), 8 * kPassphraseKeySize);
  if (ret == 0)
    ret = mbedtls_gcm_crypt_and_tag(&gcm.context, MBEDTLS_GCM_ENCRYPT, plain.size(), nonce, kGcmNonceSize,
                                    associated.data(), associated.size(), plain.data(), sealed, kGcmTagSize, tag);
  return cipher_result(ret);
}

SealResult open_under_key(const PassphraseKey& key, const std::uint8_t nonce[kGcmNonceSize],
                          std::span<const std::uint8_t> associated, std::span<const std::uint8_t> sealed,
                          const std::uint8_t tag[kGcmTagSize], std::uint8_t* plain) {
  if (nonce == nullptr || tag == nullptr || (plain == nullptr && !sealed.empty())) return {SealStatus::kBadParameters, 0};
  Gcm gcm;
  int ret = mbedtls_gcm_setkey(&gcm.context, MBEDTLS_CIPHER_ID_AES, key.data(), 8 * kPassphraseKeySize);
  if (ret == 0)
    ret = mbedtls_gcm_auth_decrypt(&gcm.context, sealed.size(), nonce, kGcmNonceSize, associated.data(),
                                   associated.size(), tag, kGcmTagSize, sealed.data(), plain);
  // Runs for any failure, a refused key included, so plain never keeps unauthenticated output; the
  // size test also keeps a null plain, allowed when sealed is empty, out of the wipe.
  if (ret != 0 && !sealed.empty()) mbedtls_platform_zeroize(plain, sealed.size());
  // Must come before cipher_result, which would report a tag mismatch as kCipherFailed.
  if (ret == MBEDTLS_ERR_GCM_AUTH_FAILED) return {SealStatus::kNotRecognized, ret};
  return cipher_result(ret);
}
