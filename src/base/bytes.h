// Byte helpers shared by both record layouts and the console routines:
// explicit little-endian fields, the shortest form of an exponent, XOR.
#pragma once
#include <cstdint>

// load_le16 / store_le16 / load_le32 / store_le32 read and write the
// records' multi-byte integers, which are little-endian on every platform.
inline std::uint16_t load_le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void store_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void store_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// exponent_bytes writes value in its shortest big-endian form (1 to 4 bytes;
// 0 gives the one byte 00) and returns the count written.
int exponent_bytes(std::uint32_t value, std::uint8_t bytes[4]);

// xor_bytes XORs n source bytes into the destination in place; n <= 0 does nothing.
void xor_bytes(const std::uint8_t* source, std::uint8_t* destination, int n);
