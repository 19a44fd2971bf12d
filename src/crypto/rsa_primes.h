// The primes of new RSA key pairs. A random start of the right size, then a
// window of the odd numbers after it sieved at once by every odd prime below
// 2^16 and by the public exponent, so that only one number in ten reaches an
// exponentiation; mbed TLS's Miller-Rabin test has the last word on each prime.
#pragma once
#include <cstdint>

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>

#include "crypto/crypto_result.h"

// The sieve takes out the multiples of every odd prime below this bound.
// Of the bounds 2^13 to 2^16, 2^16 gave the fastest primes: a fifth fewer
// Fermat tests than 2^13 for 0.14 ms of remainders a window. Above 2^16 the
// remainders need a slower reduction, which would cost more than the tests
// it saves (at 2^20 about 3.5 ms against 1.7 ms of tests per prime).
inline constexpr std::uint32_t kSievePrimeBound = 1u << 16;
// Odd numbers sieved after one random start; when none of them is a prime
// that fits, a fresh start is drawn.
inline constexpr int kSieveWindow = 4096;
// The longest prime: half of the longest modulus (1984 bits).
inline constexpr int kRsaPrimeMaxBytes = 124;

// The distinct prime factors of a public exponent. A prime p fits e when
// p - 1 is coprime to e, that is when p is not 1 modulo any of them; an odd
// exponent below 2^32 has at most nine.
struct ExponentFactors {
  std::uint32_t value = 0;
  std::uint32_t primes[9] = {};
  int count = 0;
};

// exponent_factors factors an odd exponent above 1 by trial division (at
// most 2^15 divisions, nothing beside the prime search).
ExponentFactors exponent_factors(std::uint32_t e);

// sieve_window sets passed[k] to 1 when start + 2k has no odd prime factor
// below kSievePrimeBound and fits the exponent, and to 0 otherwise, for every
// k below window. start is odd, big-endian and above kSievePrimeBound (a
// multiple of a sieving prime is crossed off even when it is that prime).
// False, with passed untouched, when start is empty or longer than
// kRsaPrimeMaxBytes, or window is not 1 to kSieveWindow.
bool sieve_window(const std::uint8_t* start, int length, const ExponentFactors& exponent, std::uint8_t* passed,
                  int window);

// miller_rabin_rounds gives the rounds mbed TLS's test runs on a prime of
// the given size (64 bits and up).
int miller_rabin_rounds(int bits);

// generate_rsa_prime sets prime to a random prime of exactly bits bits (64
// up to 8 kRsaPrimeMaxBytes) whose two top bits are set, so that the product
// of two such primes has twice their bits, and whose p - 1 is coprime to the
// exponent. A failure is kKeyGenerationFailed with mbed TLS's negative code
// beside it: the DRBG's, MBEDTLS_ERR_MPI_BAD_INPUT_DATA for a size out of
// range, or MBEDTLS_ERR_MPI_NOT_ACCEPTABLE when a thousand windows held no prime.
[[nodiscard]] CryptoResult generate_rsa_prime(mbedtls_mpi& prime, int bits, const ExponentFactors& exponent,
                                              mbedtls_ctr_drbg_context& drbg);
