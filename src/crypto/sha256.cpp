// SHA-256 on mbed TLS (the software implementation cannot fail).
#include "crypto/sha256.h"

Sha256Context::Sha256Context() { mbedtls_sha256_init(&ctx); }

Sha256Context::~Sha256Context() { mbedtls_sha256_free(&ctx); }

void sha256_init(Sha256Context& context) {
  mbedtls_sha256_init(&context.ctx);
  (void)mbedtls_sha256_starts_ret(&context.ctx, 0);
}

void sha256_update(Sha256Context& context, const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;  // bytes may then be a null pointer
  (void)mbedtls_sha256_update_ret(&context.ctx, bytes, length);
}

void sha256_final(Sha256Digest& digest, Sha256Context& context) {
  (void)mbedtls_sha256_finish_ret(&context.ctx, digest.data());
  mbedtls_sha256_free(&context.ctx);
}

Sha256Digest sha256(const std::uint8_t* bytes, std::size_t length) {
  Sha256Digest digest{};
  Sha256Context context;
  sha256_init(context);
  sha256_update(context, bytes, length);
  sha256_final(digest, context);
  return digest;
}
