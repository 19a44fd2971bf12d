// SHA-256 on the x86 SHA extensions where the processor has them, on
// mbed TLS elsewhere. Buffering, padding and the digest's byte order are
// this file's on the first path; mbed TLS does its own on the second.
#include "crypto/sha256.h"

#include <mbedtls/platform_util.h>

#include <cstring>

#include "crypto/sha256_x86.h"
#include "crypto/sha_x86.h"

namespace {

constexpr std::size_t kBlock = kHashBlock;

// FIPS 180-4's initial chaining words.
constexpr std::uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

void own_update(Sha256Blocks& s, const std::uint8_t* bytes, std::size_t length) {
  blocks_update(s.state, s.block, s.total, bytes, length, sha256_x86_blocks);
}

// write_digest writes the chaining words as the digest's bytes.
void write_digest(Sha256Digest& digest, const std::uint32_t state[8]) { write_big_endian(digest.data(), state, 8); }

void own_final(Sha256Digest& digest, Sha256Blocks& s) {
  blocks_final(s.state, s.block, s.total, sha256_x86_blocks);
  write_digest(digest, s.state);
}

// A whole message as the blocks the compression sees: its whole blocks in
// place, then one or two padded blocks of its own.
struct PaddedMessage {
  std::uint32_t state[8];
  const std::uint8_t* whole = nullptr;
  std::size_t whole_count = 0;
  std::uint8_t tail[2 * kBlock];
  std::size_t tail_count = 0;
  std::size_t done = 0;  // blocks compressed so far

  PaddedMessage() = default;
  PaddedMessage(const PaddedMessage&) = delete;
  PaddedMessage& operator=(const PaddedMessage&) = delete;
  ~PaddedMessage() {
    mbedtls_platform_zeroize(state, sizeof state);
    mbedtls_platform_zeroize(tail, sizeof tail);
  }
  void start(const std::uint8_t* bytes, std::size_t length) {
    std::memcpy(state, kInitial, sizeof kInitial);
    whole = bytes;
    whole_count = length / kBlock;
    const std::size_t rest = length % kBlock;
    tail_count = rest < kBlock - 8 ? 1 : 2;  // room for 0x80 and the 8-byte bit count
    if (rest != 0) std::memcpy(tail, bytes + whole_count * kBlock, rest);
    tail[rest] = 0x80;
    std::uint8_t* end = tail + tail_count * kBlock;
    std::memset(tail + rest + 1, 0, static_cast<std::size_t>(end - 8 - (tail + rest + 1)));
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    for (int i = 0; i < 8; ++i) end[-1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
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
  return engine == Sha256Engine::kMbedTls || (engine == Sha256Engine::kShaNi && sha_x86_available());
}

Sha256Engine sha256_best_engine() { return sha_x86_available() ? Sha256Engine::kShaNi : Sha256Engine::kMbedTls; }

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

void sha256_many(const std::uint8_t* const messages[], const std::size_t lengths[], Sha256Digest digests[],
                 std::size_t count) {
  sha256_many(sha256_best_engine(), messages, lengths, digests, count);
}

void sha256_many(Sha256Engine engine, const std::uint8_t* const messages[], const std::size_t lengths[],
                 Sha256Digest digests[], std::size_t count) {
  if (engine != Sha256Engine::kShaNi || !sha_x86_available()) {
    Sha256Context context;
    for (std::size_t k = 0; k < count; ++k) {
      sha256_init(context, Sha256Engine::kMbedTls);
      sha256_update(context, messages[k], lengths[k]);
      sha256_final(digests[k], context);
    }
    return;
  }
  // Two at a time, and an odd last message alone.
  for (std::size_t first = 0; first < count; first += 2) {
    PaddedMessage one, two;
    one.start(messages[first], lengths[first]);
    const bool pair = first + 1 < count;
    if (pair) two.start(messages[first + 1], lengths[first + 1]);
    // Both at once while both have blocks in a row, then the longer alone:
    // messages of like lengths (lines, records) spend nearly all their
    // blocks two at a time.
    for (;;) {
      const std::uint8_t* blocks[2];
      const std::size_t in_one = one.next(blocks[0]);
      const std::size_t in_two = pair ? two.next(blocks[1]) : 0;
      if (in_one != 0 && in_two != 0) {
        const std::size_t both = in_one < in_two ? in_one : in_two;
        std::uint32_t* const states[2] = {one.state, two.state};
        sha256_x86_blocks_pair(states, blocks, both);
        one.done += both;
        two.done += both;
      } else if (in_one != 0) {
        sha256_x86_blocks(one.state, blocks[0], in_one);
        one.done += in_one;
      } else if (in_two != 0) {
        sha256_x86_blocks(two.state, blocks[1], in_two);
        two.done += in_two;
      } else {
        break;
      }
    }
    write_digest(digests[first], one.state);
    if (pair) write_digest(digests[first + 1], two.state);
  }
}

Sha256Digest sha256(const std::uint8_t* bytes, std::size_t length) {
  Sha256Digest digest{};
  Sha256Context context;
  sha256_init(context);
  sha256_update(context, bytes, length);
  sha256_final(digest, context);
  return digest;
}
