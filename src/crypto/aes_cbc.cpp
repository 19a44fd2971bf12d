// AES block cipher on mbed TLS with a CBC loop of our own, so that the
// caller's IV is never updated, lengths round up to whole blocks and the
// custody code can work in place. Plaintext blocks are private exponents:
// every temporary that held one is wiped.
#include "crypto/aes_cbc.h"

#include <cstring>

#include <mbedtls/platform_util.h>

namespace {

constexpr int kBlock = 16;

int block_count(int length) { return length <= 0 ? 0 : length / kBlock + (length % kBlock != 0 ? 1 : 0); }

// mbedtls_aes_crypt_ecb takes a non-const context but only reads it.
mbedtls_aes_context* writable(const mbedtls_aes_context& ctx) { return const_cast<mbedtls_aes_context*>(&ctx); }

}  // namespace

AesKeySchedule::AesKeySchedule() {
  mbedtls_aes_init(&encrypt);
  mbedtls_aes_init(&decrypt);
}

AesKeySchedule::~AesKeySchedule() { aes_wipe(*this); }

bool aes_set_key(AesKeySchedule& schedule, const std::uint8_t* key, int bits) {
  mbedtls_aes_init(&schedule.encrypt);
  mbedtls_aes_init(&schedule.decrypt);
  schedule.rounds = 0;
  if (bits != 128 && bits != 192 && bits != 256) return false;
  const auto keybits = static_cast<unsigned>(bits);
  if (mbedtls_aes_setkey_enc(&schedule.encrypt, key, keybits) != 0 ||
      mbedtls_aes_setkey_dec(&schedule.decrypt, key, keybits) != 0) {
    aes_wipe(schedule);
    return false;
  }
  schedule.rounds = bits == 128 ? 10 : bits == 192 ? 12 : 14;
  return true;
}

void aes_wipe(AesKeySchedule& schedule) {
  mbedtls_aes_free(&schedule.encrypt);
  mbedtls_aes_free(&schedule.decrypt);
  // Whole, padding included: no byte of the schedule outlives it.
  mbedtls_platform_zeroize(&schedule, sizeof schedule);
}

// Without a key, or when mbed TLS refuses the block, the block comes out as
// zeros: failing closed keeps an in-place encryption from leaving a private
// exponent in the clear.
void aes_encrypt_block(const AesKeySchedule& schedule, const std::uint8_t in[16], std::uint8_t out[16]) {
  if (schedule.rounds == 0 || mbedtls_aes_crypt_ecb(writable(schedule.encrypt), MBEDTLS_AES_ENCRYPT, in, out) != 0) {
    mbedtls_platform_zeroize(out, kBlock);
  }
}

void aes_decrypt_block(const AesKeySchedule& schedule, const std::uint8_t in[16], std::uint8_t out[16]) {
  if (schedule.rounds == 0 || mbedtls_aes_crypt_ecb(writable(schedule.decrypt), MBEDTLS_AES_DECRYPT, in, out) != 0) {
    mbedtls_platform_zeroize(out, kBlock);
  }
}

void aes_cbc_encrypt(const AesKeySchedule& schedule, const std::uint8_t iv[16], const std::uint8_t* in,
                     std::uint8_t* out, int length) {
  const int blocks = block_count(length);
  if (blocks == 0) return;
  std::uint8_t chain[kBlock];
  std::uint8_t work[kBlock];
  std::memcpy(chain, iv, kBlock);
  for (int b = 0; b < blocks; ++b) {
    const std::uint8_t* src = in + b * kBlock;
    std::uint8_t* dst = out + b * kBlock;
    for (int i = 0; i < kBlock; ++i) work[i] = src[i] ^ chain[i];
    aes_encrypt_block(schedule, work, dst);
    std::memcpy(chain, dst, kBlock);
  }
  mbedtls_platform_zeroize(work, sizeof work);
}

void aes_cbc_decrypt(const AesKeySchedule& schedule, const std::uint8_t iv[16], const std::uint8_t* in,
                     std::uint8_t* out, int length) {
  const int blocks = block_count(length);
  if (blocks == 0) return;
  std::uint8_t chain[kBlock];
  std::uint8_t next_chain[kBlock];
  std::uint8_t work[kBlock];
  std::memcpy(chain, iv, kBlock);
  for (int b = 0; b < blocks; ++b) {
    const std::uint8_t* src = in + b * kBlock;
    std::uint8_t* dst = out + b * kBlock;
    std::memcpy(next_chain, src, kBlock);  // before dst overwrites it when working in place
    aes_decrypt_block(schedule, src, work);
    for (int i = 0; i < kBlock; ++i) dst[i] = work[i] ^ chain[i];
    std::memcpy(chain, next_chain, kBlock);
  }
  mbedtls_platform_zeroize(work, sizeof work);
}
