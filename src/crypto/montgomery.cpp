// Montgomery multiplication on 31 fixed limbs for public numbers: product
// scanning with the reduction folded into each column, fully unrolled so a
// multiplication has no loop branches. Its one caller multiplies 100,000
// stored moduli in a row, so this is the whole cost of that check.
#include "crypto/montgomery.h"

#include <cstring>

// Unrolling is for speed only; instrumented builds keep the loops, which
// compile in seconds rather than minutes and compute the same thing.
#define SIGIL_MONT_PRAGMA(text) _Pragma(#text)
#if defined(SIGIL_NO_UNROLL)
#define SIGIL_MONT_UNROLL(n)
#else
#define SIGIL_MONT_UNROLL(n) SIGIL_MONT_PRAGMA(GCC unroll n)
#endif

namespace {

using Limb = std::uint64_t;
using Wide = unsigned __int128;
constexpr int S = kMontgomeryLimbs;

// Column sums one column of products in three limbs (at most 2 x 31
// products of 128 bits plus the carry in: far below 2^192).
struct Column {
  Limb lo = 0, mid = 0, hi = 0;
};

inline void multiply_add(Column& c, Limb x, Limb y) {
#if defined(__x86_64__)
  // One mul and add/adc/adc with the column kept in registers.
  Limb high;
  __asm__("mulq %[y]\n\t"
          "addq %%rax, %[lo]\n\t"
          "adcq %%rdx, %[mid]\n\t"
          "adcq $0, %[hi]"
          : [lo] "+r"(c.lo), [mid] "+r"(c.mid), [hi] "+r"(c.hi), "+a"(x), "=d"(high)
          : [y] "rm"(y)
          : "cc");
#else
  const Wide p = static_cast<Wide>(x) * y;
  const Wide low = static_cast<Wide>(c.lo) + static_cast<Limb>(p);
  const Wide middle = static_cast<Wide>(c.mid) + static_cast<Limb>(p >> 64) + static_cast<Limb>(low >> 64);
  c.lo = static_cast<Limb>(low);
  c.mid = static_cast<Limb>(middle);
  c.hi += static_cast<Limb>(middle >> 64);
#endif
}

inline void add_column(Column& c, const Column& x) {
  const Wide low = static_cast<Wide>(c.lo) + x.lo;
  const Wide middle = static_cast<Wide>(c.mid) + x.mid + static_cast<Limb>(low >> 64);
  c.lo = static_cast<Limb>(low);
  c.mid = static_cast<Limb>(middle);
  c.hi += x.hi + static_cast<Limb>(middle >> 64);
}

inline void next_column(Column& c) {
  c.lo = c.mid;
  c.mid = c.hi;
  c.hi = 0;
}

// at_least compares t + top * R with n.
inline bool at_least(const Limb* t, Limb top, const Limb* n) {
  if (top != 0) return true;
  for (int i = S - 1; i >= 0; --i) {
    if (t[i] != n[i]) return t[i] > n[i];
  }
  return true;
}

inline void subtract(Limb* r, const Limb* t, const Limb* n) {
  Limb borrow = 0;
  for (int i = 0; i < S; ++i) {
    const Wide d = static_cast<Wide>(t[i]) - n[i] - borrow;
    r[i] = static_cast<Limb>(d);
    borrow = static_cast<Limb>(d >> 64) & 1;
  }
}

}  // namespace

bool montgomery_prepare(MontgomeryModulus& m, const std::uint8_t* modulus, int length) {
  int skip = 0;
  while (skip < length && modulus[skip] == 0) ++skip;
  if (length - skip > kMontgomeryMaxBytes || length - skip == 0) return false;
  montgomery_load(m.n, modulus + skip, length - skip);
  if ((m.n[0] & 1) == 0) return false;
  bool one = m.n[0] == 1;
  for (int i = 1; one && i < S; ++i) one = m.n[i] == 0;
  if (one) return false;
  // Newton's iteration doubles the correct low bits: 3, 6, 12, 24, 48, 96.
  Limb inverse = m.n[0];
  for (int i = 0; i < 5; ++i) inverse *= 2 - m.n[0] * inverse;
  m.n0_inverse = Limb{0} - inverse;
  return true;
}

void montgomery_load(MontgomeryLimbs x, const std::uint8_t* bytes, int length) {
  std::memset(x, 0, sizeof(MontgomeryLimbs));
  if (length > kMontgomeryMaxBytes) {
    bytes += length - kMontgomeryMaxBytes;
    length = kMontgomeryMaxBytes;
  }
  // Whole limbs from the end, eight bytes at a time; then the short top limb.
  int limb = 0, end = length;
  for (; end >= 8; end -= 8, ++limb) {
    Limb v;
    std::memcpy(&v, bytes + end - 8, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    x[limb] = v;
  }
  for (int i = 0; i < end; ++i) x[limb] = (x[limb] << 8) | bytes[i];
}

void montgomery_store(std::uint8_t* bytes, int length, const MontgomeryLimbs x) {
  for (int i = 0; i < length; ++i) {
    const int position = length - 1 - i;  // byte weight 256^position
    bytes[i] = position / 8 < S ? static_cast<std::uint8_t>(x[position / 8] >> (8 * (position % 8))) : 0;
  }
}

void montgomery_multiply(MontgomeryLimbs r, const MontgomeryLimbs a, const MontgomeryLimbs b,
                         const MontgomeryModulus& m) {
  // a < n and b < R give a * b + q * n < 2 n R, so t below is under 2n.
  Limb q[S], t[S];
  Column c;
SIGIL_MONT_UNROLL(32)
  for (int k = 0; k < S; ++k) {
    Column reduction;  // a second chain of additions, for the processor to overlap
SIGIL_MONT_UNROLL(32)
    for (int i = 0; i < k; ++i) {
      multiply_add(c, a[i], b[k - i]);
      multiply_add(reduction, q[i], m.n[k - i]);
    }
    multiply_add(c, a[k], b[0]);
    add_column(c, reduction);
    q[k] = c.lo * m.n0_inverse;
    multiply_add(c, q[k], m.n[0]);  // clears the column's low limb
    next_column(c);
  }
SIGIL_MONT_UNROLL(32)
  for (int k = S; k < 2 * S - 1; ++k) {
    Column reduction;
SIGIL_MONT_UNROLL(32)
    for (int i = k - S + 1; i < S; ++i) {
      multiply_add(c, a[i], b[k - i]);
      multiply_add(reduction, q[i], m.n[k - i]);
    }
    add_column(c, reduction);
    t[k - S] = c.lo;
    next_column(c);
  }
  t[S - 1] = c.lo;
  if (at_least(t, c.mid, m.n)) {
    subtract(r, t, m.n);
  } else {
    std::memcpy(r, t, sizeof t);
  }
}
