// Random bytes for custody: salts, nonces and the coefficients of secret
// sharing. Every call seeds a CTR_DRBG of its own from the operating
// system's entropy, as each key pair does, so no generator state outlives it.
#pragma once
#include <cstddef>
#include <cstdint>

// random_bytes fills n bytes at out: 0, or mbed TLS's negative code with
// out wiped.
[[nodiscard]] int random_bytes(std::uint8_t* out, std::size_t n);
