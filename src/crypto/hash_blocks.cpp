// Buffering and padding of 64-byte-block digests.
#include "crypto/hash_blocks.h"

#include <cstring>

// Cuts a byte stream into 64-byte blocks for the caller's compression and pads its end. Between
// updates block holds total % 64 bytes, and blocks_final relies on that count to place the
// padding. The caller must set state and total before the first update.
void blocks_update(std::uint32_t* state, std::uint8_t block[kHashBlock], std::uint64_t& total,
                   const std::uint8_t* bytes, std::size_t length, CompressBlocks compress) {
  std::size_t held = static_cast<std::size_t>(total % kHashBlock);
  total += length;
  if (held != 0) {
    const std::size_t take = length < kHashBlock - held ? length : kHashBlock - held;
    std::memcpy(block + held, bytes, take);
    bytes += take;
    length -= take;
    held += take;
    // With 10 bytes held and 20 added, 30 wait; going on would let the last copy overwrite them
    // from the start of block.
    if (held < kHashBlock) return;
    compress(state, block, 1);
  }
  const std::size_t whole = length / kHashBlock;
  if (whole != 0) compress(state, bytes, whole);
  std::memcpy(block, bytes + whole * kHashBlock, length % kHashBlock);
}

void blocks_final(std::uint32_t* state, std::uint8_t block[kHashBlock], std::uint64_t total, CompressBlocks compress) {
  const std::uint64_t bits = total * 8;
  std::size_t held = static_cast<std::size_t>(total % kHashBlock);
  // At most 63 bytes are held here, so this one fits.
  block[held++] = 0x80;
  // The 8-byte bit count must fit behind the padding: else one more block.
  if (held > kHashBlock - 8) {
    // 60 held bytes become 61, past 56: three zeros finish this block and the count goes into the
    // next.
    std::memset(block + held, 0, kHashBlock - held);
    compress(state, block, 1);
    held = 0;
  }
  std::memset(block + held, 0, kHashBlock - 8 - held);
  for (std::size_t i = 0; i < 8; ++i) block[kHashBlock - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  compress(state, block, 1);
}

void write_big_endian(std::uint8_t* out, const std::uint32_t* words, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(words[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(words[i]);
  }
}
