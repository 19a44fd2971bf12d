// Buffers for key material that wipe themselves, so Escape and error
// returns cannot leave a passphrase digest or custody key on the stack.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include <mbedtls/platform_util.h>

template <std::size_t N>
struct Secret {
  std::array<std::uint8_t, N> bytes{};
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe(); }
  void wipe() { mbedtls_platform_zeroize(bytes.data(), bytes.size()); }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return N; }
};
