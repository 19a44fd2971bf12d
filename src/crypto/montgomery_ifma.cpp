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

namespace {

// Accumulators of one column: low and high halves of the products of a and
// b, and of q and n, apart so that four chains of multiply-adds run side by side.
struct Column {
  __m512i ab_lo, ab_hi, qn_lo, qn_hi;
};

SIGIL_IFMA inline void clear(Column& col) {
  col.ab_lo = col.ab_hi = col.qn_lo = col.qn_hi = _mm512_setzero_si512();
}

SIGIL_IFMA inline void add_ab(Column& col, __m512i x, __m512i y) {
  col.ab_lo = _mm512_madd52lo_epu64(col.ab_lo, x, y);
  col.ab_hi = _mm512_madd52hi_epu64(col.ab_hi, x, y);
}

SIGIL_IFMA inline void add_qn(Column& col, __m512i u, __m512i v) {
  col.qn_lo = _mm512_madd52lo_epu64(col.qn_lo, u, v);
  col.qn_hi = _mm512_madd52hi_epu64(col.qn_hi, u, v);
}

// Closing a column: below D its digit q_c is chosen so that the column ends
// in 52 zero bits; from D on its low 52 bits are a limb of the result.
struct Closing {
  const __m512i zero, k0, n0, mask;
};

SIGIL_IFMA inline __m512i close_column(const Column& col, int c, __m512i carry, const Closing& k,
                                       std::uint64_t (*q)[kIfmaLanes], std::uint64_t (*out)[kIfmaLanes],
                                       __m512i& qc) {
  __m512i s = _mm512_add_epi64(_mm512_add_epi64(col.ab_lo, col.qn_lo), carry);
  __m512i h = _mm512_add_epi64(col.ab_hi, col.qn_hi);
  if (c < D) {
    // q_c = s * (-n^-1) mod 2^52: only the low 52 bits of s take part.
    qc = _mm512_madd52lo_epu64(k.zero, s, k.k0);
    _mm512_store_si512(q[c], qc);
    s = _mm512_madd52lo_epu64(s, qc, k.n0);
    h = _mm512_madd52hi_epu64(h, qc, k.n0);
  } else {
    _mm512_store_si512(out[c - D], _mm512_and_si512(s, k.mask));
  }
  // Each column sums at most 4 D + 2 halves of 52 bits and a carry of
  // fewer bits: far below 2^64. (The zero-masked shift: g++ 12 warns of
  // the plain one's undefined fill.)
  return _mm512_add_epi64(_mm512_maskz_srli_epi64(0xFF, s, kIfmaLimbBits), h);
}

}  // namespace

SIGIL_IFMA void ifma_multiply_lanes(IfmaLanes& r, const IfmaLanes& a, const IfmaLanes& b, const IfmaModulus& m) {
  // Column c of a * b + q * n gathers the low halves of the limb products
  // whose indices add up to c and the high halves of those adding up to
  // c - 1. Columns are taken two at a time, c and c + 1: at index i column
  // c needs b_(c-i) and n_(c-i), column c + 1 needs b_(c+1-i) and n_(c+1-i),
  // which column c loaded one step before; so each step loads four vectors
  // for eight multiply-adds, where one column alone loads one per
  // multiply-add and the loads, not the multiplier, set the pace.
  alignas(64) std::uint64_t q[D][kIfmaLanes];
  alignas(64) std::uint64_t out[kIfmaLimbs][kIfmaLanes];  // r may be a or b: written at the end
  const Closing k{_mm512_setzero_si512(), broadcast(m.n0_inverse), broadcast(m.n[0]), broadcast(kIfmaLimbMask)};
  __m512i carry = k.zero;  // what the columns below hand on: carries and high halves
  for (int c = 0; c < 2 * D; c += 2) {
    Column low, high;  // columns c and c + 1
    clear(low);
    clear(high);
    if (c >= D - 1) {  // index c - 38, column c's alone
      const int i = c - (D - 1);
      add_ab(low, load(a.limb[i]), load(b.limb[D - 1]));
      add_qn(low, load(q[i]), broadcast(m.n[D - 1]));
    }
    const int first = c >= D - 2 ? c - (D - 2) : 0;
    const int last = c - 1 < D - 1 ? c - 1 : D - 1;
    __m512i b_next = load(b.limb[c + 1 - first]), n_next = broadcast(m.n[c + 1 - first]);  // c + 1 - first < D
    for (int i = first; i <= last; ++i) {
      const __m512i x = load(a.limb[i]), u = load(q[i]);
      const __m512i y = load(b.limb[c - i]), v = broadcast(m.n[c - i]);
      add_ab(low, x, y);
      add_qn(low, u, v);
      add_ab(high, x, b_next);
      add_qn(high, u, n_next);
      b_next = y;
      n_next = v;
    }
    if (c < D) {  // index c: a_c b_0 in column c, a_c b_1 in column c + 1
      const __m512i x = load(a.limb[c]);
      add_ab(low, x, load(b.limb[0]));
      add_ab(high, x, load(b.limb[1]));
    }
    if (c + 1 < D) add_ab(high, load(a.limb[c + 1]), load(b.limb[0]));
    __m512i qc = k.zero;
    carry = close_column(low, c, carry, k, q, out, qc);
    if (c < D) add_qn(high, qc, broadcast(m.n[1]));  // q_c n_1, known only now
    carry = close_column(high, c + 1, carry, k, q, out, qc);
  }
  _mm512_store_si512(out[D], carry);  // below 2^52: the value is below 2^2029 (a, b < R, n < R)
  std::memcpy(&r, out, sizeof out);
}
