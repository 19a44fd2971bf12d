// SHA-1 compression with SHA1RNDS4, SHA1NEXTE, SHA1MSG1 and SHA1MSG2: four
// rounds per instruction, the message schedule four words at a time. The
// instructions keep A, B, C, D in one register, A in its top lane, and E
// beside the message words in another, E in its top lane; the words are
// brought into that order at the start of a run of blocks and back at its end.
#include "crypto/sha1_x86.h"

#include "crypto/sha_x86.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

// group runs rounds 4i..4i+3 of a block; i must be a constant after
// unrolling, so that the indices into w and e and the round function are.
// w[i % 4] receives message words 4i..4i+3. e[i % 2] holds, for i > 0,
// A of four rounds before, from which SHA1NEXTE derives this group's E; the
// other one takes A of now for the group after.
SIGIL_SHA_TARGET inline __attribute__((always_inline)) void group(__m128i& abcd, __m128i* e, __m128i* w, int i,
                                                                  const std::uint8_t* block) {
  // Message words are big-endian and the first belongs in the top lane:
  // the sixteen bytes reversed.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  if (i < 4) {
    w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), reverse);
  } else {
    // w[t] = rol1(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16]): SHA1MSG1 gives
    // w[t-16] ^ w[t-14], then w[t-8], and SHA1MSG2 adds w[t-3] and rotates.
    const __m128i back16 = _mm_sha1msg1_epu32(w[i % 4], w[(i + 1) % 4]);
    w[i % 4] = _mm_sha1msg2_epu32(_mm_xor_si128(back16, w[(i + 2) % 4]), w[(i + 3) % 4]);
  }
  __m128i& this_e = e[i % 2];
  // Group 0 takes E as it is; the others rotate A of four rounds before.
  this_e = i == 0 ? _mm_add_epi32(this_e, w[0]) : _mm_sha1nexte_epu32(this_e, w[i % 4]);
  e[(i + 1) % 2] = abcd;
  // The round function and constant change every twenty rounds.
  switch (i / 5) {
    case 0: abcd = _mm_sha1rnds4_epu32(abcd, this_e, 0); break;
    case 1: abcd = _mm_sha1rnds4_epu32(abcd, this_e, 1); break;
    case 2: abcd = _mm_sha1rnds4_epu32(abcd, this_e, 2); break;
    default: abcd = _mm_sha1rnds4_epu32(abcd, this_e, 3); break;
  }
}

}  // namespace

SIGIL_SHA_TARGET void sha1_x86_blocks(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  // E alone in the top lane: the lanes below are added to message words.
  __m128i e[2] = {_mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0), _mm_setzero_si128()};
  for (std::size_t at = 0; at < count * 64; at += 64) {
    const __m128i abcd_before = abcd;
    const __m128i e_before = e[0];
    __m128i w[4];
#pragma GCC unroll 20
    for (int i = 0; i < 20; ++i) group(abcd, e, w, i, blocks + at);
    // After group 19, e[0] holds A of four rounds before: E of now once
    // rotated, to which SHA1NEXTE adds E of before, the lanes below kept zero.
    e[0] = _mm_sha1nexte_epu32(e[0], e_before);
    abcd = _mm_add_epi32(abcd, abcd_before);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e[0], 3));
}

#else

// Never called: sha_x86_available is false on these processors.
void sha1_x86_blocks(std::uint32_t*, const std::uint8_t*, std::size_t) {}

#endif
