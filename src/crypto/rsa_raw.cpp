// The raw RSA operation. It serves signing with a CA private exponent, so for
// an odd modulus (every RSA key) it runs a fixed-window Montgomery
// exponentiation on fixed arrays of 64-bit limbs whose sequence of
// instructions and memory accesses depends only on the lengths, never on the
// exponent's bits or on the numbers: mbed TLS's own exponentiation slides its
// window over the exponent and takes longer the more bits are set. Even
// moduli (no key has one) keep a plain square-and-multiply on mbed TLS
// integers. The caller's output changes only once the result is known.
// The Montgomery steps come in two kernels, picked once from cpuid: the
// portable one and, where BMI2 and ADX exist, montgomery_mulx.h's.
#include "crypto/rsa_raw.h"

#include "crypto/limb_columns.h"
#include "crypto/montgomery_mulx.h"
#include "crypto/rsa_raw_kernel.h"

#include <mbedtls/bignum.h>
#include <mbedtls/platform_util.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#endif


namespace {

using limbs::Column;
using limbs::Limb;
using limbs::Wide;
using limbs::add_column;
using limbs::double_column;
using limbs::multiply_add;
using limbs::next_column;
static_assert(sizeof(Limb) == 8);

constexpr int kLimbBytes = 8;
constexpr int kMaxLimbs = (kRsaMaxBytes + kLimbBytes - 1) / kLimbBytes;
// Exponent bits per window; the table holds 2^kWindow powers of the input.
constexpr int kWindow = 5;
constexpr int kTableSize = 1 << kWindow;

// subtract sets d = t - n over S limbs and returns the borrow out (0 or 1).
// On x86-64 one sbb chain in assembly: GCC 12 miscompiled a fully unrolled
// 31-limb chain of _addcarry_u64 intrinsics here, and plain 128-bit
// arithmetic makes every Montgomery step a few percent slower.
template <int S>
inline Limb subtract(Limb* d, const Limb* t, const Limb* n) {
#if defined(__x86_64__)
  Limb borrow, scratch;
  long index = 0, count = S;
  // lea, dec and mov leave the carry flag alone, so it runs through the loop.
  // volatile: the operands are pointers, and a caller's loop would otherwise
  // be free to run this once for all its rounds.
  __asm__ volatile("clc\n"
          "1:\n\t"
          "movq (%[t],%[i],8), %[x]\n\t"
          "sbbq (%[n],%[i],8), %[x]\n\t"
          "movq %[x], (%[d],%[i],8)\n\t"
          "leaq 1(%[i]), %[i]\n\t"
          "decq %[c]\n\t"
          "jnz 1b\n\t"
          "sbbq %[b], %[b]"
          : [x] "=&r"(scratch), [i] "+r"(index), [c] "+r"(count), [b] "=r"(borrow)
          : [t] "r"(t), [n] "r"(n), [d] "r"(d)
          : "cc", "memory");
  return borrow & 1;
#else
  Limb borrow = 0;
  for (int i = 0; i < S; ++i) {
    const Wide difference = static_cast<Wide>(t[i]) - n[i] - borrow;
    d[i] = static_cast<Limb>(difference);
    borrow = static_cast<Limb>(difference >> 64) & 1;  // the high half is all ones after a borrow
  }
  return borrow;
#endif
}

// Montgomery arithmetic modulo an odd n of S limbs (n < R = 2^(64 S)). S is a
// compile-time constant so that the loops below unroll completely: the
// multiplication and the squaring then have no branch but subtract's loop
// over the S limbs. The modulus may be secret (key generation tests its
// candidate primes here), so the context wipes itself like the Work below.
template <int S>
struct Montgomery {
  Limb n[S] = {};
  Limb n0_inverse = 0;  // -n^-1 mod 2^64
  Limb one[S] = {};     // R mod n, the Montgomery form of 1
  Limb r_squared[S] = {};
  Montgomery() = default;
  Montgomery(const Montgomery&) = delete;
  Montgomery& operator=(const Montgomery&) = delete;
  ~Montgomery() { mbedtls_platform_zeroize(this, sizeof *this); }
};

// all_ones_if returns every bit set when condition is 1, none when it is 0.
inline Limb all_ones_if(Limb condition) { return Limb{0} - condition; }

// equal_mask returns every bit set when a == b, without a branch.
inline Limb equal_mask(Limb a, Limb b) {
  const Limb d = a ^ b;
  return all_ones_if(1 ^ ((d | (Limb{0} - d)) >> 63));
}

// finish_reduction writes t + top * R - n when that is not negative, else t.
// The caller guarantees t + top * R < 2n, so the result is below n; both
// candidates are computed and one is picked by a mask.
template <int S>
inline void finish_reduction(Limb* r, const Limb* t, Limb top, const Montgomery<S>& m) {
  Limb d[S];
  const Limb borrow = subtract<S>(d, t, m.n);
  // Subtract when the top limb carries or when t did not borrow from it.
  const Limb take_difference = all_ones_if(top | (1 ^ borrow));
SIGIL_UNROLL(32)
  for (int i = 0; i < S; ++i) r[i] = (d[i] & take_difference) | (t[i] & ~take_difference);
}

// The kernels: Portable runs on every processor; Mulx (montgomery_mulx.h)
// only where cpuid reports BMI2 and ADX. Each has a multiplication and a
// squaring with the same contract, and the exponentiation is compiled once
// for each, so the choice is made once per call rather than per step.
struct Portable {
  template <int S>
  static void multiply(Limb* r, const Limb* a, const Limb* b, const Montgomery<S>& m);
  template <int S>
  static void square(Limb* r, const Limb* a, const Montgomery<S>& m);
};

#if defined(SIGIL_HAVE_MULX_KERNEL)
struct Mulx {
  template <int S>
  static void multiply(Limb* r, const Limb* a, const Limb* b, const Montgomery<S>& m) {
    Limb t[S];
    const Limb top = mulx::montgomery_columns<S>(t, a, b, m.n, m.n0_inverse);
    finish_reduction(r, t, top, m);
  }
  template <int S>
  static void square(Limb* r, const Limb* a, const Montgomery<S>& m) {
    Limb wide[2 * S];
    const Limb top = mulx::square_columns<S>(wide, a, m.n, m.n0_inverse);
    finish_reduction(r, wide + S, top, m);
  }
};
#endif

// Portable::multiply sets r = a * b / R mod n for a, b < n; r may be a or b.
template <int S>
void Portable::multiply(Limb* r, const Limb* a, const Limb* b, const Montgomery<S>& m) {
  Limb t[S];
  const Limb top = limbs::montgomery_columns<S>(t, a, b, m.n, m.n0_inverse);
  finish_reduction(r, t, top, m);
}

// Portable::square is multiply(r, a, a, m) with each cross product computed
// once and doubled.
template <int S>
void Portable::square(Limb* r, const Limb* a, const Montgomery<S>& m) {
  Limb q[S], t[S];
  Column c;
SIGIL_UNROLL(64)
  for (int k = 0; k < 2 * S - 1; ++k) {
    Column cross, reduction;
    const int first = k < S ? 0 : k - S + 1;
SIGIL_UNROLL(32)
    for (int i = first; i < k - i; ++i) multiply_add(cross, a[i], a[k - i]);
    double_column(cross);
    if (k % 2 == 0) multiply_add(cross, a[k / 2], a[k / 2]);
    const int last = k < S ? k : S;
SIGIL_UNROLL(32)
    for (int i = first; i < last; ++i) multiply_add(reduction, q[i], m.n[k - i]);
    add_column(c, cross);
    add_column(c, reduction);
    if (k < S) {
      q[k] = c.lo * m.n0_inverse;
      multiply_add(c, q[k], m.n[0]);
    } else {
      t[k - S] = c.lo;
    }
    next_column(c);
  }
  t[S - 1] = c.lo;
  finish_reduction(r, t, c.mid, m);
}

// double_modulo sets x = 2x mod n for x < n. Only ever applied to values
// derived from the modulus alone, which is public.
template <int S>
void double_modulo(Limb* x, const Montgomery<S>& m) {
  Limb top = 0;
  for (int i = 0; i < S; ++i) {
    const Limb next_top = x[i] >> 63;
    x[i] = (x[i] << 1) | top;
    top = next_top;
  }
  finish_reduction(x, x, top, m);
}

// prepare fills in -n^-1 mod 2^64, R mod n and R^2 mod n for m.n (odd, > 1).
template <class K, int S>
void prepare(Montgomery<S>& m) {
  // Newton's iteration doubles the correct low bits: 3, 6, 12, 24, 48, 96.
  Limb inverse = m.n[0];
  for (int i = 0; i < 5; ++i) inverse *= 2 - m.n[0] * inverse;
  m.n0_inverse = Limb{0} - inverse;

  // R mod n: from 2^(bits - 1) < n, doubled up to 2^(64 S).
  int top = S - 1;
  while (m.n[top] == 0) --top;
  const int bits = top * 64 + 64 - __builtin_clzll(m.n[top]);
  m.one[(bits - 1) / 64] = Limb{1} << ((bits - 1) % 64);
  for (int i = bits - 1; i < 64 * S; ++i) double_modulo(m.one, m);

  // R^2 mod n is the Montgomery form of 2^(64 S): left to right over the
  // bits of that exponent, squaring and doubling.
  std::memcpy(m.r_squared, m.one, sizeof m.one);
  constexpr unsigned kExponent = 64U * S;
  for (int bit = 31 - __builtin_clz(kExponent); bit >= 0; --bit) {
    K::square(m.r_squared, m.r_squared, m);
    if ((kExponent >> bit) & 1U) double_modulo(m.r_squared, m);
  }
}

// load_big_endian reads length bytes (at most 8 * limbs) into limbs, least
// significant first.
void load_big_endian(Limb* x, int limbs, const std::uint8_t* bytes, int length) {
  std::memset(x, 0, sizeof(Limb) * static_cast<std::size_t>(limbs));
  for (int i = 0; i < length; ++i) {
    const int position = length - 1 - i;  // byte weight 256^position
    x[position / kLimbBytes] |= static_cast<Limb>(bytes[i]) << (8 * (position % kLimbBytes));
  }
}

void store_big_endian(std::uint8_t* bytes, int length, const Limb* x) {
  for (int i = 0; i < length; ++i) {
    const int position = length - 1 - i;
    bytes[i] = static_cast<std::uint8_t>(x[position / kLimbBytes] >> (8 * (position % kLimbBytes)));
  }
}

// window_at reads the `width` exponent bits that start at bit `low`.
Limb window_at(const Limb* e, int low, int width) {
  const int limb = low / 64, shift = low % 64;
  Limb bits = e[limb] >> shift;
  if (shift + width > 64) bits |= e[limb + 1] << (64 - shift);
  return bits & ((Limb{1} << width) - 1);
}

// select_power copies table[index] to out by reading every entry in full and
// keeping one under a mask, so the memory touched does not depend on index.
// It runs once per window over the whole table, so on x86-64 it works on two
// limbs at a time with SSE2 (part of every x86-64) rather than leave that to
// the optimiser, whose choices here moved the whole exponentiation by 10%.
template <int S>
inline void select_power(Limb* out, const Limb (*table)[S], Limb index) {
#if defined(__x86_64__)
  constexpr int kPairs = S / 2;
  __m128i picked[kPairs];
  for (__m128i& p : picked) p = _mm_setzero_si128();
  Limb last = 0;  // the odd limb out when S is odd
  for (int i = 0; i < kTableSize; ++i) {
    const Limb keep = equal_mask(static_cast<Limb>(i), index);
    const __m128i mask = _mm_set1_epi64x(static_cast<long long>(keep));
SIGIL_UNROLL(16)
    for (int j = 0; j < kPairs; ++j) {
      const __m128i limbs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&table[i][2 * j]));
      picked[j] = _mm_or_si128(picked[j], _mm_and_si128(limbs, mask));
    }
    if constexpr (S % 2 == 1) last |= table[i][S - 1] & keep;
  }
  for (int j = 0; j < kPairs; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(&out[2 * j]), picked[j]);
  if constexpr (S % 2 == 1) out[S - 1] = last;
#else
  std::memset(out, 0, sizeof(Limb) * S);
  for (int i = 0; i < kTableSize; ++i) {
    const Limb keep = equal_mask(static_cast<Limb>(i), index);
    for (int j = 0; j < S; ++j) out[j] |= table[i][j] & keep;
  }
#endif
}

// Working state of one exponentiation, wiped when it has served: a copy of
// the exponent and powers that depend on it.
template <int S>
struct Work {
  Limb exponent[kMaxLimbs + 1];
  Limb table[kTableSize][S];
  Limb result[S];
  Limb power[S];
  ~Work() { mbedtls_platform_zeroize(this, sizeof *this); }
};

// fixed_power_mod computes input^exponent mod modulus with S-limb arithmetic.
// The modulus is odd, above 1 and has `significant` bytes after its leading
// zero bytes, at most 8 S; input < modulus, so input's extra bytes are zero.
template <class K, int S>
void fixed_power_mod(const std::uint8_t* input, const std::uint8_t* modulus, int length, int significant,
                     const std::uint8_t* exponent, int exponent_length, std::uint8_t* output) {
  const int skip = length - significant;
  Montgomery<S> m;
  load_big_endian(m.n, S, modulus + skip, significant);
  prepare<K>(m);

  Work<S> w;
  load_big_endian(w.exponent, kMaxLimbs + 1, exponent, exponent_length);
  load_big_endian(w.power, S, input + skip, significant);

  // table[i] = input^i in Montgomery form.
  std::memcpy(w.table[0], m.one, sizeof w.table[0]);
  K::multiply(w.table[1], w.power, m.r_squared, m);
  for (int i = 2; i < kTableSize; ++i) {
    if (i % 2 == 0) {
      K::square(w.table[i], w.table[i / 2], m);
    } else {
      K::multiply(w.table[i], w.table[i - 1], w.table[1], m);
    }
  }

  // Every window of the exponent's full length, leading zero bits included,
  // costs the same squarings and one multiplication by a selected power.
  const int bits = 8 * exponent_length;
  const int windows = (bits + kWindow - 1) / kWindow;
  std::memcpy(w.result, m.one, sizeof w.result);
  if (windows > 0) {
    const int first_width = bits - (windows - 1) * kWindow;
    select_power<S>(w.result, w.table, window_at(w.exponent, bits - first_width, first_width));
    for (int low = bits - first_width - kWindow; low >= 0; low -= kWindow) {
      for (int i = 0; i < kWindow; ++i) K::square(w.result, w.result, m);
      select_power<S>(w.power, w.table, window_at(w.exponent, low, kWindow));
      K::multiply(w.result, w.result, w.power, m);
    }
  }

  // Out of Montgomery form: multiply by 1.
  std::memset(w.power, 0, sizeof w.power);
  w.power[0] = 1;
  K::multiply(w.result, w.result, w.power, m);
  std::memset(output, 0, static_cast<std::size_t>(skip));
  store_big_endian(output + skip, significant, w.result);
}

// odd_power_mod picks the arithmetic size for an odd modulus above 1: the
// smallest of a few sizes that holds it. Each size is a separate, fully
// unrolled copy of the code, so there are few of them: 16, 18, 22 and 31
// limbs are the 1024-, 1152-, 1408- and 1984-bit keys that EMV schemes use,
// 8 the 512-bit test keys, and 12 and 26 keep the lengths between those
// from paying for the next size up; a modulus between two sizes is worked on
// with zero limbs on top, which costs time but nothing else.
template <class K>
void odd_power_mod(const std::uint8_t* input, const std::uint8_t* modulus, int length, const std::uint8_t* exponent,
                   int exponent_length, std::uint8_t* output) {
  int significant = length;
  while (modulus[length - significant] == 0) --significant;  // leading zero bytes are public
  const int limbs = (significant + kLimbBytes - 1) / kLimbBytes;
  auto run = [&](auto size) {
    fixed_power_mod<K, decltype(size)::value>(input, modulus, length, significant, exponent, exponent_length, output);
  };
  if (limbs <= 8) {
    run(std::integral_constant<int, 8>{});
  } else if (limbs <= 12) {
    run(std::integral_constant<int, 12>{});
  } else if (limbs <= 16) {
    run(std::integral_constant<int, 16>{});
  } else if (limbs <= 18) {
    run(std::integral_constant<int, 18>{});
  } else if (limbs <= 22) {
    run(std::integral_constant<int, 22>{});
  } else if (limbs <= 26) {
    run(std::integral_constant<int, 26>{});
  } else {
    run(std::integral_constant<int, kMaxLimbs>{});
  }
}

// power_mod computes base^exponent mod modulus by left-to-right square and
// multiply on mbed TLS integers, for the even moduli that Montgomery
// arithmetic cannot take. No RSA key has one, so nothing secret comes here.
int power_mod(mbedtls_mpi& result, const mbedtls_mpi& base, const mbedtls_mpi& exponent,
              const mbedtls_mpi& modulus) {
  int ret = mbedtls_mpi_lset(&result, 1);
  for (std::size_t bit = mbedtls_mpi_bitlen(&exponent); ret == 0 && bit-- > 0;) {
    ret = mbedtls_mpi_mul_mpi(&result, &result, &result);
    if (ret == 0) ret = mbedtls_mpi_mod_mpi(&result, &result, &modulus);
    if (ret == 0 && mbedtls_mpi_get_bit(&exponent, bit) == 1) {
      ret = mbedtls_mpi_mul_mpi(&result, &result, &base);
      if (ret == 0) ret = mbedtls_mpi_mod_mpi(&result, &result, &modulus);
    }
  }
  // An exponent of 0 leaves 1, which a modulus of 1 would still have to reduce.
  if (ret == 0) ret = mbedtls_mpi_mod_mpi(&result, &result, &modulus);
  return ret;
}

// even_power_mod is power_mod on byte strings of the modulus's length; false
// when mbed TLS fails, which it does only when memory runs out.
bool even_power_mod(const std::uint8_t* input, const std::uint8_t* modulus, int length, const std::uint8_t* exponent,
                    int exponent_length, std::uint8_t* output) {
  const auto size = static_cast<std::size_t>(length);
  mbedtls_mpi base, mod, exp, result;
  mbedtls_mpi_init(&base);
  mbedtls_mpi_init(&mod);
  mbedtls_mpi_init(&exp);
  mbedtls_mpi_init(&result);
  int ret = mbedtls_mpi_read_binary(&base, input, size);
  if (ret == 0) ret = mbedtls_mpi_read_binary(&mod, modulus, size);
  if (ret == 0) ret = mbedtls_mpi_read_binary(&exp, exponent, static_cast<std::size_t>(exponent_length));
  if (ret == 0) ret = power_mod(result, base, exp, mod);
  if (ret == 0) ret = mbedtls_mpi_write_binary(&result, output, size);
  mbedtls_mpi_free(&base);
  mbedtls_mpi_free(&mod);
  mbedtls_mpi_free(&exp);
  mbedtls_mpi_free(&result);
  return ret == 0;
}

// cpu_has_mulx_adx asks cpuid (leaf 7) for BMI2 (mulx) and ADX (adcx,
// adox). The answer depends on the processor alone and is read once.
bool cpu_has_mulx_adx() {
#if defined(SIGIL_HAVE_MULX_KERNEL)
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    constexpr unsigned kBmi2 = 1U << 8, kAdx = 1U << 19;
    return (ebx & kBmi2) != 0 && (ebx & kAdx) != 0;
  }();
  return has;
#else
  return false;
#endif
}

RsaRawResult raw_power_mod([[maybe_unused]] RsaKernel kernel, const std::uint8_t* input, const std::uint8_t* modulus,
                           int modulus_length, const std::uint8_t* exponent, int exponent_length,
                           std::uint8_t* output) {
  // The order and the mix of signed and unsigned comparisons decide which code
  // a pair of bad lengths gets; callers and their tests rely on it.
  if (exponent_length > modulus_length) return RsaRawResult::kExponentLongerThanModulus;
  if (static_cast<unsigned>(modulus_length) > static_cast<unsigned>(kRsaMaxBytes)) return RsaRawResult::kModulusTooLong;
  if (static_cast<unsigned>(exponent_length) > static_cast<unsigned>(kRsaMaxBytes))
    return RsaRawResult::kExponentLengthNegative;
  // Both numbers are modulus_length bytes, so byte order is number order; this
  // also refuses every input under an empty or all-zero modulus.
  if (std::memcmp(input, modulus, static_cast<std::size_t>(modulus_length)) >= 0)
    return RsaRawResult::kInputNotBelowModulus;

  // The result goes to a buffer of our own first: input and output may be one.
  std::uint8_t result[kRsaMaxBytes];
  const auto length = static_cast<std::size_t>(modulus_length);
  const bool odd = (modulus[modulus_length - 1] & 1) != 0;
  bool modulus_one = modulus[modulus_length - 1] == 1;
  for (int i = 0; modulus_one && i + 1 < modulus_length; ++i) modulus_one = modulus[i] == 0;
  if (modulus_one) {
    std::memset(result, 0, length);  // the single residue modulo 1
  } else if (odd) {
#if defined(SIGIL_HAVE_MULX_KERNEL)
    if (kernel == RsaKernel::kMulxAdx) {
      odd_power_mod<Mulx>(input, modulus, modulus_length, exponent, exponent_length, result);
    } else {
      odd_power_mod<Portable>(input, modulus, modulus_length, exponent, exponent_length, result);
    }
#else
    odd_power_mod<Portable>(input, modulus, modulus_length, exponent, exponent_length, result);
#endif
  } else if (!even_power_mod(input, modulus, modulus_length, exponent, exponent_length, result)) {
    return RsaRawResult::kArithmeticFailed;
  }
  std::memcpy(output, result, length);
  mbedtls_platform_zeroize(result, sizeof result);
  return RsaRawResult::kOk;
}

}  // namespace

bool rsa_raw_kernel_available(RsaKernel kernel) {
  return kernel == RsaKernel::kPortable || (kernel == RsaKernel::kMulxAdx && cpu_has_mulx_adx());
}

RsaKernel rsa_raw_kernel() { return cpu_has_mulx_adx() ? RsaKernel::kMulxAdx : RsaKernel::kPortable; }

const char* rsa_raw_kernel_name(RsaKernel kernel) {
  return kernel == RsaKernel::kMulxAdx ? "mulx-adx" : "portable";
}

RsaRawResult rsa_raw_with_kernel(RsaKernel kernel, const std::uint8_t* input, const std::uint8_t* modulus,
                                 int modulus_length, const std::uint8_t* exponent, int exponent_length,
                                 std::uint8_t* output) {
  if (!rsa_raw_kernel_available(kernel)) return RsaRawResult::kKernelUnavailable;
  return raw_power_mod(kernel, input, modulus, modulus_length, exponent, exponent_length, output);
}

RsaRawResult rsa_raw(const std::uint8_t* input, const std::uint8_t* modulus, int modulus_length,
                     const std::uint8_t* exponent, int exponent_length, std::uint8_t* output) {
  return raw_power_mod(rsa_raw_kernel(), input, modulus, modulus_length, exponent, exponent_length, output);
}
