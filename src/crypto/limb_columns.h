// Column arithmetic on 64-bit limbs, shared by the Montgomery
// multiplications: rsa_raw's constant-time one for private exponents,
// montgomery.cpp's for public numbers and the small-prime product of the
// issuer key checks. Product scanning with the reduction folded into each
// column; only the final subtraction differs between them.
#pragma once
#include <cstdint>

// Full unrolling is for speed only. Instrumented builds (sanitizers, fuzzing)
// keep the loops: compiling the unrolled code with instrumentation takes many
// minutes, and the loops compute the same thing.
#define SIGIL_PRAGMA(text) _Pragma(#text)
#if defined(SIGIL_NO_UNROLL)
#define SIGIL_UNROLL(n)
#else
#define SIGIL_UNROLL(n) SIGIL_PRAGMA(GCC unroll n)
#endif

namespace limbs {

using Limb = std::uint64_t;
using Wide = unsigned __int128;

// Column is a three-limb accumulator for the sum of one column of products
// (at most 2 * 31 products of 128 bits each, far below 2^192).
struct Column {
  Limb lo = 0, mid = 0, hi = 0;
};

inline void multiply_add(Column& c, Limb x, Limb y) {
#if defined(__x86_64__)
  // One mul and a three-limb add, with the accumulator kept in registers
  // (compilers spill it to memory when the carry intrinsics take addresses).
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
#if defined(__x86_64__)
  __asm__("addq %[xlo], %[lo]\n\t"
          "adcq %[xmid], %[mid]\n\t"
          "adcq %[xhi], %[hi]"
          : [lo] "+r"(c.lo), [mid] "+r"(c.mid), [hi] "+r"(c.hi)
          : [xlo] "r"(x.lo), [xmid] "r"(x.mid), [xhi] "r"(x.hi)
          : "cc");
#else
  const Wide low = static_cast<Wide>(c.lo) + x.lo;
  const Wide middle = static_cast<Wide>(c.mid) + x.mid + static_cast<Limb>(low >> 64);
  c.lo = static_cast<Limb>(low);
  c.mid = static_cast<Limb>(middle);
  c.hi += x.hi + static_cast<Limb>(middle >> 64);
#endif
}

inline void double_column(Column& c) {
  c.hi = (c.hi << 1) | (c.mid >> 63);
  c.mid = (c.mid << 1) | (c.lo >> 63);
  c.lo <<= 1;
}

inline void next_column(Column& c) {
  c.lo = c.mid;
  c.mid = c.hi;
  c.hi = 0;
}

// montgomery_columns computes t + top * R = a * b / R (mod n) for a < n and
// b < R, with t + top * R < 2n, and returns top; n0_inverse is -n^-1 mod
// 2^64. Its instructions depend only on S, never on the numbers. The caller
// subtracts n once when the sum is at least n.
template <int S>
inline Limb montgomery_columns(Limb* t, const Limb* a, const Limb* b, const Limb* n, Limb n0_inverse) {
  Limb q[S];
  Column c;
SIGIL_UNROLL(32)
  for (int k = 0; k < S; ++k) {
    Column reduction;  // a second chain of additions, for the processor to overlap
SIGIL_UNROLL(32)
    for (int i = 0; i < k; ++i) {
      multiply_add(c, a[i], b[k - i]);
      multiply_add(reduction, q[i], n[k - i]);
    }
    multiply_add(c, a[k], b[0]);
    add_column(c, reduction);
    q[k] = c.lo * n0_inverse;
    multiply_add(c, q[k], n[0]);  // clears the column's low limb
    next_column(c);
  }
SIGIL_UNROLL(32)
  for (int k = S; k < 2 * S - 1; ++k) {
    Column reduction;
SIGIL_UNROLL(32)
    for (int i = k - S + 1; i < S; ++i) {
      multiply_add(c, a[i], b[k - i]);
      multiply_add(reduction, q[i], n[k - i]);
    }
    add_column(c, reduction);
    t[k - S] = c.lo;
    next_column(c);
  }
  t[S - 1] = c.lo;
  return c.mid;
}

}  // namespace limbs
