// The raw RSA operation: (input ^ exponent) mod modulus on big-endian byte
// strings of up to 248 bytes, with no padding.
#pragma once
#include <cstdint>

inline constexpr int kRsaMaxBytes = 248;

// rsa_raw returns -1 (exponent longer than modulus), -2 (modulus over 248
// bytes), -3 (negative exponent length), -4 (input not below the modulus) or
// 0 with output holding exactly modulus_length bytes. Inputs are only read;
// the output is written only on success.
int rsa_raw(const std::uint8_t* input, const std::uint8_t* modulus, int modulus_length, const std::uint8_t* exponent,
            int exponent_length, std::uint8_t* output);
