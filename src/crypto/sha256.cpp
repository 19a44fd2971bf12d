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

// write_digest writes the chaining words most significant byte first.
void write_digest(Sha256Digest& digest, const std::uint32_t state[8]) {
  for (std::size_t i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<std::uint8_t>(state[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(state[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(state[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(state[i]);
  }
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
  write_digest(digest, s.state);
}

// A whole message as the blocks the compression sees: its whole blocks in
// place, then one or two padded blocks of its own.
struct PaddedMessage {
  std::uint32_t state[8];
  const std::uint8_t* whole;
  std::size_t whole_count;
  std::uint8_t tail[2 * kBlock];
  std::size_t tail_count;
  std::size_t done = 0;  // blocks compressed so far

  PaddedMessage(const std::uint8_t* bytes, std::size_t length)
      : whole(bytes), whole_count(length / kBlock), tail{}, tail_count(length % kBlock < kBlock - 8 ? 1 : 2) {
    std::memcpy(state, kInitial, sizeof kInitial);
    const std::size_t rest = length % kBlock;
    if (rest != 0) std::memcpy(tail, bytes + whole_count * kBlock, rest);
    tail[rest] = 0x80;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    std::uint8_t* end = tail + tail_count * kBlock;
    for (int i = 0; i < 8; ++i) end[-1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  PaddedMessage(const PaddedMessage&) = delete;
  PaddedMessage& operator=(const PaddedMessage&) = delete;
  ~PaddedMessage() {
    mbedtls_platform_zeroize(state, sizeof state);
    mbedtls_platform_zeroize(tail, sizeof tail);
  }
  // next gives where the next blocks lie and how many follow there in a row.
  std::size_t next(const std::uint8_t*& at) const {
    if (done < whole_count) {
      at = whole + done * kBlock;
      return whole_count - done;
    }
    at = tail + (done - whole_count) * kBlock;
    return whole_count + tail_count - done;
  }
};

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

void sha256_pair(const std::uint8_t* a, std::size_t a_length, Sha256Digest& a_digest, const std::uint8_t* b,
                 std::size_t b_length, Sha256Digest& b_digest) {
  sha256_pair(sha256_best_engine(), a, a_length, a_digest, b, b_length, b_digest);
}

void sha256_pair(Sha256Engine engine, const std::uint8_t* a, std::size_t a_length, Sha256Digest& a_digest,
                 const std::uint8_t* b, std::size_t b_length, Sha256Digest& b_digest) {
  if (engine != Sha256Engine::kShaNi || !sha256_x86_available()) {
    Sha256Context context;
    sha256_init(context, Sha256Engine::kMbedTls);
    sha256_update(context, a, a_length);
    sha256_final(a_digest, context);
    sha256_init(context, Sha256Engine::kMbedTls);
    sha256_update(context, b, b_length);
    sha256_final(b_digest, context);
    return;
  }
  PaddedMessage one(a, a_length);
  PaddedMessage two(b, b_length);
  // Both together as far as both have blocks in a row, then the longer alone.
  for (;;) {
    const std::uint8_t* at_one;
    const std::uint8_t* at_two;
    const std::size_t in_one = one.next(at_one);
    const std::size_t in_two = two.next(at_two);
    if (in_one == 0 || in_two == 0) break;
    const std::size_t both = in_one < in_two ? in_one : in_two;
    sha256_x86_blocks_pair(one.state, at_one, two.state, at_two, both);
    one.done += both;
    two.done += both;
  }
  for (PaddedMessage* rest : {&one, &two}) {
    const std::uint8_t* at;
    for (std::size_t n; (n = rest->next(at)) != 0; rest->done += n) sha256_x86_blocks(rest->state, at, n);
  }
  write_digest(a_digest, one.state);
  write_digest(b_digest, two.state);
}

Sha256Digest sha256(const std::uint8_t* bytes, std::size_t length) {
  Sha256Digest digest{};
  Sha256Context context;
  sha256_init(context);
  sha256_update(context, bytes, length);
  sha256_final(digest, context);
  return digest;
}
