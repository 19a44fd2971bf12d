// The SHA-256 compression on the x86 SHA extensions; call it only where
// sha_x86_available (crypto/sha_x86.h) says so.
#pragma once
#include <cstddef>
#include <cstdint>

// sha256_x86_blocks compresses count whole 64-byte blocks into the eight
// chaining words.
void sha256_x86_blocks(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count);

// sha256_x86_blocks_pair compresses count blocks of each of two
// computations, blocks[k] into states[k], their rounds interleaved: each
// round waits on the one before it, and the other computation's rounds fill
// that wait. (Four at once measured no faster here than two.)
void sha256_x86_blocks_pair(std::uint32_t* const states[2], const std::uint8_t* const blocks[2], std::size_t count);
