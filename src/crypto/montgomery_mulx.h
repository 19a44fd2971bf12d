// Montgomery multiplication and squaring on S 64-bit limbs with the BMI2 and
// ADX instructions (mulx, adcx, adox), for rsa_raw's exponentiation on
// processors that have them. rsa_raw (and its tests) call it only after
// cpuid said yes; the rest of the program stays baseline x86-64, and the
// assembler takes these instructions without any -m flag.
//
// Written in assembly rather than with _mulx_u64/_addcarryx_u64: g++ 12
// turns the intrinsics into one adc chain, and the gain is in running two
// carry chains at once (CF through adcx, OF through adox), one for the low
// halves of the products and one for the high halves. The loops over the
// limbs are unrolled by the assembler (.rept), so the one text serves every
// S; the instructions and addresses depend on S alone, never on the numbers.
#pragma once
#include <cstdint>

#if defined(__x86_64__)
#define SIGIL_HAVE_MULX_KERNEL 1

namespace mulx {

using Limb = std::uint64_t;

// montgomery_columns computes t + top * R = a * b / R (mod n) for a < n and
// b < R, with t + top * R < 2n, and returns top, as limbs::montgomery_columns
// does; n0_inverse is -n^-1 mod 2^64. Operand scanning (CIOS): per limb of b
// one pass adds a * b[i] to t, a second adds m * n, m chosen to clear the low
// limb, and shifts t down by a limb. t and top stay below 2n throughout, so
// the two words above t (top, and its carry in the first pass) suffice.
template <int S>
inline Limb montgomery_columns(Limb* t, const Limb* a, const Limb* b, const Limb* n, Limb n0_inverse) {
  static_assert(S >= 2);
  for (int i = 0; i < S; ++i) t[i] = 0;
  Limb top = 0, top2, x, lo, hi;
  const Limb* row = b;
  const Limb* const end = b + S;
  // The symbols .Lj<id> number the limbs while the assembler unrolls; each
  // pass starts with an xor that clears both carry flags.
  __asm__ volatile(
      "1:\n\t"
      // t + top2 * 2^(64 S) += a * b[i]
      "movq (%[row]), %%rdx\n\t"
      "xorl %k[hi], %k[hi]\n\t"
      ".set .Lj%=, 0\n\t"
      ".rept %c[S]\n\t"
      "movq 8*.Lj%=(%[t]), %[x]\n\t"
      "adoxq %[hi], %[x]\n\t"
      "mulxq 8*.Lj%=(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x]\n\t"
      "movq %[x], 8*.Lj%=(%[t])\n\t"
      ".set .Lj%=, .Lj%=+1\n\t"
      ".endr\n\t"
      "movl $0, %k[x]\n\t"
      "adoxq %[hi], %[top]\n\t"
      "adcxq %[x], %[top]\n\t"
      "movl $0, %k[top2]\n\t"
      "adoxq %[x], %[top2]\n\t"
      "adcxq %[x], %[top2]\n\t"
      // t = (t + m * n) / 2^64 with m = t[0] * n0_inverse mod 2^64
      "movq (%[t]), %%rdx\n\t"
      "imulq %[n0], %%rdx\n\t"
      "xorl %k[hi], %k[hi]\n\t"
      "movq (%[t]), %[x]\n\t"
      "mulxq (%[n]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x]\n\t"  // zero, with its carry
      ".set .Lj%=, 1\n\t"
      ".rept %c[S]-1\n\t"
      "movq 8*.Lj%=(%[t]), %[x]\n\t"
      "adoxq %[hi], %[x]\n\t"
      "mulxq 8*.Lj%=(%[n]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x]\n\t"
      "movq %[x], 8*.Lj%=-8(%[t])\n\t"
      ".set .Lj%=, .Lj%=+1\n\t"
      ".endr\n\t"
      "movl $0, %k[x]\n\t"
      "adoxq %[hi], %[top]\n\t"
      "adcxq %[x], %[top]\n\t"
      "movq %[top], 8*%c[S]-8(%[t])\n\t"
      "movq %[top2], %[top]\n\t"
      "adoxq %[x], %[top]\n\t"
      "adcxq %[x], %[top]\n\t"
      "leaq 8(%[row]), %[row]\n\t"
      "cmpq %[end], %[row]\n\t"
      "jne 1b"
      : [top] "+&r"(top), [top2] "=&r"(top2), [x] "=&r"(x), [lo] "=&r"(lo), [hi] "=&r"(hi), [row] "+&r"(row)
      : [t] "r"(t), [a] "r"(a), [n] "r"(n), [n0] "m"(n0_inverse), [end] "m"(end), [S] "i"(S)
      : "rdx", "cc", "memory");
  return top;
}

// square_columns computes t + top * R = a^2 / R (mod n) for a < n, with
// t + top * R < 2n, and returns top. The square is formed whole first in
// wide[0 .. 2S-1]: the products a[i] a[j] with i < j once, the sum doubled
// and the squares a[i]^2 added (S (S+1) / 2 multiplications rather than
// S^2); then S rows of m * n reduce it, m chosen each time to clear the
// lowest limb left. t is wide + S afterwards.
template <int S>
inline Limb square_columns(Limb* wide, const Limb* a, const Limb* n, Limb n0_inverse) {
  static_assert(S >= 2);
  for (int i = 0; i < 2 * S; ++i) wide[i] = 0;
  Limb x, lo, hi, carry, rows;
  Limb* w = wide;
  __asm__ volatile(
      // wide += a[i] * a[j] for i < j, one row per i, each row's top limb
      // landing on a limb no earlier row reached.
      ".set .Li%=, 0\n\t"
      ".rept %c[S]-1\n\t"
      "movq 8*.Li%=(%[a]), %%rdx\n\t"
      "xorl %k[hi], %k[hi]\n\t"
      ".set .Lj%=, .Li%=+1\n\t"
      ".rept %c[S]-1-.Li%=\n\t"
      "movq 8*(.Li%=+.Lj%=)(%[w]), %[x]\n\t"
      "adoxq %[hi], %[x]\n\t"
      "mulxq 8*.Lj%=(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x]\n\t"
      "movq %[x], 8*(.Li%=+.Lj%=)(%[w])\n\t"
      ".set .Lj%=, .Lj%=+1\n\t"
      ".endr\n\t"
      "movl $0, %k[x]\n\t"
      "movl $0, %k[lo]\n\t"
      "adoxq %[hi], %[x]\n\t"
      "adcxq %[lo], %[x]\n\t"
      "movq %[x], 8*(.Li%=+%c[S])(%[w])\n\t"
      ".set .Li%=, .Li%=+1\n\t"
      ".endr\n\t"
      // wide = 2 wide + sum a[i]^2 2^(128 i): doubling on OF, squares on CF.
      "xorl %k[hi], %k[hi]\n\t"
      ".set .Li%=, 0\n\t"
      ".rept %c[S]\n\t"
      "movq 8*.Li%=(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq 16*.Li%=(%[w]), %[x]\n\t"
      "adoxq %[x], %[x]\n\t"
      "adcxq %[lo], %[x]\n\t"
      "movq %[x], 16*.Li%=(%[w])\n\t"
      "movq 16*.Li%=+8(%[w]), %[x]\n\t"
      "adoxq %[x], %[x]\n\t"
      "adcxq %[hi], %[x]\n\t"
      "movq %[x], 16*.Li%=+8(%[w])\n\t"
      ".set .Li%=, .Li%=+1\n\t"
      ".endr\n\t"
      // S rows: wide += m * n * 2^(64 i); what carries out of limb i + S
      // waits in carry for the next row.
      "xorl %k[carry], %k[carry]\n\t"
      "movl %[S], %k[rows]\n\t"
      "1:\n\t"
      "movq (%[w]), %%rdx\n\t"
      "imulq %[n0], %%rdx\n\t"
      "xorl %k[hi], %k[hi]\n\t"
      "movq (%[w]), %[x]\n\t"
      "mulxq (%[n]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x]\n\t"  // zero, with its carry
      ".set .Lj%=, 1\n\t"
      ".rept %c[S]-1\n\t"
      "movq 8*.Lj%=(%[w]), %[x]\n\t"
      "adoxq %[hi], %[x]\n\t"
      "mulxq 8*.Lj%=(%[n]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[x]\n\t"
      "movq %[x], 8*.Lj%=(%[w])\n\t"
      ".set .Lj%=, .Lj%=+1\n\t"
      ".endr\n\t"
      "movq 8*%c[S](%[w]), %[x]\n\t"
      "adoxq %[hi], %[x]\n\t"
      "adcxq %[carry], %[x]\n\t"
      "movq %[x], 8*%c[S](%[w])\n\t"
      "movl $0, %k[carry]\n\t"
      "movl $0, %k[lo]\n\t"
      "adoxq %[lo], %[carry]\n\t"
      "adcxq %[lo], %[carry]\n\t"
      "leaq 8(%[w]), %[w]\n\t"
      "decl %k[rows]\n\t"
      "jnz 1b"
      : [x] "=&r"(x), [lo] "=&r"(lo), [hi] "=&r"(hi), [carry] "=&r"(carry), [rows] "=&r"(rows), [w] "+&r"(w)
      : [a] "r"(a), [n] "r"(n), [n0] "m"(n0_inverse), [S] "i"(S)
      : "rdx", "cc", "memory");
  return carry;
}

}  // namespace mulx

#endif
