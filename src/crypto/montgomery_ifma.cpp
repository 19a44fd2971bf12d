// AVX-512 IFMA Montgomery multiplication, eight lanes at once. Only
// ifma_multiply_lanes is compiled for AVX512F and AVX512IFMA (a function
// attribute, so the rest of the program stays baseline x86-64); the
// conversions between 64-bit and 52-bit limbs are plain code.
#include "crypto/montgomery_ifma.h"

#include <immintrin.h>

#include <cstring>

namespace {

constexpr int D = kIfmaDigits;

// Where 52-bit limb j starts among the 64-bit limbs.
constexpr int word_of(int j) { return j * kIfmaLimbBits / 64; }
constexpr int shift_of(int j) { return j * kIfmaLimbBits % 64; }

#define SIGIL_IFMA __attribute__((target("avx512f,avx512ifma")))

SIGIL_IFMA inline __m512i load(const std::uint64_t* p) { return _mm512_load_si512(p); }

SIGIL_IFMA inline __m512i broadcast(std::uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }

}  // namespace

bool ifma_supported() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
  }();
  return supported;
}

void ifma_prepare(IfmaModulus& m, const MontgomeryModulus& portable) {
  IfmaLanes one_lane{};
  ifma_set_lane(one_lane, 0, portable.n);
  for (int j = 0; j < kIfmaLimbs; ++j) m.n[j] = one_lane.limb[j][0];
  m.n0_inverse = portable.n0_inverse & kIfmaLimbMask;  // -n^-1 mod 2^64 taken mod 2^52
}

void ifma_set_lane(IfmaLanes& lanes, int lane, const MontgomeryLimbs x) {
  for (int j = 0; j < kIfmaLimbs; ++j) {
    const int w = word_of(j), s = shift_of(j);
    std::uint64_t v = 0;
    if (w < kMontgomeryLimbs) {
      v = x[w] >> s;
      if (s > 64 - kIfmaLimbBits && w + 1 < kMontgomeryLimbs) v |= x[w + 1] << (64 - s);
    }
    lanes.limb[j][lane] = v & kIfmaLimbMask;
  }
}

void ifma_load_lane(IfmaLanes& lanes, int lane, const std::uint8_t* bytes, int length) {
  // Right-aligned in a buffer with room in front, so that every 8-byte read
  // below stays inside it; two limbs are 13 bytes, read as two words.
  constexpr int kRoom = 16;
  std::uint8_t buffer[kRoom + kMontgomeryMaxBytes];
  std::memset(buffer, 0, sizeof buffer - static_cast<std::size_t>(length));
  std::memcpy(buffer + sizeof buffer - length, bytes, static_cast<std::size_t>(length));
  const std::uint8_t* end = buffer + sizeof buffer;
  static_assert(13 * (kIfmaLimbs / 2 - 1) + 14 <= static_cast<int>(sizeof buffer));
  for (int pair = 0; pair < kIfmaLimbs / 2; ++pair) {
    const std::uint8_t* chunk_end = end - 13 * pair;
    std::uint64_t low, high;
    std::memcpy(&low, chunk_end - 8, 8);    // bits 0..63 of the chunk
    std::memcpy(&high, chunk_end - 14, 8);  // bits 48..111
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    low = __builtin_bswap64(low);
    high = __builtin_bswap64(high);
#endif
    lanes.limb[2 * pair][lane] = low & kIfmaLimbMask;
    lanes.limb[2 * pair + 1][lane] = (high >> 4) & kIfmaLimbMask;
  }
}

void ifma_get_lane(MontgomeryLimbs x, const IfmaLanes& lanes, int lane) {
  std::memset(x, 0, sizeof(MontgomeryLimbs));
  for (int j = 0; j < kIfmaLimbs; ++j) {
    const int w = word_of(j), s = shift_of(j);
    const std::uint64_t v = lanes.limb[j][lane];
    if (w < kMontgomeryLimbs) x[w] |= v << s;
    if (s > 64 - kIfmaLimbBits && w + 1 < kMontgomeryLimbs) x[w + 1] |= v >> (64 - s);
  }
}

void ifma_set_one(IfmaLanes& lanes) {
  std::memset(&lanes, 0, sizeof lanes);
  for (int k = 0; k < kIfmaLanes; ++k) lanes.limb[0][k] = 1;
}

void ifma_reduce_lane(IfmaLanes& lanes, int lane, const IfmaModulus& m) {
  for (;;) {
    int j = kIfmaLimbs - 1;
    while (j > 0 && lanes.limb[j][lane] == m.n[j]) --j;
    if (lanes.limb[j][lane] < m.n[j]) return;
    std::uint64_t borrow = 0;
    for (int i = 0; i < kIfmaLimbs; ++i) {
      const std::uint64_t d = lanes.limb[i][lane] - m.n[i] - borrow;
      lanes.limb[i][lane] = d & kIfmaLimbMask;
      borrow = d >> 63;  // limbs below 2^52: a borrow wraps to the top bit
    }
  }
}

SIGIL_IFMA void ifma_multiply_lanes(IfmaLanes& r, const IfmaLanes& a, const IfmaLanes& b, const IfmaModulus& m) {
  // Column c of a * b + q * n gathers the low halves of the limb products
  // whose indices add up to c and the high halves of those adding up to
  // c - 1. The digit q_c is chosen in column c (c < D) so that the column
  // ends in 52 zero bits; columns D .. 2D - 1 give the result's limbs.
  alignas(64) std::uint64_t q[D][kIfmaLanes];
  alignas(64) std::uint64_t out[kIfmaLimbs][kIfmaLanes];  // r may be a or b: written at the end
  const __m512i zero = _mm512_setzero_si512();
  const __m512i k0 = broadcast(m.n0_inverse);
  const __m512i n0 = broadcast(m.n[0]);
  const __m512i mask = broadcast(kIfmaLimbMask);
  __m512i carry = zero;  // what the columns below hand on: carries and high halves
  for (int c = 0; c < 2 * D; ++c) {
    // Eight accumulators, so that no chain of dependent multiply-adds waits
    // on the latency of another; the carry joins at the end.
    __m512i lo0 = zero, lo1 = zero, lo2 = zero, lo3 = zero;
    __m512i hi0 = zero, hi1 = zero, hi2 = zero, hi3 = zero;
    const int first = c < D ? 0 : c - D + 1;
    const int last = c < D ? c - 1 : D - 1;  // q_c is not chosen yet below D
    int i = first;
    for (; i + 1 <= last; i += 2) {
      const __m512i x0 = load(a.limb[i]), y0 = load(b.limb[c - i]);
      const __m512i x1 = load(a.limb[i + 1]), y1 = load(b.limb[c - i - 1]);
      const __m512i u0 = load(q[i]), v0 = broadcast(m.n[c - i]);
      const __m512i u1 = load(q[i + 1]), v1 = broadcast(m.n[c - i - 1]);
      lo0 = _mm512_madd52lo_epu64(lo0, x0, y0);
      hi0 = _mm512_madd52hi_epu64(hi0, x0, y0);
      lo1 = _mm512_madd52lo_epu64(lo1, x1, y1);
      hi1 = _mm512_madd52hi_epu64(hi1, x1, y1);
      lo2 = _mm512_madd52lo_epu64(lo2, u0, v0);
      hi2 = _mm512_madd52hi_epu64(hi2, u0, v0);
      lo3 = _mm512_madd52lo_epu64(lo3, u1, v1);
      hi3 = _mm512_madd52hi_epu64(hi3, u1, v1);
    }
    if (i == last) {
      const __m512i x0 = load(a.limb[i]), y0 = load(b.limb[c - i]);
      const __m512i u0 = load(q[i]), v0 = broadcast(m.n[c - i]);
      lo0 = _mm512_madd52lo_epu64(lo0, x0, y0);
      hi0 = _mm512_madd52hi_epu64(hi0, x0, y0);
      lo2 = _mm512_madd52lo_epu64(lo2, u0, v0);
      hi2 = _mm512_madd52hi_epu64(hi2, u0, v0);
    }
    if (c < D) {  // a_c * b_0, which has no q term beside it
      const __m512i x0 = load(a.limb[c]), y0 = load(b.limb[0]);
      lo1 = _mm512_madd52lo_epu64(lo1, x0, y0);
      hi1 = _mm512_madd52hi_epu64(hi1, x0, y0);
    }
    __m512i s = _mm512_add_epi64(_mm512_add_epi64(_mm512_add_epi64(lo0, lo1), _mm512_add_epi64(lo2, lo3)), carry);
    __m512i h = _mm512_add_epi64(_mm512_add_epi64(hi0, hi1), _mm512_add_epi64(hi2, hi3));
    if (c < D) {
      // q_c = s * (-n^-1) mod 2^52: only the low 52 bits of s take part.
      const __m512i qc = _mm512_madd52lo_epu64(zero, s, k0);
      _mm512_store_si512(q[c], qc);
      s = _mm512_madd52lo_epu64(s, qc, n0);
      h = _mm512_madd52hi_epu64(h, qc, n0);
    } else {
      _mm512_store_si512(out[c - D], _mm512_and_si512(s, mask));
    }
    // Each column sums at most 4 D + 2 products' halves of 52 bits and a
    // carry of fewer bits: far below 2^64.
    // (The zero-masked shift: g++ 12 warns of the plain one's undefined fill.)
    carry = _mm512_add_epi64(_mm512_maskz_srli_epi64(0xFF, s, kIfmaLimbBits), h);
  }
  _mm512_store_si512(out[D], carry);  // below 2^52: the value is below 2^2029 (a, b < R, n < R)
  std::memcpy(&r, out, sizeof out);
}
