// SHA-256 on the x86 SHA extensions where the processor has them, on
// mbed TLS elsewhere. Buffering, padding and the digest's byte order are
// this file's on the first path; mbed TLS does its own on the second.
#include "crypto/sha256.h"

#include <mbedtls/platform_util.h>

#include <cstring>

#include "crypto/sha256_x86.h"

namespace {

constexpr std::size_t kBlock = 64;

// FIPS 180-4's initial chaining words.
constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void own_update(Sha256Blocks& s, const std::uint8_t* bytes, std::size_t length) {
  std::size_t held = static_cast<std::size_t>(s.total % kBlock);
  s.total += length;
  if (held != 0) {
    const std::size_t take = length < kBlock - held ? length : kBlock - held;
    std::memcpy(s.block + held, bytes, take);
    bytes += take;
    length -= take;
    held += take;
    if (held < kBlock) return;
    sha256_x86_blocks(s.state, s.block, 1);
  }
  // Whole blocks straight from the caller's bytes, the rest held back.
  const std::size_t whole = length / kBlock;
  if (whole != 0) sha256_x86_blocks(s.state, bytes, whole);
  std::memcpy(s.block, bytes + whole * kBlock, length % kBlock);
}

void own_final(Sha256Digest& digest, Sha256Blocks& s) {
  const std::uint64_t bits = s.total * 8;
  std::size_t held = static_cast<std::size_t>(s.total % kBlock);
  s.block[held++] = 0x80;
  // The 8-byte bit count must fit behind the padding: else one more block.
  if (held > kBlock - 8) {
    std::memset(s.block + held, 0, kBlock - held);
    sha256_x86_blocks(s.state, s.block, 1);
    held = 0;
  }
  std::memset(s.block + held, 0, kBlock - 8 - held);
  for (int i = 0; i < 8; ++i) s.block[kBlock - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  sha256_x86_blocks(s.state, s.block, 1);
  for (std::size_t i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<std::uint8_t>(s.state[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(s.state[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(s.state[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(s.state[i]);
  }
}

// wipe clears whichever engine's state the context holds.
void wipe(Sha256Context& context) {
  if (context.engine == Sha256Engine::kMbedTls) {
    mbedtls_sha256_free(&context.mbed);
  } else {
    mbedtls_platform_zeroize(&context.own, sizeof context.own);
  }
}

}  // namespace

Sha256Context::Sha256Context() : engine(Sha256Engine::kMbedTls) { mbedtls_sha256_init(&mbed); }

Sha256Context::~Sha256Context() { wipe(*this); }

bool sha256_engine_available(Sha256Engine engine) {
  return engine == Sha256Engine::kMbedTls || (engine == Sha256Engine::kShaNi && sha256_x86_available());
}

Sha256Engine sha256_best_engine() {
  return sha256_x86_available() ? Sha256Engine::kShaNi : Sha256Engine::kMbedTls;
}

void sha256_init(Sha256Context& context) { sha256_init(context, sha256_best_engine()); }

void sha256_init(Sha256Context& context, Sha256Engine engine) {
  wipe(context);
  if (!sha256_engine_available(engine)) engine = Sha256Engine::kMbedTls;
  context.engine = engine;
  if (engine == Sha256Engine::kShaNi) {
    std::memcpy(context.own.state, kInitial, sizeof kInitial);
    context.own.total = 0;
    return;
  }
  mbedtls_sha256_init(&context.mbed);
  // The software implementation cannot fail; there is no result to pass on.
  (void)mbedtls_sha256_starts_ret(&context.mbed, 0);
}

void sha256_update(Sha256Context& context, const std::uint8_t* bytes, std::size_t length) {
  if (length == 0) return;  // bytes may then be a null pointer
  if (context.engine == Sha256Engine::kShaNi) {
    own_update(context.own, bytes, length);
  } else {
    (void)mbedtls_sha256_update_ret(&context.mbed, bytes, length);
  }
}

void sha256_final(Sha256Digest& digest, Sha256Context& context) {
  if (context.engine == Sha256Engine::kShaNi) {
    own_final(digest, context.own);
  } else {
    (void)mbedtls_sha256_finish_ret(&context.mbed, digest.data());
  }
  wipe(context);
}

Sha256Digest sha256(const std::uint8_t* bytes, std::size_t length) {
  Sha256Digest digest{};
  Sha256Context context;
  sha256_init(context);
  sha256_update(context, bytes, length);
  sha256_final(digest, context);
  return digest;
}
