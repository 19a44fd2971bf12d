// Shamir's secret sharing of a 32-byte secret among up to five custodians.
// Each byte of the secret is shared on its own over GF(2^8), the field of
// AES: bytes are polynomials over GF(2) reduced modulo x^8 + x^4 + x^3 + x + 1
// (0x11B), addition is XOR. Byte j of the secret is the constant term of a
// polynomial f_j of degree k - 1 whose other coefficients are random; share
// number x (1..n) is x and the 32 bytes f_0(x) .. f_31(x). Any k shares give
// the secret back by Lagrange interpolation at 0; k - 1 shares are equally
// likely for every secret. The arithmetic is constant-time: no table indexed
// by a secret byte and no branch on one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/secret.h"

inline constexpr std::size_t kShamirSecretSize = 32;
inline constexpr int kShamirMaxShares = 5;

using ShamirSecret = Secret<kShamirSecretSize>;

// One share: its x-coordinate (the custodian's number, never 0) and the
// value of each byte's polynomial there.
struct ShamirShare {
  std::uint8_t x = 0;
  Secret<kShamirSecretSize> y;
};

// The random coefficients of one split: row c - 1 (32 bytes) holds the
// coefficient of x^c for each byte of the secret, c = 1 .. k - 1.
using ShamirCoefficients = Secret<(kShamirMaxShares - 1) * kShamirSecretSize>;

enum class ShamirStatus {
  kOk,
  kBadCount,        // not 1 <= k <= n <= 5, or no share, or more than five
  kBadShare,        // a share numbered 0
  kDuplicateShare,  // two shares with one number
  kRandomFailed,    // the random source failed
};

// gf256_mul is the product in GF(2^8) by shift and XOR under masks.
std::uint8_t gf256_mul(std::uint8_t a, std::uint8_t b);
// gf256_inverse is a^254, the inverse of a for a != 0, and 0 for 0.
std::uint8_t gf256_inverse(std::uint8_t a);

// shamir_split_with makes shares[0 .. n-1], numbered 1..n, of secret with
// the given coefficients (rows 1 .. k - 1 used): kOk, or kBadCount with
// nothing written.
ShamirStatus shamir_split_with(const ShamirSecret& secret, int k, int n, const ShamirCoefficients& coefficients,
                               std::span<ShamirShare> shares);
// shamir_split is shamir_split_with on coefficients drawn from the random
// source (random_bytes); library_code, when given, gets its number on
// kRandomFailed.
ShamirStatus shamir_split(const ShamirSecret& secret, int k, int n, std::span<ShamirShare> shares,
                          int* library_code = nullptr);
// shamir_combine interpolates the shares at 0 into secret: kOk, or kBadCount,
// kBadShare, kDuplicateShare with secret wiped. It cannot tell too few
// shares: those give a value that is not the secret.
ShamirStatus shamir_combine(std::span<const ShamirShare> shares, ShamirSecret& secret);
