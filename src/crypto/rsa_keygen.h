// RSA key-pair generation for new CA keys: primes from a sieve and mbed
// TLS's primality test, drawn from a fresh CTR_DRBG seeded from the
// operating system's entropy for every pair.
#pragma once
#include <cstdint>

#include "crypto/crypto_result.h"

// Result for parameters the generator refuses: an exponent below 3, even, or
// above INT_MAX (the bound kept from when mbed TLS, which takes an int, drew
// the pairs); fewer than 128 bits, or not whole bytes.
inline constexpr int kRsaBadInput = -1024;

// generate_rsa_key_pair writes the modulus and d = e^-1 mod (p-1)(q-1), each
// as exactly bits/8 big-endian bytes. On failure (kKeyGenerationFailed with
// mbed TLS's negative code) neither output is touched. Even exponents are
// refused with -1024.
CryptoResult generate_rsa_key_pair(int bits, std::uint32_t public_exponent, std::uint8_t* modulus,
                          std::uint8_t* private_exponent);
