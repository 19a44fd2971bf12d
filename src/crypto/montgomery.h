// Montgomery multiplication modulo an odd public number of up to 1984 bits,
// on fixed arrays of 31 64-bit limbs. It serves checks that multiply many
// public numbers modulo one (issuer moduli against a new issuer modulus), so
// it takes no care to hide its timing; rsa_raw keeps its own constant-time
// code for private exponents.
#pragma once
#include <cstdint>

inline constexpr int kMontgomeryLimbs = 31;  // 31 x 64 = 1984 bits, the longest modulus
inline constexpr int kMontgomeryMaxBytes = kMontgomeryLimbs * 8;

using MontgomeryLimbs = std::uint64_t[kMontgomeryLimbs];

// An odd modulus n (1 < n < R = 2^1984), least significant limb first, with
// -n^-1 mod 2^64. Every modulus works at the full 31 limbs: a shorter one
// costs the time of the longest, which is the time that matters.
struct MontgomeryModulus {
  std::uint64_t n[kMontgomeryLimbs] = {};
  std::uint64_t n0_inverse = 0;
};

// montgomery_prepare loads a big-endian modulus of up to 248 bytes; false
// when it is even, is 1 or 0, or is longer than 248 bytes (m is then unusable).
bool montgomery_prepare(MontgomeryModulus& m, const std::uint8_t* modulus, int length);

// montgomery_load reads a big-endian number of up to 248 bytes into limbs;
// leading bytes beyond 248 must be zero and are skipped.
void montgomery_load(MontgomeryLimbs x, const std::uint8_t* bytes, int length);

// montgomery_store writes x as exactly length big-endian bytes (the high
// limbs beyond length are dropped).
void montgomery_store(std::uint8_t* bytes, int length, const MontgomeryLimbs x);

// montgomery_multiply sets r = a * b / R mod n, for a < n and any b < R (b
// need not be reduced: a stored modulus may exceed the new one). r may be a
// or b. The result is below n.
void montgomery_multiply(MontgomeryLimbs r, const MontgomeryLimbs a, const MontgomeryLimbs b,
                         const MontgomeryModulus& m);
