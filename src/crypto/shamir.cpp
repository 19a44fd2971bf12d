// Shamir's secret sharing over GF(2^8) (see shamir.h): constant-time field
// arithmetic, Horner's rule to split, Lagrange at 0 to combine.
#include "crypto/shamir.h"

#include "crypto/random_bytes.h"

std::uint8_t gf256_mul(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  unsigned shifted = a;
  for (unsigned bit = 0; bit < 8; ++bit) {
    // Masks of all ones or all zeros stand in for "if the bit is set".
    product ^= shifted & (0u - ((static_cast<unsigned>(b) >> bit) & 1u));
    shifted = (shifted << 1) ^ (0x11Bu & (0u - (shifted >> 7)));
  }
  return static_cast<std::uint8_t>(product);
}

std::uint8_t gf256_inverse(std::uint8_t a) {
  // 254 = 2 + 4 + ... + 128: multiply the seven squarings a^2 .. a^128
  // together; the same steps whatever a is.
  std::uint8_t power = gf256_mul(a, a);
  std::uint8_t result = power;
  for (int i = 0; i < 6; ++i) {
    power = gf256_mul(power, power);
    result = gf256_mul(result, power);
  }
  return result;
}

ShamirStatus shamir_split_with(const ShamirSecret& secret, int k, int n, const ShamirCoefficients& coefficients,
                               std::span<ShamirShare> shares) {
  if (k < 1 || k > n || n > kShamirMaxShares || shares.size() < static_cast<std::size_t>(n)) return ShamirStatus::kBadCount;
  for (int s = 0; s < n; ++s) {
    const auto x = static_cast<std::uint8_t>(s + 1);
    ShamirShare& share = shares[static_cast<std::size_t>(s)];
    share.x = x;
    for (std::size_t j = 0; j < kShamirSecretSize; ++j) {
      // Horner's rule from the highest coefficient down to the secret byte.
      std::uint8_t y = 0;
      for (int c = k - 1; c >= 1; --c)
        y = static_cast<std::uint8_t>(gf256_mul(y, x) ^
                                      coefficients.bytes[static_cast<std::size_t>(c - 1) * kShamirSecretSize + j]);
      share.y.bytes[j] = static_cast<std::uint8_t>(gf256_mul(y, x) ^ secret.bytes[j]);
    }
  }
  return ShamirStatus::kOk;
}

ShamirStatus shamir_split(const ShamirSecret& secret, int k, int n, std::span<ShamirShare> shares, int* library_code) {
  if (k < 1 || k > n || n > kShamirMaxShares || shares.size() < static_cast<std::size_t>(n)) return ShamirStatus::kBadCount;
  ShamirCoefficients coefficients;
  const int ret = random_bytes(coefficients.data(), static_cast<std::size_t>(k - 1) * kShamirSecretSize);
  if (ret != 0) {
    if (library_code != nullptr) *library_code = ret;
    return ShamirStatus::kRandomFailed;
  }
  return shamir_split_with(secret, k, n, coefficients, shares);
}

ShamirStatus shamir_combine(std::span<const ShamirShare> shares, ShamirSecret& secret) {
  secret.wipe();
  if (shares.empty() || shares.size() > static_cast<std::size_t>(kShamirMaxShares)) return ShamirStatus::kBadCount;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    if (shares[i].x == 0) return ShamirStatus::kBadShare;
    for (std::size_t m = 0; m < i; ++m)
      if (shares[m].x == shares[i].x) return ShamirStatus::kDuplicateShare;
  }
  for (std::size_t i = 0; i < shares.size(); ++i) {
    // The Lagrange basis at 0: the product over the other shares of
    // x_m / (x_m - x_i), subtraction being XOR.
    std::uint8_t numerator = 1, denominator = 1;
    for (std::size_t m = 0; m < shares.size(); ++m) {
      if (m == i) continue;
      numerator = gf256_mul(numerator, shares[m].x);
      denominator = gf256_mul(denominator, static_cast<std::uint8_t>(shares[m].x ^ shares[i].x));
    }
    const std::uint8_t basis = gf256_mul(numerator, gf256_inverse(denominator));
    for (std::size_t j = 0; j < kShamirSecretSize; ++j)
      secret.bytes[j] = static_cast<std::uint8_t>(secret.bytes[j] ^ gf256_mul(basis, shares[i].y.bytes[j]));
  }
  return ShamirStatus::kOk;
}
