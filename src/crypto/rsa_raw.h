// The raw RSA operation: (input ^ exponent) mod modulus on big-endian byte
// strings of up to 248 bytes, with no padding.
#pragma once
#include <cstdint>

#include "crypto/crypto_result.h"

inline constexpr int kRsaMaxBytes = 248;

// What the raw RSA operation came to. The numbers are the ones the operation
// returned before its results had names; the operator's error line shows
// them, so they never change.
enum class RsaRawResult : int {
  kOk = 0,
  kExponentLongerThanModulus = -1,
  kModulusTooLong = -2,  // over 248 bytes; a negative length counts as over
  kExponentLengthNegative = -3,
  kInputNotBelowModulus = -4,
  kKernelUnavailable = -5,  // rsa_raw_with_kernel only
  kArithmeticFailed = -6,   // mbed TLS's integers failed (even moduli only)
};

// rsa_raw checks the lengths in the order of RsaRawResult's failures, then
// the input against the modulus; on kOk output holds exactly modulus_length
// bytes. Inputs are only read; the output is written only on kOk.
[[nodiscard]] RsaRawResult rsa_raw(const std::uint8_t* input, const std::uint8_t* modulus, int modulus_length,
                                   const std::uint8_t* exponent, int exponent_length, std::uint8_t* output);

// rsa_crypto_result names a failure of the raw operation for the layers
// above: kRsaFailed with the result's number beside it.
constexpr CryptoResult rsa_crypto_result(RsaRawResult result) {
  return crypto_result(static_cast<int>(result), ResultCode::kRsaFailed);
}
