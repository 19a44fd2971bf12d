// The product of the primes below 2^24 modulo a public modulus. A segmented
// sieve over the odd numbers finds the primes a cache-sized window at a time
// (one byte per odd number; the multiples of 3, 5, 7, 11 and 13 come from a
// repeating pattern, so only the primes 17..4093 are crossed off); each run
// of sixteen primes, below 2^384 together, goes into the product by one
// Montgomery multiplication with a six-limb second factor. That is about
// 23 limb products per prime, against 31 for a 31-limb factor built first.
#include "crypto/small_prime_product.h"

#include <array>
#include <cstring>

#include "crypto/limb_columns.h"

namespace {

using limbs::Column;
using limbs::Limb;
using limbs::Wide;
constexpr int S = kMontgomeryLimbs;

// ---- Montgomery multiplication by a short factor -----------------------------

// A group of 16 primes below 2^24 goes in at once, as a factor of 6 limbs
// (16 x 24 = 384 bits). Longer groups share each column's fixed work among
// more products; 3 limbs took 8% longer, 9 and 12 no less. Unrolling the
// loop over the columns as well made the compiler take minutes.
constexpr int kGroupLimbs = 6;
constexpr int kGroupPrimes = kGroupLimbs * 64 / 24;
static_assert(kGroupPrimes * 24 <= kGroupLimbs * 64);

// at_least compares t + top * R with n.
inline bool at_least(const Limb* t, Limb top, const Limb* n) {
  if (top != 0) return true;
  for (int i = S - 1; i >= 0; --i) {
    if (t[i] != n[i]) return t[i] > n[i];
  }
  return true;
}

// multiply_group sets a = a * b / 2^(64 B) mod n, for a < n and b < 2^(64 B):
// the column scheme of limb_columns.h with B limbs on the short side, so
// each column holds B products and B reduction products.
template <int B>
void multiply_group(Limb* a, const Limb* b, const MontgomeryModulus& m) {
  const Limb* n = m.n;
  Limb q[B];
  Limb t[S];
  Column c;
SIGIL_UNROLL(16)
  for (int k = 0; k < B; ++k) {
    Column reduction;
SIGIL_UNROLL(16)
    for (int i = 0; i < k; ++i) {
      limbs::multiply_add(c, a[k - i], b[i]);
      limbs::multiply_add(reduction, q[i], n[k - i]);
    }
    limbs::multiply_add(c, a[0], b[k]);
    limbs::add_column(c, reduction);
    q[k] = c.lo * m.n0_inverse;
    limbs::multiply_add(c, q[k], n[0]);  // clears the column's low limb
    limbs::next_column(c);
  }
  for (int k = B; k < S; ++k) {
    Column reduction;
SIGIL_UNROLL(16)
    for (int i = 0; i < B; ++i) {
      limbs::multiply_add(c, a[k - i], b[i]);
      limbs::multiply_add(reduction, q[i], n[k - i]);
    }
    limbs::add_column(c, reduction);
    t[k - B] = c.lo;
    limbs::next_column(c);
  }
SIGIL_UNROLL(16)
  for (int k = S; k < S + B; ++k) {
    Column reduction;
SIGIL_UNROLL(16)
    for (int i = k - S + 1; i < B; ++i) {
      limbs::multiply_add(c, a[k - i], b[i]);
      limbs::multiply_add(reduction, q[i], n[k - i]);
    }
    limbs::add_column(c, reduction);
    t[k - B] = c.lo;
    limbs::next_column(c);
  }
  // a * b + q * n < 2 n 2^(64 B), so t + top * R is below 2n: one subtraction at most.
  if (at_least(t, c.lo, n)) {
    Limb borrow = 0;
    for (int i = 0; i < S; ++i) {
      const Wide d = static_cast<Wide>(t[i]) - n[i] - borrow;
      a[i] = static_cast<Limb>(d);
      borrow = static_cast<Limb>(d >> 64) & 1;
    }
  } else {
    std::memcpy(a, t, sizeof t);
  }
}

// multiply_primes multiplies kGroupPrimes primes (or ones) into the product:
// two at a time (below 2^48) into the group's limbs, then the group into
// the product.
void multiply_primes(Limb* product, const std::uint32_t* primes, const MontgomeryModulus& m) {
  Limb b[kGroupLimbs] = {1};
  int used = 1;
  for (int i = 0; i < kGroupPrimes; i += 2) {
    const Limb pair = Limb{primes[i]} * primes[i + 1];
    Limb carry = 0;
    for (int j = 0; j < used; ++j) {
      const Wide v = static_cast<Wide>(b[j]) * pair + carry;
      b[j] = static_cast<Limb>(v);
      carry = static_cast<Limb>(v >> 64);
    }
    if (carry != 0) b[used++] = carry;  // never beyond the group's limbs: the primes are below 2^24
  }
  multiply_group<kGroupLimbs>(product, b, m);
}

// ---- The sieve ------------------------------------------------------------

constexpr std::uint32_t kSieveRoot = 1u << 12;  // primes to cross off: below sqrt(2^24)

constexpr int count_primes_below(std::uint32_t limit) {
  int count = 0;
  for (std::uint32_t c = 2; c < limit; ++c) {
    bool prime = true;
    for (std::uint32_t d = 2; d * d <= c && prime; ++d) prime = c % d != 0;
    count += prime ? 1 : 0;
  }
  return count;
}

// The pattern takes the multiples of the first five odd primes; the sieve
// crosses off with the rest of the primes below 4096.
constexpr std::uint32_t kPatternPrimes[] = {3, 5, 7, 11, 13};
constexpr int kPatternPeriod = 3 * 5 * 7 * 11 * 13;  // in odd numbers: 2i + 1 for i in one period
constexpr int kSievingPrimeCount = count_primes_below(kSieveRoot) - 6;  // without 2, 3, 5, 7, 11, 13

constexpr std::array<std::uint16_t, kSievingPrimeCount> make_sieving_primes() {
  std::array<std::uint16_t, kSievingPrimeCount> primes{};
  int count = 0;
  for (std::uint32_t c = 17; c < kSieveRoot; c += 2) {
    bool prime = true;
    for (std::uint32_t d = 3; d * d <= c && prime; d += 2) prime = c % d != 0;
    if (prime) primes[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(c);
  }
  return primes;
}
constexpr auto kSievingPrimes = make_sieving_primes();
static_assert(kSievingPrimes[0] == 17 && kSievingPrimes[kSievingPrimeCount - 1] == 4093);

// kPattern[i] is 1 when 2i + 1 has none of the pattern primes as a factor.
constexpr std::array<std::uint8_t, kPatternPeriod> make_pattern() {
  std::array<std::uint8_t, kPatternPeriod> pattern{};
  for (int i = 0; i < kPatternPeriod; ++i) {
    bool coprime = true;
    for (std::uint32_t p : kPatternPrimes) coprime = coprime && (2 * static_cast<std::uint32_t>(i) + 1) % p != 0;
    pattern[static_cast<std::size_t>(i)] = coprime ? 1 : 0;
  }
  return pattern;
}
constexpr auto kPattern = make_pattern();

constexpr int kSegmentBytes = 32768;  // odd numbers per window, one byte each: fits the L1 cache
constexpr std::uint32_t kSegments = kSmallPrimeBound / (2 * kSegmentBytes);
static_assert(kSmallPrimeBound % (2 * kSegmentBytes) == 0);

// fill_from_pattern starts a window at odd index base.
void fill_from_pattern(std::uint8_t* window, std::uint32_t base) {
  int at = 0;
  int offset = static_cast<int>(base % kPatternPeriod);
  while (at < kSegmentBytes) {
    const int run = kPatternPeriod - offset < kSegmentBytes - at ? kPatternPeriod - offset : kSegmentBytes - at;
    std::memcpy(window + at, kPattern.data() + offset, static_cast<std::size_t>(run));
    at += run;
    offset = 0;
  }
}

}  // namespace

void small_prime_product(MontgomeryLimbs product, const MontgomeryModulus& m) {
  std::memset(product, 0, sizeof(MontgomeryLimbs));
  product[0] = 1;
  // Primes wait here until a group is full; a window adds at most 6,542
  // (the primes below 65,536, in the first one).
  std::uint32_t found[kGroupPrimes + 8192];
  int count = 0;
  found[count++] = 2;
  for (std::uint32_t p : kPatternPrimes) found[count++] = p;

  // next[i]: the odd index (number 2i + 1) of the next multiple of the i-th
  // sieving prime to cross off, from its square on (smaller multiples have a
  // smaller factor and are crossed off by it).
  std::uint32_t next[kSievingPrimeCount];
  for (int i = 0; i < kSievingPrimeCount; ++i) {
    const std::uint32_t p = kSievingPrimes[static_cast<std::size_t>(i)];
    next[i] = (p * p - 1) / 2;
  }
  std::uint8_t window[kSegmentBytes];
  for (std::uint32_t segment = 0; segment < kSegments; ++segment) {
    const std::uint32_t base = segment * kSegmentBytes;
    fill_from_pattern(window, base);
    if (segment == 0) window[0] = 0;  // 1 is no prime
    for (int i = 0; i < kSievingPrimeCount; ++i) {
      const std::uint32_t p = kSievingPrimes[static_cast<std::size_t>(i)];
      std::uint32_t j = next[i] - base;
      for (; j < static_cast<std::uint32_t>(kSegmentBytes); j += p) window[j] = 0;
      next[i] = base + j;
    }
    // 64 window bytes (each 0 or 1) become one mask, eight at a time by a
    // multiplication that gathers the low bit of each byte into the top byte.
    for (int i = 0; i < kSegmentBytes; i += 64) {
      std::uint64_t mask = 0;
      for (int h = 0; h < 8; ++h) {
        std::uint64_t bytes;
        std::memcpy(&bytes, window + i + 8 * h, 8);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
        bytes = __builtin_bswap64(bytes);
#endif
        mask |= ((bytes * 0x0102040810204080ULL) >> 56) << (8 * h);
      }
      const std::uint32_t first = 2 * (base + static_cast<std::uint32_t>(i)) + 1;
      for (; mask != 0; mask &= mask - 1) found[count++] = first + 2 * static_cast<std::uint32_t>(__builtin_ctzll(mask));
    }
    int used = 0;
    for (; used + kGroupPrimes <= count; used += kGroupPrimes) multiply_primes(product, found + used, m);
    std::memmove(found, found + used, static_cast<std::size_t>(count - used) * sizeof found[0]);
    count -= used;
  }
  if (count > 0) {
    for (int i = count; i < kGroupPrimes; ++i) found[i] = 1;
    multiply_primes(product, found, m);
  }
}
