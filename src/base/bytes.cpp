// Shortest exponent form and XOR of byte strings.
#include "base/bytes.h"

int exponent_bytes(std::uint32_t value, std::uint8_t bytes[4]) {
  int n = value >= 16777216u ? 4 : value >= 65536u ? 3 : value >= 256u ? 2 : 1;
  // The shift starts at the highest byte kept: 65537 gives n = 3, shifts of 16, 8 and 0, and bytes
  // 01 00 01.
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (n - 1 - i)));
  return n;
}

void xor_bytes(const std::uint8_t* source, std::uint8_t* destination, int n) {
  for (int i = 0; i < n; ++i) destination[i] ^= source[i];
}
