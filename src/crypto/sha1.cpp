// SHA-1 (FIPS 180-1) on mbed TLS. The context holds a digest of secret
// input (passphrases), so sha1_final wipes it before returning.
#include "crypto/sha1.h"

Sha1Context::Sha1Context() { mbedtls_sha1_init(&ctx); }

// mbedtls_sha1_free zeroizes the chaining words and the buffered block.
Sha1Context::~Sha1Context() { mbedtls_sha1_free(&ctx); }

void sha1_init(Sha1Context& context) {
  mbedtls_sha1_init(&context.ctx);
  // The software implementation cannot fail; there is no result to pass on.
  (void)mbedtls_sha1_starts_ret(&context.ctx);
}

void sha1_update(Sha1Context& context, const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;  // bytes may then be a null pointer
  (void)mbedtls_sha1_update_ret(&context.ctx, bytes, length);
}

void sha1_final(std::uint8_t digest[kSha1Size], Sha1Context& context) {
  (void)mbedtls_sha1_finish_ret(&context.ctx, digest);
  mbedtls_sha1_free(&context.ctx);  // zeroizes the chaining words and the buffered block
}

void sha1(const std::uint8_t* bytes, std::size_t length, std::uint8_t digest[kSha1Size]) {
  Sha1Context context;
  sha1_init(context);
  sha1_update(context, bytes, length);
  sha1_final(digest, context);
}
