// Weak issuer moduli made by the tests themselves, with mbed TLS's prime
// functions and a seeded generator so every run builds the same numbers:
// the faults the issuer key checks must refuse, and sound keys that must
// pass. Building them takes a moment, so each is made once per test program.
#pragma once
#include <cstdint>

#include "support/hex.h"

struct WeakKeyFixtures {
  // Sound RSA moduli: two independent primes of half the length each.
  ByteVec sound_512, sound_1024, sound_1984;
  // Two 512-bit moduli built on one shared prime: p * q1 and p * q2.
  ByteVec shared_first, shared_second;
  // The same for 1984 bits (the full width of the Montgomery arithmetic).
  ByteVec shared_first_1984, shared_second_1984;
  // 512 bits, p and the next prime above p: they differ in their low bits only.
  ByteVec close_primes;
  // 512 bits, q the first prime above p + 2^(n/4 + 4): Fermat needs about
  // 32 steps; and above p + 2^(n/4 + 9): about 32,000 steps, out of reach.
  ByteVec close_within_reach, close_out_of_reach;
  // 512 bits: 65521 times a prime of 496 bits (no smaller prime factor).
  ByteVec factor_65521;
  // 512 bits: the square of a 256-bit prime.
  ByteVec square;
  // CVE-2017-15361 structure: primes k * M + (65537^a mod M), M the
  // primorial of the first 39 (512 bits) or 71 (1024 bits) primes.
  ByteVec roca_512, roca_1024;
  // The same with the primorial of the first 39 primes at 1024 and 1984
  // bits: what the published detectors flag at every size.
  ByteVec roca39_1024, roca39_1984;
  // No RSA key at all, 1024 bits: a prime; the cube of a prime; the 41st
  // power of the prime 32438891 (25 bits, just above the small factors).
  ByteVec prime_1024, cube_1024, power41_1024;
  // 1024 bits: 16777213 (the largest prime below 2^24) times a prime.
  ByteVec factor_16777213;
  // 1024 bits, p^2 * q: p = 1048573 (below 2^24), and p, q of 341 and 342 bits.
  ByteVec square_small_times_prime, square_times_prime;
};

// weak_key_fixtures builds every fixture on first use and keeps them for
// the rest of the test program.
const WeakKeyFixtures& weak_key_fixtures();

// random_odd_modulus returns a number of exactly `bytes` bytes, top bit set
// and odd, from the seed: a stand-in for an unrelated stored modulus.
ByteVec random_odd_modulus(int bytes, std::uint64_t seed);
