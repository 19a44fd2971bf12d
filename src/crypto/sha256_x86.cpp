// SHA-256 compression with SHA256RNDS2, SHA256MSG1 and SHA256MSG2: two
// rounds per instruction, the message schedule four words at a time. The
// instructions keep the chaining words as ABEF and CDGH; the words are
// brought into that order at the start of a run of blocks and back at its end.
#include "crypto/sha256_x86.h"

#include "crypto/sha_x86.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

// FIPS 180-4's round constants, four per group of rounds.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// rounds runs group i (rounds 4i..4i+3) of a block on one computation's
// chaining words and last sixteen message words (w[i % 4]: words 4i..4i+3
// of group i); i must be a constant after unrolling, so that the w indices are.
SIGIL_SHA_TARGET inline __attribute__((always_inline)) void rounds(__m128i& abef, __m128i& cdgh, __m128i* w, int i,
                                                                   const std::uint8_t* block) {
  // Message words are big-endian: one byte shuffle per four of them.
  const __m128i swap_bytes = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i words;
  if (i < 4) {
    words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), swap_bytes);
  } else {
    // w[t-16] + s0(w[t-15]), + w[t-7], then + s1(w[t-2]).
    const __m128i back16 = _mm_sha256msg1_epu32(w[i % 4], w[(i + 1) % 4]);
    const __m128i back7 = _mm_alignr_epi8(w[(i + 3) % 4], w[(i + 2) % 4], 4);
    words = _mm_sha256msg2_epu32(_mm_add_epi32(back16, back7), w[(i + 3) % 4]);
  }
  w[i % 4] = words;
  const __m128i keyed = _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i])));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, keyed);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(keyed, 0x0E));
}

// compress runs count blocks of each of N computations, their rounds
// interleaved group by group.
template <int N>
SIGIL_SHA_TARGET inline __attribute__((always_inline)) void compress(std::uint32_t* const states[],
                                                                     const std::uint8_t* const starts[],
                                                                     std::size_t count) {
  __m128i abef[N], cdgh[N];
  for (int k = 0; k < N; ++k) {
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&states[k][0])), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&states[k][4])), 0x1B);
    abef[k] = _mm_alignr_epi8(dcba, efgh, 8);
    cdgh[k] = _mm_blend_epi16(efgh, dcba, 0xF0);
  }
  for (std::size_t at = 0; at < count * 64; at += 64) {
    __m128i abef_before[N], cdgh_before[N], w[N][4];
    for (int k = 0; k < N; ++k) {
      abef_before[k] = abef[k];
      cdgh_before[k] = cdgh[k];
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
#pragma GCC unroll 4
      for (int k = 0; k < N; ++k) rounds(abef[k], cdgh[k], w[k], i, starts[k] + at);
    }
    for (int k = 0; k < N; ++k) {
      abef[k] = _mm_add_epi32(abef[k], abef_before[k]);
      cdgh[k] = _mm_add_epi32(cdgh[k], cdgh_before[k]);
    }
  }
  for (int k = 0; k < N; ++k) {
    const __m128i feba = _mm_shuffle_epi32(abef[k], 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[k], 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&states[k][0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&states[k][4]), _mm_alignr_epi8(dchg, feba, 8));
  }
}

}  // namespace

SIGIL_SHA_TARGET void sha256_x86_blocks(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) {
  std::uint32_t* const states[1] = {state};
  const std::uint8_t* const starts[1] = {blocks};
  compress<1>(states, starts, count);
}

SIGIL_SHA_TARGET void sha256_x86_blocks_pair(std::uint32_t* const states[2], const std::uint8_t* const blocks[2],
                                             std::size_t count) {
  compress<2>(states, blocks, count);
}

#else

// Never called: sha_x86_available is false on these processors.
void sha256_x86_blocks(std::uint32_t*, const std::uint8_t*, std::size_t) {}
void sha256_x86_blocks_pair(std::uint32_t* const*, const std::uint8_t* const*, std::size_t) {}

#endif
