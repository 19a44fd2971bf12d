// SHA-1 (FIPS 180-1) on the x86 SHA extensions where the processor has
// them, on mbed TLS elsewhere. The context holds a digest of secret input
// (passphrases), so it is wiped whole, whichever engine held it, by
// sha1_final, by a new sha1_init and when it goes out of scope.
#include "crypto/sha1.h"

#include <mbedtls/platform_util.h>

#include <cstring>

#include "crypto/sha1_x86.h"
#include "crypto/sha_x86.h"

namespace {

// FIPS 180-1's initial chaining words.
constexpr std::uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// wipe clears the whole context: either engine's state, the padding beside
// it and the engine's tag, leaving an mbed TLS context as mbedtls_sha1_init
// leaves one (all zeros).
void wipe(Sha1Context& context) {
  static_assert(static_cast<int>(Sha1Engine::kMbedTls) == 0, "a zeroed context is a fresh mbed TLS one");
  mbedtls_platform_zeroize(&context, sizeof context);
}

}  // namespace

Sha1Context::Sha1Context() { wipe(*this); }

Sha1Context::~Sha1Context() { wipe(*this); }

bool sha1_engine_available(Sha1Engine engine) {
  return engine == Sha1Engine::kMbedTls || (engine == Sha1Engine::kShaNi && sha_x86_available());
}

Sha1Engine sha1_best_engine() { return sha_x86_available() ? Sha1Engine::kShaNi : Sha1Engine::kMbedTls; }

void sha1_init(Sha1Context& context) { sha1_init(context, sha1_best_engine()); }

void sha1_init(Sha1Context& context, Sha1Engine engine) {
  wipe(context);  // the count of bytes fed is 0 now, on either engine
  context.engine = sha1_engine_available(engine) ? engine : Sha1Engine::kMbedTls;
  if (context.engine == Sha1Engine::kShaNi) {
    std::memcpy(context.own.state, kInitial, sizeof kInitial);
  } else {
    mbedtls_sha1_init(&context.mbed);
    // The software implementation cannot fail; there is no result to pass on.
    (void)mbedtls_sha1_starts_ret(&context.mbed);
  }
}

void sha1_update(Sha1Context& context, const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;  // bytes may then be a null pointer
  if (context.engine == Sha1Engine::kShaNi) {
    blocks_update(context.own.state, context.own.block, context.own.total, bytes, length, sha1_x86_blocks);
  } else {
    (void)mbedtls_sha1_update_ret(&context.mbed, bytes, length);
  }
}

void sha1_final(std::uint8_t digest[kSha1Size], Sha1Context& context) {
  if (context.engine == Sha1Engine::kShaNi) {
    blocks_final(context.own.state, context.own.block, context.own.total, sha1_x86_blocks);
    write_big_endian(digest, context.own.state, 5);
  } else {
    (void)mbedtls_sha1_finish_ret(&context.mbed, digest);
  }
  wipe(context);
}

void sha1(const std::uint8_t* bytes, std::size_t length, std::uint8_t digest[kSha1Size]) {
  Sha1Context context;
  sha1_init(context);
  sha1_update(context, bytes, length);
  sha1_final(digest, context);
}
