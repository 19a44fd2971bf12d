// A bounds-checked reader over bytes that came from outside. Every take
// says how many bytes it needs and fails when fewer remain, so a length
// read from a file can never carry a read past what the file held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

class ByteCursor {
 public:
  ByteCursor(const std::uint8_t* bytes, std::size_t size) : next_(bytes), left_(bytes == nullptr ? 0 : size) {}

  // take hands out the next n bytes in place; false (nothing consumed) when fewer remain.
  bool take(std::size_t n, const std::uint8_t*& out) {
    if (n > left_) return false;
    out = next_;
    next_ += n;
    left_ -= n;
    return true;
  }

  // copy_to copies the next n bytes into out; false (out untouched) when fewer remain.
  bool copy_to(std::size_t n, std::uint8_t* out) {
    const std::uint8_t* from = nullptr;
    if (!take(n, from)) return false;
    if (n != 0) std::memcpy(out, from, n);
    return true;
  }

  bool take_u8(std::uint8_t& out) { return copy_to(1, &out); }

  // next_byte returns the next byte, or -1 once none remain.
  int next_byte() {
    std::uint8_t b = 0;
    return take_u8(b) ? b : -1;
  }

 private:
  const std::uint8_t* next_;
  std::size_t left_;
};
