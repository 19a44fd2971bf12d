// The framing SHA-1 and SHA-256 share on the engines of the program's own
// (FIPS 180-4, 5.1.1): 64-byte blocks, the bytes of a block held back until
// it is whole, then the padding of 0x80, zeros and the message's bit count
// most significant byte first. The compression is the caller's.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kHashBlock = 64;

// The compression of count whole blocks into the chaining words.
using CompressBlocks = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

// The running state of a computation with words chaining words.
template <std::size_t words>
struct HashBlocks {
  std::uint32_t state[words];
  std::uint8_t block[kHashBlock];  // the bytes of a block not yet compressed
  std::uint64_t total;             // bytes fed so far
};

// blocks_update appends length bytes: whole blocks straight from the
// caller's bytes, the rest held back in block.
void blocks_update(std::uint32_t* state, std::uint8_t block[kHashBlock], std::uint64_t& total,
                   const std::uint8_t* bytes, std::size_t length, CompressBlocks compress);
// blocks_final pads the message and compresses its last block or two.
void blocks_final(std::uint32_t* state, std::uint8_t block[kHashBlock], std::uint64_t total, CompressBlocks compress);
// write_big_endian writes count words, most significant byte first: the
// digest's byte order.
void write_big_endian(std::uint8_t* out, const std::uint32_t* words, std::size_t count);
