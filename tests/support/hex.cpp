// Hex text helpers for the tests.
#include "support/hex.h"

// Converts between bytes and hex text, with hex_bytes as the decoder that from_hex builds on. It
// holds the first digit of a pair until the second arrives, so an unpaired last digit is dropped.
std::string hex_bytes(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else continue;
    // In "6A 02" the 6 waits in high until A completes 0x6A.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string hex_of(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string hex_of(const ByteVec& bytes) { return hex_of(bytes.data(), bytes.size()); }

ByteVec bytes_of(std::string_view text) { return ByteVec(text.begin(), text.end()); }

ByteVec from_hex(std::string_view hex) { return bytes_of(hex_bytes(hex)); }
