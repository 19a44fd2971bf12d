// Montgomery multiplication on 31 fixed limbs for public numbers: product
// scanning with the reduction folded into each column, fully unrolled so a
// multiplication has no loop branches. Its one caller multiplies 100,000
// stored moduli in a row, so this is the whole cost of that check.
#include "crypto/montgomery.h"

#include <cstring>

#include "crypto/limb_columns.h"

namespace {

using limbs::Limb;
using limbs::Wide;
constexpr int S = kMontgomeryLimbs;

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
    bytes[i] = position / 8 < S ? static_cast<std::uint8_t>(x[position / 8] >> (8 * (position % 8)))
                                : std::uint8_t{0};
  }
}

void montgomery_multiply(MontgomeryLimbs r, const MontgomeryLimbs a, const MontgomeryLimbs b,
                         const MontgomeryModulus& m) {
  // a < n and b < R give a * b + q * n < 2 n R, so t + top * R is under 2n.
  Limb t[S];
  const Limb top = limbs::montgomery_columns<S>(t, a, b, m.n, m.n0_inverse);
  if (at_least(t, top, m.n)) {
    subtract(r, t, m.n);
  } else {
    std::memcpy(r, t, sizeof t);
  }
}
