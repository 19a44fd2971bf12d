// The product of every prime below 2^24 modulo an odd modulus, for the
// issuer key check that looks for small prime factors in one pass: the
// primes come from a segmented sieve run on the spot (no table of a million
// primes in the program) and are multiplied in sixteen at a time.
#pragma once
#include <cstdint>

#include "crypto/montgomery.h"

inline constexpr std::uint32_t kSmallPrimeBound = 1u << 24;

// small_prime_product sets product to P * 2^(-64 j) mod n, where P is the
// product of all primes below kSmallPrimeBound (2 included) and j some
// count of limbs. The power of two is a unit modulo the odd n, so
// gcd(product, n) = gcd(P, n): above 1 exactly when n has a prime factor
// below the bound. The product is below n.
void small_prime_product(MontgomeryLimbs product, const MontgomeryModulus& m);
